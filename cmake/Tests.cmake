# One GoogleTest executable per folder of tests/ (tests/support holds shared helpers, not tests),
# each labelled with its folder name so `ctest -L calendar` runs one area.
#
# How the test programs stay cheap to build (a cold build must stay fast on a 2-core CI machine):
# - Test code is compiled with light optimisation and no debug information (VORNA_TEST_COMPILE_OPTIONS); the
#   library and the app keep the build type's own flags, so what the tests exercise is the shipped code.
# - Two precompiled headers serve every test program: the one of vorna_test_support (GoogleTest, the standard
#   library, nlohmann/json) for the library's areas and the one of vorna_qt_test_main (the same plus Qt) for
#   the areas that link the app. A new area needs nothing: the loop below gives it the right one. A header
#   that most files of a new area include belongs in one of the two lists, never in a PCH of its own.
# - An area's files compile together as one unit (a unity build): the test framework's, the JSON library's and
#   Qt's templates are instantiated and generated once per area instead of once per file. So two
#   files of one area must not define the same name at file scope, even inside their anonymous namespaces:
#   name a file's helpers for what they hold in that file, or share one helper through a header of the area.
include(GoogleTest)

set(vorna_test_pch_headers
  <gtest/gtest.h> <nlohmann/json.hpp>
  <algorithm> <chrono> <filesystem> <fstream> <functional> <map> <memory> <optional> <set> <string>
  <thread> <vector>)

