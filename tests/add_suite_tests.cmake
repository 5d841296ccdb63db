# Run after a test program is built: lists its tests and writes one CTest test
# per suite (`<suite>` runs `--gtest_filter=<suite>.*`), so that a suite's
# tests share one process: its start (loading the program, the TLS library,
# the test kit) is paid once per suite rather than once per test, and a
# suite's shared fixture (SetUpTestSuite) is made once.
#
#   cmake -D TEST_EXECUTABLE=<program> -D CTEST_FILE=<file to write>
#         [-D TEST_PROPERTIES=<k|v|...>] [-D SERIAL_SUITES=<suite|suite...>]
#         -P add_suite_tests.cmake
#
# The suites named in SERIAL_SUITES run with nothing else beside them (RUN_SERIAL).
#
# A suite's time limit is the 120 s a test has alone and 15 s more for each
# further test. A suite whose tests all skipped exits with 77
# (tests/support/test_main.cpp), which CTest reports as skipped.

execute_process(COMMAND "${TEST_EXECUTABLE}" --gtest_list_tests
                RESULT_VARIABLE result OUTPUT_VARIABLE listing ERROR_VARIABLE errors TIMEOUT 60)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "listing the tests of ${TEST_EXECUTABLE} failed (${result}):\n${listing}\n${errors}")
endif()

# "Suite.\n  Test\n  Test  # GetParam() = ...\n": suites start at the line's beginning.
string(REPLACE ";" "\\;" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(suites "")
foreach(line IN LISTS lines)
  if(line MATCHES "^([^ #][^ ]*)\\.( .*)?$")
    set(suite "${CMAKE_MATCH_1}")
    list(APPEND suites "${suite}")
    set(count_${suite} 0)
  elseif(line MATCHES "^  [^ ]" AND suite)
    math(EXPR count_${suite} "${count_${suite}} + 1")
  endif()
endforeach()

set(script "")
foreach(suite IN LISTS suites)
  math(EXPR timeout "120 + 15 * (${count_${suite}} - 1)")
  string(APPEND script
    "add_test([==[${suite}]==] [==[${TEST_EXECUTABLE}]==] [==[--gtest_filter=${suite}.*]==])\n"
    "set_tests_properties([==[${suite}]==] PROPERTIES TIMEOUT ${timeout} SKIP_RETURN_CODE 77")
  string(REPLACE "|" ";" properties "${TEST_PROPERTIES}")
  list(REMOVE_ITEM properties "")
  string(REPLACE "|" ";" serial "${SERIAL_SUITES}")
  list(FIND serial "${suite}" at)
  if(NOT at EQUAL -1)
    list(APPEND properties RUN_SERIAL TRUE)
  endif()
  foreach(property IN LISTS properties)
    string(APPEND script " [==[${property}]==]")
  endforeach()
  string(APPEND script ")\n")
endforeach()
file(WRITE "${CTEST_FILE}" "${script}")
