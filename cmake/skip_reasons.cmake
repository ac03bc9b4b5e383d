# skip_reasons.cmake: run by ctest after the tests (CTEST_CUSTOM_POST_TEST, in the build
# folder's CTestCustom.cmake, which tests/CMakeLists.txt writes): says on the console why each
# skipped test was skipped, where ctest itself shows only the word "Skipped" (and keeps the
# test's output in LastTest.log, which it has not finished writing when this runs).
#
#   cmake -DREASONS=<build>/Testing/Temporary/skip_reasons.txt -P skip_reasons.cmake
#
# Each test that skips adds a line to REASONS, "test: reason" (tests/process.cpp for the
# GoogleTest cases, the test scripts for their own), which ctest empties before the tests.
if(NOT EXISTS "${REASONS}")
  return()
endif()
file(READ "${REASONS}" reasons)
string(STRIP "${reasons}" reasons)
if(NOT reasons STREQUAL "")
  string(REPLACE "\n" "\n  " reasons "${reasons}")
  message("Why the skipped tests were skipped:\n  ${reasons}")
endif()
