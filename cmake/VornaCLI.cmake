# The command-line front `rureredo`: its command table (every source of Vorna_CLI/ but the two programs' mains)
# as a library that the program, the build-only generator of its manual page and completion, and the tests
# link; and their install under the prefix.
include(GNUInstallDirs)
find_package(CLI11 2.1 REQUIRED)

file(GLOB_RECURSE VORNA_CLI_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/Vorna_CLI/*.cpp)
list(FILTER VORNA_CLI_SOURCES EXCLUDE REGEX "/(main|TableEntry)\\.cpp$")
add_library(VornaCLI STATIC ${VORNA_CLI_SOURCES})
target_link_libraries(VornaCLI PUBLIC VornaCore CLI11::CLI11)
# Position-independent and one section per function, as the library's: the table's library links it whole, the
# program only what its quick commands reach (see below).
set_target_properties(VornaCLI PROPERTIES POSITION_INDEPENDENT_CODE ON)
target_compile_options(VornaCLI PRIVATE -ffunction-sections -fdata-sections)
# The front only parses words and prints answers; CLI11, all in headers, makes it costly to compile at -O2.
target_compile_options(VornaCLI PRIVATE ${VORNA_LIGHT_COMPILE_OPTIONS})
# One unit, as the library's areas are (see cmake/VornaCore.cmake for what that asks of file-scope names), and no
# precompiled header: with the unit and Help.cpp the only two, writing one cost more than it saved.
set_target_properties(VornaCLI PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 0)
# The version is Velmo Day's, set where the install is described (included later): read once all is read.
cmake_language(DEFER CALL set_property SOURCE ${PROJECT_SOURCE_DIR}/Vorna_CLI/Help.cpp APPEND PROPERTY
               COMPILE_DEFINITIONS "VORNA_VERSION=\"${VELMO_DAY_VERSION}\"")

# `rureredo` starts in a few milliseconds: the program answers the commands run many times an hour (the version,
# the session hook, the remote-run refusal, the status line) with the little of the library they reach, and loads
# the command table, with every system library the engine uses, only for any other command. So the program is
# linked by lld, which drops the functions nothing reaches and then every shared library that only those used
# (mold and ld keep the libraries); the table is a library of its own that exports only its run function.
set(rureredo_table_folder "lib/okrat/rureredo")
file(RELATIVE_PATH rureredo_table_from_program "/${CMAKE_INSTALL_BINDIR}" "/${rureredo_table_folder}")
set_property(SOURCE ${PROJECT_SOURCE_DIR}/Vorna_CLI/TableLibrary.cpp APPEND PROPERTY
             COMPILE_DEFINITIONS "VORNA_TABLE_LIBRARY_FOLDER=\"${rureredo_table_from_program}\"")
add_library(rureredo-table MODULE ${PROJECT_SOURCE_DIR}/Vorna_CLI/TableEntry.cpp)
target_link_libraries(rureredo-table PRIVATE VornaCLI)
set_target_properties(rureredo-table PROPERTIES CXX_VISIBILITY_PRESET hidden)
target_link_options(rureredo-table PRIVATE -Wl,--exclude-libs,ALL)
install(TARGETS rureredo-table LIBRARY DESTINATION ${rureredo_table_folder})

find_program(VORNA_LLD ld.lld REQUIRED)
add_executable(rureredo ${PROJECT_SOURCE_DIR}/Vorna_CLI/main.cpp)
target_link_libraries(rureredo PRIVATE VornaCLI ${CMAKE_DL_LIBS})
target_link_options(rureredo PRIVATE -fuse-ld=lld -Wl,--gc-sections -Wl,--as-needed)
add_dependencies(rureredo rureredo-table)

# The manual page and the completion are written from the table on every build that changes it, so they
# cannot drift from the commands; they lie in the build folder as they lie beneath the prefix.
add_executable(rureredo-docs ${PROJECT_SOURCE_DIR}/Vorna_CLI/docs/main.cpp)
target_link_libraries(rureredo-docs PRIVATE VornaCLI)
set(rureredo_manual_page ${PROJECT_BINARY_DIR}/${CMAKE_INSTALL_MANDIR}/man1/rureredo.1)
set(rureredo_completion ${PROJECT_BINARY_DIR}/${CMAKE_INSTALL_DATADIR}/bash-completion/completions/rureredo)
add_custom_command(OUTPUT ${rureredo_manual_page} ${rureredo_completion}
                   COMMAND rureredo-docs ${rureredo_manual_page} ${rureredo_completion}
                   DEPENDS rureredo-docs
                   COMMENT "Writing rureredo's manual page and completion")
# Installed gzipped, as Debian keeps every manual page (gzip -9n: no name or time in it, the same bytes each build).
find_program(VORNA_GZIP gzip REQUIRED)
add_custom_command(OUTPUT ${rureredo_manual_page}.gz
                   COMMAND ${VORNA_GZIP} -9nf -k ${rureredo_manual_page}
                   DEPENDS ${rureredo_manual_page}
                   COMMENT "Compressing rureredo's manual page")
add_custom_target(rureredo-docs-files ALL DEPENDS ${rureredo_manual_page} ${rureredo_manual_page}.gz
                                                  ${rureredo_completion})

install(FILES ${rureredo_manual_page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${rureredo_completion} DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)

# The engine service's user unit, "rureredo.service" in share/systemd/user, naming the installed program; the
# build folder's names the built one, so `systemd-analyze verify` can check it as it stands.
set(service_unit_program "${PROJECT_BINARY_DIR}/rureredo")
set(service_unit_folder "${PROJECT_BINARY_DIR}/${CMAKE_INSTALL_DATADIR}/systemd/user")
include(${PROJECT_SOURCE_DIR}/cmake/ServiceUnit.cmake)
# The prefix may be chosen only at install time (cmake --install --prefix), so the unit is written then.
install(CODE "
  set(service_unit_program \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/rureredo\")
  set(service_unit_folder \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/systemd/user\")
  message(STATUS \"Installing: \${service_unit_folder}/rureredo.service\")
  include(\"${PROJECT_SOURCE_DIR}/cmake/ServiceUnit.cmake\")
  list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${service_unit_folder}/rureredo.service\")")
