# The Qt app: everything below Velmo_Day/ but main.cpp forms the library VelmoDayApp, which the app
# executable `velmo-day` and the app tests link.
find_package(Qt6 6.4 REQUIRED COMPONENTS Core Gui Widgets DBus Svg Test LinguistTools)

file(GLOB_RECURSE VELMO_DAY_SOURCES CONFIGURE_DEPENDS
  ${PROJECT_SOURCE_DIR}/Velmo_Day/*.cpp ${PROJECT_SOURCE_DIR}/Velmo_Day/*.h)
list(FILTER VELMO_DAY_SOURCES EXCLUDE REGEX "/Velmo_Day/main\\.cpp$")

set(velmo_day_units ${VELMO_DAY_SOURCES})
list(FILTER velmo_day_units INCLUDE REGEX "\\.cpp$")
if(NOT velmo_day_units)
  return()
endif()

# The global hot key is an X11 key grab on the root window of Qt's own xcb connection.
pkg_check_modules(XCB REQUIRED IMPORTED_TARGET xcb xcb-keysyms)

add_library(VelmoDayApp STATIC ${VELMO_DAY_SOURCES})
set_target_properties(VelmoDayApp PROPERTIES AUTOMOC ON)
target_include_directories(VelmoDayApp PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(VelmoDayApp
  PUBLIC VornaCore Qt6::Core Qt6::Gui Qt6::Widgets Qt6::DBus Qt6::Svg
  PRIVATE PkgConfig::LIBICAL PkgConfig::XCB)
target_precompile_headers(VelmoDayApp PRIVATE <QObject> <QString> <string> <vector> <optional>)
# Each folder compiles as one unit, as the library's areas do: Qt's headers are parsed and its templates
# instantiated once per folder instead of once per file. So names at file scope must be unique within a folder.
set_target_properties(VelmoDayApp PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE GROUP)
foreach(source IN LISTS velmo_day_units)
  get_filename_component(folder ${source} DIRECTORY)
  get_filename_component(group ${folder} NAME)
  set_source_files_properties(${source} PROPERTIES UNITY_GROUP app_${group})
endforeach()

# Interface texts: the Russian source strings live in the code; translations/*.ts (scripts/update-translations
# refreshes them) are compiled by lrelease and bundled as ":/i18n/<language>.qm" for AppLanguage.
set(velmo_day_ts_files
  ${PROJECT_SOURCE_DIR}/translations/en.ts
  ${PROJECT_SOURCE_DIR}/translations/he.ts
  ${PROJECT_SOURCE_DIR}/translations/ru.ts)
set_source_files_properties(${velmo_day_ts_files} PROPERTIES OUTPUT_LOCATION ${PROJECT_BINARY_DIR}/translations)
qt_add_lrelease(VelmoDayApp TS_FILES ${velmo_day_ts_files} OPTIONS -silent
  QM_FILES_OUTPUT_VARIABLE velmo_day_qm_files)
qt_add_resources(VelmoDayApp velmo_day_translations PREFIX /i18n BASE ${PROJECT_BINARY_DIR}/translations
  FILES ${velmo_day_qm_files})

if(EXISTS ${PROJECT_SOURCE_DIR}/Velmo_Day/main.cpp)
  add_executable(velmo-day ${PROJECT_SOURCE_DIR}/Velmo_Day/main.cpp)
  target_link_libraries(velmo-day PRIVATE VelmoDayApp)
  set_target_properties(velmo-day PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/Velmo_Day)
endif()
