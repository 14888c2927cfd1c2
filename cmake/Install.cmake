# `cmake --install`: "Velmo Day.app" laid out in the first app root as the self-updater finds and replaces it
# (Contents/Info.plist, Contents/MacOS/velmo-day, and the maker's signature when a signing key is given),
# and the tool that signs bundles.
add_executable(vorna-sign-bundle ${PROJECT_SOURCE_DIR}/tools/SignBundle.cpp)
target_link_libraries(vorna-sign-bundle PRIVATE VornaCore)

set(VELMO_DAY_VERSION "1.0" CACHE STRING "Velmo Day's version (CFBundleShortVersionString)")
set(VELMO_DAY_BUILD "1" CACHE STRING "Velmo Day's build (CFBundleVersion)")
set(VORNA_APP_ROOT "/Applications" CACHE PATH "The app root that Velmo Day.app is installed in")
set(VORNA_SIGNING_KEY "" CACHE FILEPATH "The maker's P-256 private key (PEM) that signs the installed bundle")

# A copy that does not run from an installed bundle reports these; only the one file that needs them is rebuilt
# when they change.
set_property(SOURCE ${PROJECT_SOURCE_DIR}/Velmo_Day/ModuleRuntime/ModuleRuntimeShared.cpp APPEND PROPERTY
             COMPILE_DEFINITIONS "VELMO_DAY_VERSION=\"${VELMO_DAY_VERSION}\"" "VELMO_DAY_BUILD=\"${VELMO_DAY_BUILD}\"")

set(velmo_day_bundle "${VORNA_APP_ROOT}/Velmo Day.app")
configure_file(${PROJECT_SOURCE_DIR}/Resources/VelmoDay/Info.plist.in ${PROJECT_BINARY_DIR}/VelmoDay/Info.plist
               @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/VelmoDay/Info.plist DESTINATION "${velmo_day_bundle}/Contents")
if(TARGET velmo-day)
  install(TARGETS velmo-day RUNTIME DESTINATION "${velmo_day_bundle}/Contents/MacOS")
endif()
# Signing comes last: it covers every file installed above exactly as it lies in the bundle.
if(VORNA_SIGNING_KEY)
  install(CODE "
    execute_process(COMMAND \"$<TARGET_FILE:vorna-sign-bundle>\" \"\$ENV{DESTDIR}${velmo_day_bundle}\"
                            \"${VORNA_SIGNING_KEY}\" RESULT_VARIABLE signing_failed)
    if(NOT signing_failed EQUAL 0)
      message(FATAL_ERROR \"cannot sign \$ENV{DESTDIR}${velmo_day_bundle}\")
    endif()")
endif()
