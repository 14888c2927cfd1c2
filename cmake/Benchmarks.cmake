# One Google Benchmark program per bench/*.cpp; run by hand or by scripts/bench, never by CTest.
# scripts/bench measures a Release build. Other builds (the test run's RelWithDebInfo) only keep the programs
# compiling, so their own code gets the test code's light flags there; the library they measure never does.
set(vorna_bench_compile_options $<$<CONFIG:RelWithDebInfo>:-Og> $<$<CONFIG:RelWithDebInfo>:-g1>)
file(GLOB VORNA_BENCH_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/bench/*.cpp)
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
  add_executable(bench_${name} ${source})
  target_compile_options(bench_${name} PRIVATE ${vorna_bench_compile_options})
  target_link_libraries(bench_${name} PRIVATE VornaCore benchmark::benchmark benchmark::benchmark_main)
  # The network guard's benchmarks serve a fake NetworkManager on a private bus, as its tests do.
  if(name STREQUAL "NetGuardBench")
    target_sources(bench_${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests/support/TestBus.cpp)
    target_link_libraries(bench_${name} PRIVATE PkgConfig::LIBSYSTEMD)
  endif()
  # The calendar store's benchmarks measure app code.
  if(name MATCHES "^(Ics|Day)" AND TARGET VelmoDayApp)
    target_link_libraries(bench_${name} PRIVATE VelmoDayApp PkgConfig::LIBICAL)
  endif()
endforeach()
