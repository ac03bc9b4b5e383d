# The lint test of a manual page, run as `cmake -DPAGE=<file> -DDATE=<date> -P
# man_page_test.cmake`. It formats the page with every groff warning on (-ww), with the man
# macros and with mandoc's, for the terminal and for print, and as man -l shows it; any warning,
# or a page that does not come out with its NAME section, fails the test. So does a date in its
# .TH line other than the manual's one date, which the installed pages carry.
find_program(GROFF groff REQUIRED)
find_program(MAN man REQUIRED)

# A fixed locale, so that man says nothing about the environment's.
set(ENV{LC_ALL} C.UTF-8)
set(ENV{MANWIDTH} 80)
unset(ENV{MANPAGER})
unset(ENV{PAGER})

function(expect_silent)  # a formatting command that must succeed and print nothing on stderr
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  string(REPLACE ";" " " command "${ARGN}")
  if(NOT status EQUAL 0 OR NOT err STREQUAL "")
    message(FATAL_ERROR "${command}: status ${status}\n${err}")
  endif()
  message(STATUS "no warning: ${command}")
  set(out "${out}" PARENT_SCOPE)
endfunction()

foreach(macros -man -mandoc)
  foreach(device utf8 ps)
    expect_silent(${GROFF} -t ${macros} -ww -z -T${device} ${PAGE})
  endforeach()
endforeach()

# man-db's own run, with the warnings it passes to groff.
expect_silent(${MAN} --warnings=all -l ${PAGE})
if(NOT out MATCHES "\nNAME\n")
  message(FATAL_ERROR "man -l ${PAGE} shows no NAME section:\n${out}")
endif()

file(STRINGS ${PAGE} title REGEX "^\\.TH ")
string(REGEX MATCH "^\\.TH [^ ]+ [^ ]+ ([^ ]+)" ignored "${title}")
if(NOT CMAKE_MATCH_1 STREQUAL DATE)
  message(FATAL_ERROR "${PAGE} is dated '${CMAKE_MATCH_1}' in its .TH line; every page carries the manual's date, ${DATE} "
                      "(MIDILIST_MANUAL_DATE in cmake/ManPage.cmake)")
endif()
