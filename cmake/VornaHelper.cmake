# The privileged helper `velmo-brisko-helper`: its server (every source of Vorna_Helper/ but main.cpp) as a
# library the program and the helper tests link, its systemd units, and their install beneath the prefix:
#   libexec/okrat/velmo-brisko-helper       the program (0755; root's when installed by root)
#   lib/systemd/system/com.okrat.VelmoVorna.FanHelper.socket and .service, naming the installed program
include(GNUInstallDirs)

file(GLOB VORNA_HELPER_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/Vorna_Helper/*.cpp)
list(FILTER VORNA_HELPER_SOURCES EXCLUDE REGEX "/main\\.cpp$")
add_library(VornaHelper STATIC ${VORNA_HELPER_SOURCES})
target_link_libraries(VornaHelper PUBLIC VornaCore PkgConfig::LIBSYSTEMD)
# One unit, as the library's areas are (see cmake/VornaCore.cmake for what that asks of file-scope names).
set_target_properties(VornaHelper PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 0)
include(${PROJECT_SOURCE_DIR}/cmake/HelperConnectTrace.cmake)

add_executable(velmo-brisko-helper ${PROJECT_SOURCE_DIR}/Vorna_Helper/main.cpp)
target_link_libraries(velmo-brisko-helper PRIVATE VornaHelper)

# The build folder's units name the built program, so `systemd-analyze verify` can check them as they stand.
set(helper_units_program "${PROJECT_BINARY_DIR}/velmo-brisko-helper")
set(helper_units_folder "${PROJECT_BINARY_DIR}/systemd")
include(${PROJECT_SOURCE_DIR}/cmake/HelperUnits.cmake)

set(helper_folder "${CMAKE_INSTALL_LIBEXECDIR}/okrat")
install(TARGETS velmo-brisko-helper RUNTIME DESTINATION ${helper_folder}
        PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
# The prefix may be chosen only at install time (cmake --install --prefix), so the units are written then.
install(CODE "
  set(helper_units_program \"\${CMAKE_INSTALL_PREFIX}/${helper_folder}/velmo-brisko-helper\")
  set(helper_units_folder \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/lib/systemd/system\")
  message(STATUS \"Installing: \${helper_units_folder}/com.okrat.VelmoVorna.FanHelper.socket and .service\")
  include(\"${PROJECT_SOURCE_DIR}/cmake/HelperUnits.cmake\")
  list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${helper_units_folder}/com.okrat.VelmoVorna.FanHelper.socket\"
       \"\${helper_units_folder}/com.okrat.VelmoVorna.FanHelper.service\")")
