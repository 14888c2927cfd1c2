# The saved inputs of every fuzz target replayed by the ordinary build: each target's entry point (and its
# initialiser, where it has one) is compiled by g++ under a name of its own and linked into one program,
# `fuzz-replay`, which feeds a target every file of tests/fixtures/fuzz/<target>/ and fuzz/<target>/seeds/.
# ctest runs one test per target, labelled `fuzz-replay`, so an input once mended is run on every CI run
# without clang. A new folder of fuzz/ is picked up by itself.
#
# Each target is its own unit (targets name their helpers freely, so they cannot share a unity unit) on the
# test programs' precompiled header, with the test code's light flags.
set(fuzz_replay_sources
  ${PROJECT_SOURCE_DIR}/fuzz/support/replay/FuzzReplay.cpp
  ${PROJECT_SOURCE_DIR}/tests/module/ModuleFixtures.cpp)
file(GLOB fuzz_replay_support CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/fuzz/support/*.cpp)
list(APPEND fuzz_replay_sources ${fuzz_replay_support})

set(fuzz_replay_declarations "")
set(fuzz_replay_table "")
file(GLOB fuzz_replay_folders LIST_DIRECTORIES true RELATIVE ${PROJECT_SOURCE_DIR}/fuzz ${PROJECT_SOURCE_DIR}/fuzz/*)
set(fuzz_replay_names "")
foreach(target IN LISTS fuzz_replay_folders)
  file(GLOB target_sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/fuzz/${target}/*.cpp)
  if(target STREQUAL "support" OR NOT target_sources)
    continue()
  endif()
  string(MAKE_C_IDENTIFIER "${target}" ident)
  set(entry "vornaFuzzReplay_${ident}")
  set(initialiser "nullptr")
  foreach(source IN LISTS target_sources)
    set_property(SOURCE ${source} APPEND PROPERTY COMPILE_DEFINITIONS
      LLVMFuzzerTestOneInput=${entry} LLVMFuzzerInitialize=${entry}_initialise)
    file(STRINGS ${source} has_initialiser REGEX "LLVMFuzzerInitialize\\(")
    if(has_initialiser)
      set(initialiser "&${entry}_initialise")
      string(APPEND fuzz_replay_declarations "extern \"C\" int ${entry}_initialise(int*, char***);\n")
    endif()
  endforeach()
  string(APPEND fuzz_replay_declarations
    "extern \"C\" int ${entry}(const std::uint8_t*, std::size_t);\n")
  string(APPEND fuzz_replay_table "    {\"${target}\", &${entry}, ${initialiser}},\n")
  list(APPEND fuzz_replay_sources ${target_sources})
  list(APPEND fuzz_replay_names ${target})
endforeach()

set(fuzz_replay_generated ${PROJECT_BINARY_DIR}/fuzz-replay-targets/FuzzReplayTargets.cpp)
file(CONFIGURE OUTPUT ${fuzz_replay_generated} CONTENT "// The fuzz targets the replay program knows (written by cmake/FuzzReplay.cmake).
#include \"fuzz/support/replay/FuzzReplay.h\"

${fuzz_replay_declarations}
namespace vorna::fuzz {
const std::vector<ReplayTarget>& replayTargets() {
  static const std::vector<ReplayTarget> targets{
${fuzz_replay_table}  };
  return targets;
}
}  // namespace vorna::fuzz
")

add_executable(fuzz-replay ${fuzz_replay_sources} ${fuzz_replay_generated})
target_link_libraries(fuzz-replay PRIVATE vorna_test_support VornaHelper LibArchive::LibArchive)
if(TARGET VelmoDayApp)
  # The calendar store's readers are the app's; linking it brings Qt's flags, so the header is the Qt areas' one.
  target_link_libraries(fuzz-replay PRIVATE VelmoDayApp Qt6::Test)
  target_precompile_headers(fuzz-replay REUSE_FROM vorna_qt_test_main)
else()
  target_precompile_headers(fuzz-replay REUSE_FROM vorna_test_support)
endif()
target_compile_definitions(fuzz-replay PRIVATE VORNA_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
foreach(target IN LISTS fuzz_replay_names)
  add_test(NAME fuzz-replay.${target} COMMAND fuzz-replay ${target})
  set_tests_properties(fuzz-replay.${target} PROPERTIES LABELS fuzz-replay)
endforeach()