# Helpers shared by every program (TempFolder, the HTTPS test server); its PCH is the library areas' one.
file(GLOB VORNA_TEST_SUPPORT_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/support/*.cpp)
list(REMOVE_ITEM VORNA_TEST_SUPPORT_SOURCES ${PROJECT_SOURCE_DIR}/tests/support/TestMain.cpp)
add_library(vorna_test_support STATIC ${VORNA_TEST_SUPPORT_SOURCES})
target_include_directories(vorna_test_support PUBLIC ${PROJECT_SOURCE_DIR})
target_compile_definitions(vorna_test_support PUBLIC
  VORNA_FIXTURES_DIR="${PROJECT_SOURCE_DIR}/tests/fixtures"
  VORNA_FAKES_DIR="${PROJECT_SOURCE_DIR}/tests/fakes")
target_compile_options(vorna_test_support PUBLIC ${VORNA_TEST_COMPILE_OPTIONS})
target_link_libraries(vorna_test_support PUBLIC VornaCore GTest::gtest GTest::gmock PkgConfig::HTTPLIB OpenSSL::SSL OpenSSL::Crypto
                      PkgConfig::LIBSYSTEMD)
target_precompile_headers(vorna_test_support PRIVATE ${vorna_test_pch_headers})

# The app areas' main runs the tests inside a QApplication; it carries their PCH.
if(TARGET VelmoDayApp)
  add_library(vorna_qt_test_main STATIC ${PROJECT_SOURCE_DIR}/tests/support/qt/QtTestMain.cpp)
  target_link_libraries(vorna_qt_test_main PUBLIC vorna_test_support VelmoDayApp Qt6::Test)
  # Every test file sees the printers for Qt's texts, so a failed comparison prints instead of crashing.
  target_precompile_headers(vorna_qt_test_main PRIVATE ${vorna_test_pch_headers}
    ${PROJECT_SOURCE_DIR}/tests/support/qt/QtPrinters.h
    <QAbstractButton> <QApplication> <QDBusConnection> <QImage> <QLabel> <QLineEdit> <QObject> <QSignalSpy>
    <QString> <QTest> <QTimer> <QWidget>)
endif()

# The library areas' main, compiled once for all their programs.
add_library(vorna_test_main STATIC ${PROJECT_SOURCE_DIR}/tests/support/TestMain.cpp)
target_link_libraries(vorna_test_main PUBLIC vorna_test_support)
target_precompile_headers(vorna_test_main REUSE_FROM vorna_test_support)

file(GLOB VORNA_TEST_AREAS LIST_DIRECTORIES true RELATIVE ${PROJECT_SOURCE_DIR}/tests ${PROJECT_SOURCE_DIR}/tests/*)
foreach(area IN LISTS VORNA_TEST_AREAS)
  if(NOT IS_DIRECTORY ${PROJECT_SOURCE_DIR}/tests/${area} OR area MATCHES "^(support|fixtures|fakes)$")
    continue()
  endif()
  file(GLOB_RECURSE area_sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/${area}/*.cpp)
  if(NOT area_sources OR (area MATCHES "^(app|desktop|shelfimages)$" AND NOT TARGET VelmoDayApp))
    continue()
  endif()
  set(area_environment "")
  if(area STREQUAL "shelfimages")
    # The shelf's image actions need a QGuiApplication: the app areas' main makes one (a QApplication), and
    # their precompiled header serves, so this area compiles no main of its own.
    add_executable(${area}_tests ${area_sources})
    target_link_libraries(${area}_tests PRIVATE vorna_qt_test_main VornaShelfImages)
    target_precompile_headers(${area}_tests REUSE_FROM vorna_qt_test_main)
    set(area_environment ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
  elseif(area MATCHES "^(app|desktop)$")
    add_executable(${area}_tests ${area_sources})
    target_link_libraries(${area}_tests PRIVATE vorna_qt_test_main)
    target_precompile_headers(${area}_tests REUSE_FROM vorna_qt_test_main)
    set_target_properties(${area}_tests PROPERTIES AUTOMOC ON)
    if(area STREQUAL "app")
      # The app's tests run Qt without a display; those that need a real X server live in tests/desktop.
      set(area_environment ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
    else()
      # A real X server (scripts/test starts Xvfb with a tray host; without one the tests skip). They share
      # the server's key grabs and tray, so they never run side by side.
      target_link_libraries(${area}_tests PRIVATE PkgConfig::XCB)
      set(area_environment ENVIRONMENT "QT_QPA_PLATFORM=xcb" RESOURCE_LOCK x-display)
    endif()
  else()
    add_executable(${area}_tests ${area_sources})
    target_link_libraries(${area}_tests PRIVATE vorna_test_main)
    target_precompile_headers(${area}_tests REUSE_FROM vorna_test_support)
    if(area STREQUAL "cli")
      # Besides running the built programs, the command-line tests check rureredo's command table itself and
      # install the build.
      target_link_libraries(${area}_tests PRIVATE VornaCLI)
      target_compile_definitions(${area}_tests PRIVATE VORNA_CMAKE_COMMAND="${CMAKE_COMMAND}")
      # `shelf pdf` and `shelf resize` run the image actions' program built beside rureredo.
      if(TARGET rureredo-images)
        add_dependencies(${area}_tests rureredo-images)
      endif()
    elseif(area STREQUAL "helper")
      # The helper's tests run the built program, and its server in a child of their own with a fake controller.
      target_link_libraries(${area}_tests PRIVATE VornaHelper)
      target_compile_definitions(${area}_tests PRIVATE VORNA_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
    endif()
  endif()
  set_target_properties(${area}_tests PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 0)
  gtest_discover_tests(${area}_tests PROPERTIES LABELS ${area} ${area_environment} DISCOVERY_TIMEOUT 60)
endforeach()
include(${PROJECT_SOURCE_DIR}/cmake/FuzzReplay.cmake)

# The floors of the library's areas (VornaCore/LAYERS): every include of the library and the programs is read
# against them, and the check itself is held to a small tree of known faults.
add_executable(vorna-layer-check ${PROJECT_SOURCE_DIR}/tools/LayerCheck.cpp)
target_compile_options(vorna-layer-check PRIVATE ${VORNA_TEST_COMPILE_OPTIONS})
add_test(NAME layers COMMAND vorna-layer-check ${PROJECT_SOURCE_DIR})
add_test(NAME layers.faults COMMAND ${CMAKE_COMMAND} -DCHECK=$<TARGET_FILE:vorna-layer-check>
         -DTREE=${PROJECT_SOURCE_DIR}/tests/fixtures/layers -DEXPECTED=${PROJECT_SOURCE_DIR}/tests/fixtures/layers.expected
         -P ${PROJECT_SOURCE_DIR}/cmake/LayerCheckFaults.cmake)
set_tests_properties(layers layers.faults PROPERTIES LABELS layers)
