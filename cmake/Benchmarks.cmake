# One Google Benchmark program per bench/*.cpp; run by hand or by scripts/bench, never by CTest.
file(GLOB VORNA_BENCH_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/bench/*.cpp)
foreach(source IN LISTS VORNA_BENCH_SOURCES)
  get_filename_component(name ${source} NAME_WE)
  add_executable(bench_${name} ${source})
  target_link_libraries(bench_${name} PRIVATE VornaCore benchmark::benchmark benchmark::benchmark_main)
  # The calendar store's benchmarks measure app code.
  if(name MATCHES "^(Ics|Day)" AND TARGET VelmoDayApp)
    target_link_libraries(bench_${name} PRIVATE VelmoDayApp PkgConfig::LIBICAL)
  endif()
endforeach()
