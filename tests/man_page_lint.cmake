# Formats a manual page with every groff warning on, run as `cmake -P` with -D GROFF and PAGE.
# groff exits 0 after a warning, so any text on its error stream fails the test.
execute_process(COMMAND ${GROFF} -ww -z -man ${PAGE} RESULT_VARIABLE status ERROR_VARIABLE warnings)
if(NOT status EQUAL 0 OR NOT warnings STREQUAL "")
  message(FATAL_ERROR "${PAGE} (groff status ${status}):\n${warnings}")
endif()
