# The shelf's image actions, which need Qt's image readers and writers and its PDF writer: the library
# `VornaShelfImages` (every source of Vorna_ShelfImages/ but main.cpp), which its tests and benchmark link, and
# the program `rureredo-images` that `rureredo shelf pdf` and `rureredo shelf resize` run. rureredo itself stays
# free of Qt (it runs in hooks and as the service), so it finds the program beside itself: both are built into
# the build folder and installed into bin/.
include(GNUInstallDirs)

if(NOT TARGET Qt6::Gui)
  return()
endif()

file(GLOB VORNA_SHELF_IMAGES_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/Vorna_ShelfImages/*.cpp)
list(FILTER VORNA_SHELF_IMAGES_SOURCES EXCLUDE REGEX "/main\\.cpp$")
add_library(VornaShelfImages STATIC ${VORNA_SHELF_IMAGES_SOURCES})
target_link_libraries(VornaShelfImages PUBLIC VornaCore Qt6::Gui)
# One unit, as the library's areas are (see cmake/VornaCore.cmake for what that asks of file-scope names).
set_target_properties(VornaShelfImages PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 0)

add_executable(rureredo-images ${PROJECT_SOURCE_DIR}/Vorna_ShelfImages/main.cpp)
target_link_libraries(rureredo-images PRIVATE VornaShelfImages)
set_target_properties(rureredo-images PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR})

install(TARGETS rureredo-images RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
