# The core library: every .cpp below VornaCore/, no Qt.
file(GLOB_RECURSE VORNA_CORE_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/VornaCore/*.cpp)
# Wi-Fi details come from nl80211 over generic netlink.
pkg_check_modules(LIBNL_GENL REQUIRED IMPORTED_TARGET libnl-genl-3.0)
# D-Bus through sd-bus (base/Bus).
pkg_check_modules(LIBSYSTEMD REQUIRED IMPORTED_TARGET libsystemd)
add_library(VornaCore STATIC ${VORNA_CORE_SOURCES})
target_include_directories(VornaCore PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(VornaCore
  PUBLIC ICU::uc ICU::i18n ICU::data nlohmann_json::nlohmann_json Threads::Threads
  PRIVATE OpenSSL::Crypto CURL::libcurl pugixml::pugixml LibArchive::LibArchive ZLIB::ZLIB PkgConfig::LIBICAL
          PkgConfig::LIBNL_GENL PkgConfig::LIBSYSTEMD)
target_precompile_headers(VornaCore PRIVATE
  <string> <vector> <optional> <functional> <memory>
  <nlohmann/json.hpp> <unicode/unistr.h> <unicode/calendar.h>)
