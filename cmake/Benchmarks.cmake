# The Google Benchmark programs of bench/*.cpp; run by hand or by scripts/bench, never by CTest.
# scripts/bench measures a Release build: one program per file, bench_<File>. Other builds (the test run's
# RelWithDebInfo) only keep the programs compiling, so there the library's benchmarks form one program,
# vorna_benches, compiled as one unit with the test code's light flags (a compiler process per file was most of
# their cost); two of them must therefore not define the same name at file scope. The library they measure keeps
# the build type's own flags either way.
set(vorna_bench_compile_options $<$<CONFIG:RelWithDebInfo>:-Og> $<$<CONFIG:RelWithDebInfo>:-g0>)
file(GLOB VORNA_BENCH_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/bench/*.cpp)
set(vorna_bench_one_program OFF)
if(NOT CMAKE_BUILD_TYPE STREQUAL "Release")
  set(vorna_bench_one_program ON)
  add_executable(vorna_benches)
  target_compile_options(vorna_benches PRIVATE ${vorna_bench_compile_options})
  target_link_libraries(vorna_benches PRIVATE VornaCore benchmark::benchmark benchmark::benchmark_main)
  set_target_properties(vorna_benches PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 0)
endif()
# The target that holds bench/<name>.cpp, for settings of one benchmark made elsewhere.
function(vorna_bench_target name result)
  if(vorna_bench_one_program AND NOT name MATCHES "^(Desktop|Ics|Day)")
    set(${result} vorna_benches PARENT_SCOPE)
  else()
    set(${result} bench_${name} PARENT_SCOPE)
  endif()
endfunction()

foreach(source IN LISTS VORNA_BENCH_SOURCES)
  get_filename_component(name ${source} NAME_WE)
  if(name STREQUAL "DesktopBench")
    # The app on a real X server: its own main (a QApplication), keys and clicks injected through XTEST.
    if(NOT TARGET VelmoDayApp)
      continue()
    endif()
    pkg_check_modules(XCB_XTEST REQUIRED IMPORTED_TARGET xcb xcb-keysyms xcb-xtest)
    add_executable(bench_${name} ${source})
    target_compile_options(bench_${name} PRIVATE ${vorna_bench_compile_options})
    target_link_libraries(bench_${name} PRIVATE VelmoDayApp PkgConfig::XCB_XTEST benchmark::benchmark)
    continue()
  endif()
  # The calendar store's benchmarks measure app code.
  if(name MATCHES "^(Ics|Day)")
    if(NOT TARGET VelmoDayApp)
      continue()
    endif()
    add_executable(bench_${name} ${source})
    target_compile_options(bench_${name} PRIVATE ${vorna_bench_compile_options})
    target_link_libraries(bench_${name} PRIVATE VelmoDayApp PkgConfig::LIBICAL benchmark::benchmark
                          benchmark::benchmark_main)
    continue()
  endif()
  vorna_bench_target(${name} target)
  if(vorna_bench_one_program)
    target_sources(vorna_benches PRIVATE ${source})
  else()
    add_executable(${target} ${source})
    target_compile_options(${target} PRIVATE ${vorna_bench_compile_options})
    target_link_libraries(${target} PRIVATE VornaCore benchmark::benchmark benchmark::benchmark_main)
  endif()
  # The network guard's benchmarks serve a fake NetworkManager on a private bus, as its tests do.
  if(name STREQUAL "NetGuardBench")
    target_sources(${target} PRIVATE ${PROJECT_SOURCE_DIR}/tests/support/TestBus.cpp)
    target_link_libraries(${target} PRIVATE PkgConfig::LIBSYSTEMD)
  endif()
endforeach()
