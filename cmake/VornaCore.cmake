# The core library: every .cpp below VornaCore/, no Qt.
file(GLOB_RECURSE VORNA_CORE_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/VornaCore/*.cpp)
# Wi-Fi details come from nl80211 over generic netlink.
pkg_check_modules(LIBNL_GENL REQUIRED IMPORTED_TARGET libnl-genl-3.0)
# D-Bus through sd-bus (base/Bus).
pkg_check_modules(LIBSYSTEMD REQUIRED IMPORTED_TARGET libsystemd)
# The X server's idle time for the lending sensor (MIT-SCREEN-SAVER).
pkg_check_modules(XCB_SCREENSAVER REQUIRED IMPORTED_TARGET xcb xcb-screensaver)
add_library(VornaCore STATIC ${VORNA_CORE_SOURCES})
# Position-independent, for the command table's library (Vorna_CLI), and one section per function and datum, so
# a program linked with --gc-sections carries only what it reaches (`rureredo`'s quick commands).
set_target_properties(VornaCore PROPERTIES POSITION_INDEPENDENT_CODE ON)
target_compile_options(VornaCore PRIVATE -ffunction-sections -fdata-sections)
target_include_directories(VornaCore PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(VornaCore
  PUBLIC ICU::uc ICU::i18n ICU::data nlohmann_json::nlohmann_json Threads::Threads
  PRIVATE OpenSSL::Crypto CURL::libcurl pugixml::pugixml LibXml2::LibXml2 LibArchive::LibArchive ZLIB::ZLIB PkgConfig::LIBICAL
          PkgConfig::LIBNL_GENL PkgConfig::LIBSYSTEMD PkgConfig::XCB_SCREENSAVER)
target_precompile_headers(VornaCore PRIVATE
  <algorithm> <chrono> <filesystem> <fstream> <functional> <map> <memory> <mutex> <optional> <set> <string> <thread>
  <vector>
  <nlohmann/json.hpp> <unicode/unistr.h> <unicode/calendar.h>)
# Each area compiles as one unit: the library's files share most of their headers and templates (nlohmann/json
# above all), which one unit parses, instantiates and optimises once instead of once per file; this saves about
# three quarters of the library's compile time. So names at file scope (in an anonymous namespace too) must be
# unique within an area: a clash fails to compile, except for same-named functions whose parameters differ,
# which would quietly overload each other, so name file-scope helpers for their file or share them through the
# area's header.
set_target_properties(VornaCore PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE GROUP)
foreach(source IN LISTS VORNA_CORE_SOURCES)
  file(RELATIVE_PATH relative ${PROJECT_SOURCE_DIR}/VornaCore ${source})
  string(REGEX MATCH "^[^/]+" area ${relative})
  set_source_files_properties(${source} PROPERTIES UNITY_GROUP ${area})
endforeach()
