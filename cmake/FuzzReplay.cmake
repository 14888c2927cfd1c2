# The saved inputs of every fuzz target replayed by the ordinary build: each target's entry point (and its
# initialiser, where it has one) is compiled by g++ under a name of its own and linked into one program,
# `fuzz-replay`, which feeds a target every file of tests/fixtures/fuzz/<target>/ and fuzz/<target>/seeds/.
# ctest runs one test per target, labelled `fuzz-replay`, so an input once mended is run on every CI run
# without clang. A new folder of fuzz/ is picked up by itself.
#
# All targets compile as one unit (a twentieth of their cost as units of their own). Targets name their helpers
# freely, so each target's code goes into a namespace of its own, after every header any of them includes: the
# headers are then skipped inside the namespaces. Configuring runs again when a target's file changes, so a new
# include joins the list.
set(fuzz_replay_includes "")
set(fuzz_replay_bodies "")
set(fuzz_replay_declarations "")
set(fuzz_replay_table "")
include(${PROJECT_SOURCE_DIR}/cmake/FuzzTargets.cmake)
foreach(target IN LISTS VORNA_FUZZ_TARGETS)
  file(GLOB target_sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/fuzz/${target}/*.cpp)
  string(MAKE_C_IDENTIFIER "${target}" ident)
  set(entry "vornaFuzzReplay_${ident}")
  set(initialiser "nullptr")
  string(APPEND fuzz_replay_bodies
    "#define LLVMFuzzerTestOneInput ${entry}\n#define LLVMFuzzerInitialize ${entry}_initialise\n"
    "namespace vorna_fuzz_replay_${ident} {\n")
  foreach(source IN LISTS target_sources)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${source})
    file(STRINGS ${source} source_includes REGEX "^#include ")
    list(APPEND fuzz_replay_includes ${source_includes})
    file(STRINGS ${source} has_initialiser REGEX "LLVMFuzzerInitialize\\(")
    if(has_initialiser)
      set(initialiser "&${entry}_initialise")
      string(APPEND fuzz_replay_declarations "extern \"C\" int ${entry}_initialise(int*, char***);\n")
    endif()
    string(APPEND fuzz_replay_bodies "#include \"${source}\"\n")
  endforeach()
  string(APPEND fuzz_replay_bodies "}\n#undef LLVMFuzzerTestOneInput\n#undef LLVMFuzzerInitialize\n")
  string(APPEND fuzz_replay_declarations "extern \"C\" int ${entry}(const std::uint8_t*, std::size_t);\n")
  string(APPEND fuzz_replay_table "    {\"${target}\", &${entry}, ${initialiser}},\n")
endforeach()
list(REMOVE_DUPLICATES fuzz_replay_includes)
list(JOIN fuzz_replay_includes "\n" fuzz_replay_includes)

set(fuzz_replay_generated ${PROJECT_BINARY_DIR}/fuzz-replay-targets/FuzzReplayTargets.cpp)
file(CONFIGURE OUTPUT ${fuzz_replay_generated} CONTENT "// Every fuzz target, for the replay program (written by cmake/FuzzReplay.cmake).
#include \"fuzz/support/replay/FuzzReplay.h\"

${fuzz_replay_includes}

${fuzz_replay_bodies}
${fuzz_replay_declarations}
namespace vorna::fuzz {
const std::vector<ReplayTarget>& replayTargets() {
  static const std::vector<ReplayTarget> targets{
${fuzz_replay_table}  };
  return targets;
}
}  // namespace vorna::fuzz
")

file(GLOB fuzz_replay_support CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/fuzz/support/*.cpp)
add_executable(fuzz-replay ${PROJECT_SOURCE_DIR}/fuzz/support/replay/FuzzReplay.cpp ${fuzz_replay_support}
  ${PROJECT_SOURCE_DIR}/tests/module/ModuleFixtures.cpp ${fuzz_replay_generated})
target_link_libraries(fuzz-replay PRIVATE vorna_test_support VornaHelper VornaCLI LibArchive::LibArchive)
if(TARGET VelmoDayApp)
  # The calendar store's readers are the app's; linking it brings Qt's flags, so the header is the Qt areas' one.
  target_link_libraries(fuzz-replay PRIVATE VelmoDayApp Qt6::Test)
  target_precompile_headers(fuzz-replay REUSE_FROM vorna_qt_test_main)
else()
  target_precompile_headers(fuzz-replay REUSE_FROM vorna_test_support)
endif()
target_compile_definitions(fuzz-replay PRIVATE VORNA_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
foreach(target IN LISTS VORNA_FUZZ_TARGETS)
  add_test(NAME fuzz-replay.${target} COMMAND fuzz-replay ${target})
  set_tests_properties(fuzz-replay.${target} PROPERTIES LABELS fuzz-replay)
endforeach()
