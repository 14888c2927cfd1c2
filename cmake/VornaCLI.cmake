# The command-line front `rureredo`: a thin main over the library.
add_executable(rureredo ${PROJECT_SOURCE_DIR}/Vorna_CLI/main.cpp)
target_link_libraries(rureredo PRIVATE VornaCore)
