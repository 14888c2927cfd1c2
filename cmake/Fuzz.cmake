# The fuzz targets: one libFuzzer program per folder of fuzz/ (fuzz/support holds shared helpers), named
# fuzz-<folder>. The library and the calendar store's Qt-free readers and writers are built with the same
# instrumentation, so AddressSanitizer and UndefinedBehaviorSanitizer watch the code under test and the
# fuzzer sees its branches. Nothing here is part of the ordinary build (VORNA_FUZZ is off there).
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR "VORNA_FUZZ needs clang and its libFuzzer runtime: configure with `cmake --preset fuzz`")
endif()

# Every undefined behaviour aborts, so the fuzzer keeps it as a crash; libstdc++'s checks catch what the
# sanitizers do not see (front() of an empty container, an index past the end inside the capacity).
set(vorna_fuzz_flags -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
set(vorna_fuzz_definitions _GLIBCXX_ASSERTIONS)

target_compile_options(VornaCore PRIVATE ${vorna_fuzz_flags} -fsanitize=fuzzer-no-link)
target_compile_definitions(VornaCore PRIVATE ${vorna_fuzz_definitions})

# The app's .ics reading and editing and its calendar-app lookup need no Qt; the rest of the app is not built here.
file(GLOB vorna_fuzz_daystore_sources CONFIGURE_DEPENDS
  ${PROJECT_SOURCE_DIR}/Velmo_Day/DayStore/Ics*.cpp ${PROJECT_SOURCE_DIR}/Velmo_Day/DayStore/Vdir.cpp
  ${PROJECT_SOURCE_DIR}/Velmo_Day/DayPanel/CalendarApps.cpp)
add_library(vorna_fuzz_daystore STATIC ${vorna_fuzz_daystore_sources})
target_link_libraries(vorna_fuzz_daystore PUBLIC VornaCore PkgConfig::LIBICAL)
target_compile_options(vorna_fuzz_daystore PRIVATE ${vorna_fuzz_flags} -fsanitize=fuzzer-no-link)
target_compile_definitions(vorna_fuzz_daystore PRIVATE ${vorna_fuzz_definitions})

file(GLOB vorna_fuzz_support_sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/fuzz/support/*.cpp)
add_library(vorna_fuzz_support STATIC ${vorna_fuzz_support_sources}
  ${PROJECT_SOURCE_DIR}/tests/module/ModuleFixtures.cpp)
target_include_directories(vorna_fuzz_support PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(vorna_fuzz_support PUBLIC vorna_fuzz_daystore VornaCore OpenSSL::Crypto LibArchive::LibArchive)
target_compile_options(vorna_fuzz_support PUBLIC ${vorna_fuzz_flags})
target_compile_definitions(vorna_fuzz_support PUBLIC ${vorna_fuzz_definitions})
target_link_options(vorna_fuzz_support PUBLIC ${vorna_fuzz_flags})
# The bundle fixtures of the module tests make the fuzzed bundles.
target_compile_definitions(vorna_fuzz_support PRIVATE VORNA_FAKES_DIR="${PROJECT_SOURCE_DIR}/tests/fakes")

# The privileged helper's server, for its requests' target.
file(GLOB vorna_fuzz_helper_sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/Vorna_Helper/*.cpp)
list(FILTER vorna_fuzz_helper_sources EXCLUDE REGEX "/main\\.cpp$")
add_library(vorna_fuzz_helper STATIC ${vorna_fuzz_helper_sources})
target_link_libraries(vorna_fuzz_helper PUBLIC VornaCore PkgConfig::LIBSYSTEMD)
target_compile_options(vorna_fuzz_helper PRIVATE ${vorna_fuzz_flags} -fsanitize=fuzzer-no-link)
target_compile_definitions(vorna_fuzz_helper PRIVATE ${vorna_fuzz_definitions})

# The MCP server's request handling and its tools, for its requests' target.
file(GLOB vorna_fuzz_mcp_sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/Vorna_CLI/mcp/*.cpp)
add_library(vorna_fuzz_mcp STATIC ${vorna_fuzz_mcp_sources} ${PROJECT_SOURCE_DIR}/Vorna_CLI/LiveStatus.cpp)
target_link_libraries(vorna_fuzz_mcp PUBLIC VornaCore)
target_compile_options(vorna_fuzz_mcp PRIVATE ${vorna_fuzz_flags} -fsanitize=fuzzer-no-link)
target_compile_definitions(vorna_fuzz_mcp PRIVATE ${vorna_fuzz_definitions})

include(${PROJECT_SOURCE_DIR}/cmake/FuzzTargets.cmake)
foreach(target IN LISTS VORNA_FUZZ_TARGETS)
  file(GLOB target_sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/fuzz/${target}/*.cpp)
  add_executable(fuzz-${target} ${target_sources})
  target_link_libraries(fuzz-${target} PRIVATE vorna_fuzz_support)
  if(target STREQUAL "helper-request")
    target_link_libraries(fuzz-${target} PRIVATE vorna_fuzz_helper)
  elseif(target STREQUAL "mcp-request")
    target_link_libraries(fuzz-${target} PRIVATE vorna_fuzz_mcp)
  endif()
  target_compile_options(fuzz-${target} PRIVATE -fsanitize=fuzzer)
  target_link_options(fuzz-${target} PRIVATE -fsanitize=fuzzer)
  set_target_properties(fuzz-${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/fuzz)
endforeach()
