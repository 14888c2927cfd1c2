# Runs the layer check on a tree of known faults (TREE) and compares what it says with EXPECTED: each fault named
# with its file and line, and the check failing.
execute_process(COMMAND ${CHECK} ${TREE} OUTPUT_VARIABLE said RESULT_VARIABLE status)
file(READ ${EXPECTED} expected)
if(NOT status EQUAL 1)
  message(FATAL_ERROR "the layer check ended with ${status} on a tree of faults, not 1:\n${said}")
endif()
if(NOT said STREQUAL expected)
  message(FATAL_ERROR "the layer check said:\n${said}\nexpected:\n${expected}")
endif()
