# The helper's connection stream: the BPF program of Vorna_Helper/bpf compiled by clang, wrapped by bpftool in
# a libbpf skeleton and linked into the helper. Built only where clang, bpftool and libbpf are found; without
# them the helper answers that it has no stream, and the network trail records the connections it did not see
# open without their processes.
pkg_check_modules(LIBBPF IMPORTED_TARGET libbpf)
find_program(VORNA_BPF_CLANG NAMES clang clang-19 clang-18 clang-17 clang-16 clang-15 clang-14)
find_program(VORNA_BPFTOOL NAMES bpftool PATHS /usr/sbin /sbin)
if(NOT LIBBPF_FOUND OR NOT VORNA_BPF_CLANG OR NOT VORNA_BPFTOOL)
  set(missing "")
  if(NOT VORNA_BPF_CLANG)
    list(APPEND missing clang)
  endif()
  if(NOT VORNA_BPFTOOL)
    list(APPEND missing bpftool)
  endif()
  if(NOT LIBBPF_FOUND)
    list(APPEND missing libbpf-dev)
  endif()
  list(JOIN missing ", " missing)
  message(STATUS "Helper connection stream: not built (missing: ${missing}); the trail records short "
                 "connections without their processes")
  return()
endif()
message(STATUS "Helper connection stream: built (libbpf ${LIBBPF_VERSION})")

set(connect_trace_source ${PROJECT_SOURCE_DIR}/Vorna_Helper/bpf/ConnectTrace.bpf.c)
set(connect_trace_folder ${PROJECT_BINARY_DIR}/connect-trace)
set(connect_trace_object ${connect_trace_folder}/ConnectTrace.bpf.o)
set(connect_trace_skeleton ${connect_trace_folder}/ConnectTrace.skel.h)
# The BPF target has no system headers of its own: the host's are used, with its multiarch folder for <asm/…>.
execute_process(COMMAND ${CMAKE_C_COMPILER} -print-multiarch OUTPUT_VARIABLE connect_trace_multiarch
                OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
if(NOT connect_trace_multiarch)
  set(connect_trace_multiarch "${CMAKE_LIBRARY_ARCHITECTURE}")
endif()
set(connect_trace_includes -I${PROJECT_SOURCE_DIR}/Vorna_Helper/bpf)
foreach(folder IN LISTS LIBBPF_INCLUDE_DIRS)
  list(APPEND connect_trace_includes -I${folder})
endforeach()
if(connect_trace_multiarch)
  list(APPEND connect_trace_includes -I/usr/include/${connect_trace_multiarch})
endif()
add_custom_command(
  OUTPUT ${connect_trace_object}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${connect_trace_folder}
  COMMAND ${VORNA_BPF_CLANG} -g -O2 -target bpf ${connect_trace_includes} -c ${connect_trace_source}
          -o ${connect_trace_object}
  DEPENDS ${connect_trace_source} ${PROJECT_SOURCE_DIR}/Vorna_Helper/bpf/ConnectTrace.h
  COMMENT "Compiling the helper's BPF program"
  VERBATIM)
add_custom_command(
  OUTPUT ${connect_trace_skeleton}
  COMMAND ${VORNA_BPFTOOL} gen skeleton ${connect_trace_object} name connect_trace > ${connect_trace_skeleton}
  DEPENDS ${connect_trace_object}
  COMMENT "Wrapping the helper's BPF program in its skeleton")

set(connect_trace_watch ${PROJECT_SOURCE_DIR}/Vorna_Helper/bpf/ConnectWatch.cpp)
target_sources(VornaHelper PRIVATE ${connect_trace_watch} ${connect_trace_skeleton})
# The generated skeleton is C written for C and C++ alike; it is held to no warning of ours.
set_source_files_properties(${connect_trace_watch} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
target_include_directories(VornaHelper SYSTEM PRIVATE ${connect_trace_folder})
target_link_libraries(VornaHelper PUBLIC PkgConfig::LIBBPF)
target_compile_definitions(VornaHelper PUBLIC VORNA_HELPER_CONNECT_TRACE=1)
