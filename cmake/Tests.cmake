# One GoogleTest executable per folder of tests/ (tests/support holds shared helpers, not tests),
# each labelled with its folder name so `ctest -L calendar` runs one area.
include(GoogleTest)

# Each program gets its own main: the app's runs the tests inside a QApplication (tests/support/qt).
file(GLOB VORNA_TEST_SUPPORT_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/support/*.cpp)
list(REMOVE_ITEM VORNA_TEST_SUPPORT_SOURCES ${PROJECT_SOURCE_DIR}/tests/support/TestMain.cpp)
add_library(vorna_test_support STATIC ${VORNA_TEST_SUPPORT_SOURCES})
target_include_directories(vorna_test_support PUBLIC ${PROJECT_SOURCE_DIR})
target_compile_definitions(vorna_test_support PUBLIC
  VORNA_FIXTURES_DIR="${PROJECT_SOURCE_DIR}/tests/fixtures"
  VORNA_FAKES_DIR="${PROJECT_SOURCE_DIR}/tests/fakes")
target_link_libraries(vorna_test_support PUBLIC VornaCore GTest::gtest GTest::gmock PkgConfig::HTTPLIB OpenSSL::SSL OpenSSL::Crypto)

file(GLOB VORNA_TEST_AREAS LIST_DIRECTORIES true RELATIVE ${PROJECT_SOURCE_DIR}/tests ${PROJECT_SOURCE_DIR}/tests/*)
foreach(area IN LISTS VORNA_TEST_AREAS)
  if(NOT IS_DIRECTORY ${PROJECT_SOURCE_DIR}/tests/${area} OR area MATCHES "^(support|fixtures|fakes)$")
    continue()
  endif()
  file(GLOB_RECURSE area_sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/${area}/*.cpp)
  if(NOT area_sources OR (area MATCHES "^(app|desktop)$" AND NOT TARGET VelmoDayApp))
    continue()
  endif()
  if(area MATCHES "^(app|desktop)$")
    add_executable(${area}_tests ${area_sources} ${PROJECT_SOURCE_DIR}/tests/support/qt/QtTestMain.cpp)
    # Every test file sees the printers for Qt's texts, so a failed comparison prints instead of crashing.
    target_precompile_headers(${area}_tests PRIVATE ${PROJECT_SOURCE_DIR}/tests/support/qt/QtPrinters.h)
  else()
    add_executable(${area}_tests ${area_sources} ${PROJECT_SOURCE_DIR}/tests/support/TestMain.cpp)
  endif()
  target_link_libraries(${area}_tests PRIVATE vorna_test_support)
  target_precompile_headers(${area}_tests PRIVATE <gtest/gtest.h> <string> <vector>)
  set(area_environment "")
  if(area STREQUAL "app")
    # The app's tests run Qt without a display; those that need a real X server live in tests/desktop.
    target_link_libraries(${area}_tests PRIVATE VelmoDayApp Qt6::Test)
    set(area_environment ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
  elseif(area STREQUAL "desktop")
    # A real X server (scripts/test starts Xvfb with a tray host; without one the tests skip). They share
    # the server's key grabs and tray, so they never run side by side.
    target_link_libraries(${area}_tests PRIVATE VelmoDayApp Qt6::Test PkgConfig::XCB)
    set(area_environment ENVIRONMENT "QT_QPA_PLATFORM=xcb" RESOURCE_LOCK x-display)
  endif()
  gtest_discover_tests(${area}_tests PROPERTIES LABELS ${area} ${area_environment} DISCOVERY_TIMEOUT 60)
endforeach()
