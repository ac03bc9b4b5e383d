# assemble.cmake: writes the midiview program, one Tcl script, from its parts in order (the
# first part holds @PROJECT_VERSION@, which gets the project's version), and makes it
# executable. Run by the build: cmake -DOUTPUT=... -DVERSION=... -DPARTS=a.tcl;b.tcl -P assemble.cmake
set(text "")
foreach(part IN LISTS PARTS)
  file(READ ${part} piece)
  string(APPEND text "${piece}")
endforeach()
string(REPLACE "@PROJECT_VERSION@" "${VERSION}" text "${text}")
# Written beside and renamed, so that a failed build never leaves half a program.
file(WRITE ${OUTPUT}.part "${text}")
file(CHMOD ${OUTPUT}.part PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                      WORLD_READ WORLD_EXECUTE)
file(RENAME ${OUTPUT}.part ${OUTPUT})
