# Writes a manual page with the date of its .TH line set to the manual's one date, run as
# `cmake -DPAGE=<source> -DDATE=<yyyy-mm-dd> -DOUT=<file> -P stamp_man_page.cmake`: the third
# field of the first .TH line is replaced, and nothing else of the page changes.
file(READ ${PAGE} text)
string(REGEX MATCH "\n\\.TH [^ \n]+ [^ \n]+ [^ \n]+" head "\n${text}")
if(head STREQUAL "")
  message(FATAL_ERROR "${PAGE} has no .TH line with a name, a section and a date")
endif()
string(REGEX REPLACE "^(\n\\.TH [^ \n]+ [^ \n]+ )[^ \n]+$" "\\1${DATE}" stamped_head "${head}")
string(REPLACE "${head}" "${stamped_head}" stamped "\n${text}")
string(SUBSTRING "${stamped}" 1 -1 stamped)
file(WRITE ${OUT} "${stamped}")
