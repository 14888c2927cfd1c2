# The fuzz targets: every folder of fuzz/ but support/ that holds a .cpp, for the fuzz build and the replay program.
set(VORNA_FUZZ_TARGETS "")
file(GLOB vorna_fuzz_folders LIST_DIRECTORIES true RELATIVE ${PROJECT_SOURCE_DIR}/fuzz ${PROJECT_SOURCE_DIR}/fuzz/*)
foreach(folder IN LISTS vorna_fuzz_folders)
  file(GLOB folder_sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/fuzz/${folder}/*.cpp)
  if(NOT folder STREQUAL "support" AND folder_sources)
    list(APPEND VORNA_FUZZ_TARGETS ${folder})
  endif()
endforeach()
