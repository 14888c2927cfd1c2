# The network trail's owner table: the tool that packs it (`vorna-asn-table`), the table shipped with the
# programs, made at build time from Debian's python3-pyasn data, and its place in the install.
include(GNUInstallDirs)

add_executable(vorna-asn-table ${PROJECT_SOURCE_DIR}/tools/AsnTableBuild.cpp)
target_link_libraries(vorna-asn-table PRIVATE VornaCore)

set(VORNA_ASN_PREFIXES "/usr/lib/python3/dist-packages/data/ipasn6_20151101.dat.gz" CACHE FILEPATH
    "Prefix file in pyasn's IP-ASN32-DAT form (gzip or plain) that the shipped owner table is made from")
set(VORNA_ASN_NAMES "/usr/lib/python3/dist-packages/data/asnames.json" CACHE FILEPATH
    "JSON object of AS names (pyasn's asnames.json) that the shipped owner table is made from")
set(VORNA_ASN_COPYRIGHT "/usr/share/doc/python3-pyasn/copyright" CACHE FILEPATH
    "The data's copyright file, installed beside the table as asn-table.copyright")
foreach(input VORNA_ASN_PREFIXES VORNA_ASN_NAMES VORNA_ASN_COPYRIGHT)
  if(NOT EXISTS "${${input}}")
    message(FATAL_ERROR "${input} is ${${input}}, which does not exist. Install python3-pyasn "
                        "(scripts/install-deps), or point ${input} at your own file (pyasn_util_download.py, "
                        "pyasn_util_convert.py and pyasn_util_asnames.py make fresh ones).")
  endif()
endforeach()

# Programs in the build tree find it as Resources/NetTrail/asn-table.bin in one of their ancestor folders.
set(VORNA_ASN_TABLE ${PROJECT_BINARY_DIR}/Resources/NetTrail/asn-table.bin)
add_custom_command(OUTPUT ${VORNA_ASN_TABLE}
  COMMAND vorna-asn-table build --prefixes ${VORNA_ASN_PREFIXES} --names ${VORNA_ASN_NAMES}
          --output ${VORNA_ASN_TABLE}
  DEPENDS vorna-asn-table ${VORNA_ASN_PREFIXES} ${VORNA_ASN_NAMES}
  COMMENT "Packing the owner table asn-table.bin"
  VERBATIM)
# The names the trail resolves for its name matcher lie beside the table and are found the same way.
set(VORNA_TRAIL_NAMES ${PROJECT_BINARY_DIR}/Resources/NetTrail/names.txt)
add_custom_command(OUTPUT ${VORNA_TRAIL_NAMES}
  COMMAND ${CMAKE_COMMAND} -E copy_if_different ${PROJECT_SOURCE_DIR}/Resources/NetTrail/names.txt ${VORNA_TRAIL_NAMES}
  DEPENDS ${PROJECT_SOURCE_DIR}/Resources/NetTrail/names.txt
  COMMENT "Copying the trail's name list names.txt"
  VERBATIM)
add_custom_target(asn-table ALL DEPENDS ${VORNA_ASN_TABLE} ${VORNA_TRAIL_NAMES})

# Installed programs in <prefix>/bin find it in <prefix>/share/okrat/NetTrail.
set(VORNA_NETTRAIL_DATADIR ${CMAKE_INSTALL_DATADIR}/okrat/NetTrail)
install(FILES ${VORNA_ASN_TABLE} ${VORNA_TRAIL_NAMES} DESTINATION ${VORNA_NETTRAIL_DATADIR})
install(FILES ${VORNA_ASN_COPYRIGHT} DESTINATION ${VORNA_NETTRAIL_DATADIR} RENAME asn-table.copyright)

# The command-line tests ask the built program about owners and find the name list beside it.
if(TARGET cli_tests)
  add_dependencies(cli_tests asn-table)
endif()

if(TARGET nettrail_tests)
  add_dependencies(nettrail_tests asn-table)
  target_compile_definitions(nettrail_tests PRIVATE
    VORNA_ASN_TABLE_TOOL="$<TARGET_FILE:vorna-asn-table>" VORNA_ASN_PREFIXES="${VORNA_ASN_PREFIXES}")
endif()

# The benchmark compares the table with libmaxminddb over a database made from the same data.
if(COMMAND vorna_bench_target)
  vorna_bench_target(AsnTableBench asn_bench)
  add_dependencies(${asn_bench} asn-table)
  target_compile_definitions(${asn_bench} PRIVATE
    VORNA_ASN_PREFIXES="${VORNA_ASN_PREFIXES}" VORNA_ASN_NAMES="${VORNA_ASN_NAMES}"
    VORNA_ASN_MMDB_SCRIPT="${PROJECT_SOURCE_DIR}/bench/make-asn-mmdb.pl")
  pkg_check_modules(LIBMAXMINDDB IMPORTED_TARGET libmaxminddb)
  if(LIBMAXMINDDB_FOUND)
    target_link_libraries(${asn_bench} PRIVATE PkgConfig::LIBMAXMINDDB)
    target_compile_definitions(${asn_bench} PRIVATE VORNA_HAVE_MAXMINDDB)
  else()
    message(STATUS "libmaxminddb not found: the ASN table's benchmark runs without its peer")
  endif()
endif()
