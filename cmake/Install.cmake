# `cmake --install`, everything beneath CMAKE_INSTALL_PREFIX (also when --prefix chooses it at install time):
#   lib/okrat/Velmo Day.app/Contents/   the bundle the self-updater finds and replaces (Info.plist, MacOS/velmo-day,
#                                       and the maker's signature when a signing key is given)
#   bin/velmo-day                       a relative link to the bundle's program
#   bin/rureredo                        the command line
#   share/applications/, share/icons/hicolor/scalable/apps/, share/metainfo/   desktop entry, icon, AppStream data
# and the tool that signs bundles.
include(GNUInstallDirs)

add_executable(vorna-sign-bundle ${PROJECT_SOURCE_DIR}/tools/SignBundle.cpp)
target_link_libraries(vorna-sign-bundle PRIVATE VornaCore)

set(VELMO_DAY_VERSION "1.0" CACHE STRING "Velmo Day's version (CFBundleShortVersionString)")
set(VELMO_DAY_BUILD "1" CACHE STRING "Velmo Day's build (CFBundleVersion)")
set(VELMO_DAY_RELEASE_DATE "2026-12-16" CACHE STRING "The day VELMO_DAY_VERSION was released (AppStream data)")
set(VORNA_SIGNING_KEY "" CACHE FILEPATH "The maker's P-256 private key (PEM) that signs the installed bundle")
set(VORNA_MAKER_PUBLIC_KEY "" CACHE FILEPATH
    "The maker's P-256 public key (PEM) release bundles must be signed with; empty: that of VORNA_SIGNING_KEY")
include(${PROJECT_SOURCE_DIR}/cmake/MakerKey.cmake)

# A copy that does not run from an installed bundle reports these, and `velmo-day --version` prints them; only
# the files that need them are rebuilt when they change.
set_property(SOURCE ${PROJECT_SOURCE_DIR}/Velmo_Day/ModuleRuntime/ModuleRuntimeShared.cpp
                    ${PROJECT_SOURCE_DIR}/Velmo_Day/main.cpp APPEND PROPERTY
             COMPILE_DEFINITIONS "VELMO_DAY_VERSION=\"${VELMO_DAY_VERSION}\"" "VELMO_DAY_BUILD=\"${VELMO_DAY_BUILD}\"")

# The app root beneath the prefix; VornaCore's `ModuleSettings::installedRoot` looks for the same folder.
set(velmo_day_app_root "lib/okrat")
set(velmo_day_bundle "${velmo_day_app_root}/Velmo Day.app")
set(velmo_day_id "com.okrat.VelmoDay")

configure_file(${PROJECT_SOURCE_DIR}/Resources/VelmoDay/Info.plist.in ${PROJECT_BINARY_DIR}/VelmoDay/Info.plist
               @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/Resources/VelmoDay/${velmo_day_id}.metainfo.xml.in
               ${PROJECT_BINARY_DIR}/VelmoDay/${velmo_day_id}.metainfo.xml @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/VelmoDay/Info.plist DESTINATION "${velmo_day_bundle}/Contents")
if(TARGET velmo-day)
  install(TARGETS velmo-day RUNTIME DESTINATION "${velmo_day_bundle}/Contents/MacOS")
  install(CODE "
    set(link \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/velmo-day\")
    message(STATUS \"Installing: \${link}\")
    file(MAKE_DIRECTORY \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
    file(REMOVE \"\${link}\")
    file(CREATE_LINK \"../${velmo_day_bundle}/Contents/MacOS/velmo-day\" \"\${link}\" SYMBOLIC)
    list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${link}\")")
endif()
install(TARGETS rureredo RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# The desktop entry starts the link in bin/, so its Exec line is written once the prefix is known.
install(CODE "
  set(velmo_day_desktop_template \"${PROJECT_SOURCE_DIR}/Resources/VelmoDay/${velmo_day_id}.desktop.in\")
  set(velmo_day_desktop_program \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/velmo-day\")
  set(velmo_day_desktop_file
      \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/applications/${velmo_day_id}.desktop\")
  include(\"${PROJECT_SOURCE_DIR}/cmake/DesktopEntry.cmake\")")
install(FILES ${PROJECT_SOURCE_DIR}/Resources/VelmoDay/${velmo_day_id}.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
install(FILES ${PROJECT_BINARY_DIR}/VelmoDay/${velmo_day_id}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
# Who holds the rights, where Debian looks for it: share/doc/<package>/copyright. cmake/NetTrail.cmake writes it:
# the program's paragraph and the owner table's data's.
install(FILES ${PROJECT_BINARY_DIR}/Resources/VelmoDay/copyright DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/velmo-day)

# Signing comes last: it covers every file installed in the bundle exactly as it lies there.
if(VORNA_SIGNING_KEY)
  install(CODE "
    set(bundle \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${velmo_day_bundle}\")
    execute_process(COMMAND \"$<TARGET_FILE:vorna-sign-bundle>\" \"\${bundle}\" \"${VORNA_SIGNING_KEY}\"
                    RESULT_VARIABLE signing_failed)
    if(NOT signing_failed EQUAL 0)
      message(FATAL_ERROR \"cannot sign \${bundle}\")
    endif()")
endif()

include(cmake/Package.cmake)
