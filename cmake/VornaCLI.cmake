# The command-line front `rureredo`: its command table (every source of Vorna_CLI/ but the two programs' mains)
# as a library that the program, the build-only generator of its manual page and completion, and the tests
# link; and their install under the prefix.
include(GNUInstallDirs)
find_package(CLI11 2.1 REQUIRED)

file(GLOB_RECURSE VORNA_CLI_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/Vorna_CLI/*.cpp)
list(FILTER VORNA_CLI_SOURCES EXCLUDE REGEX "/main\\.cpp$")
add_library(VornaCLI STATIC ${VORNA_CLI_SOURCES})
target_link_libraries(VornaCLI PUBLIC VornaCore CLI11::CLI11)
target_precompile_headers(VornaCLI PRIVATE <CLI/CLI.hpp> <nlohmann/json.hpp> <functional> <memory> <string> <vector>)
# The version is Velmo Day's, set where the install is described (included later): read once all is read.
cmake_language(DEFER CALL set_property SOURCE ${PROJECT_SOURCE_DIR}/Vorna_CLI/Help.cpp APPEND PROPERTY
               COMPILE_DEFINITIONS "VORNA_VERSION=\"${VELMO_DAY_VERSION}\"")

add_executable(rureredo ${PROJECT_SOURCE_DIR}/Vorna_CLI/main.cpp)
target_link_libraries(rureredo PRIVATE VornaCLI)
