# midilist_man_page(<page>): the manual page of a program in the current folder, such as
# midilist.1 beside the sources of midilist. It is installed compressed (gzip -9n, as Debian
# packages carry manual pages) under ${CMAKE_INSTALL_MANDIR}/man<section>, the section being
# the name's last character, so CPack packs it with everything else that is installed; and
# with testing on, the test man_page_<page> (label docs) checks that it renders without a
# single warning. A program added later gets the same with one line in its CMakeLists.txt.
#
# Every installed page carries one date, MIDILIST_MANUAL_DATE, set into its .TH line as it is
# compressed. The pages in the tree carry the same date, for man -l, which the lint test checks.
find_program(MIDILIST_GZIP gzip REQUIRED)
set(MIDILIST_MANUAL_DATE 2026-12-25)

function(midilist_man_page page)
  get_filename_component(name ${page} NAME)
  string(REGEX MATCH "[1-9]$" section "${name}")
  if(NOT section)
    message(FATAL_ERROR "midilist_man_page: ${page} does not end in a section number")
  endif()
  set(source ${CMAKE_CURRENT_SOURCE_DIR}/${page})
  set(stamped ${CMAKE_CURRENT_BINARY_DIR}/${name})
  set(compressed ${CMAKE_CURRENT_BINARY_DIR}/${name}.gz)
  add_custom_command(OUTPUT ${compressed}
    COMMAND ${CMAKE_COMMAND} -DPAGE=${source} -DDATE=${MIDILIST_MANUAL_DATE} -DOUT=${stamped}
            -P ${PROJECT_SOURCE_DIR}/cmake/stamp_man_page.cmake
    COMMAND ${MIDILIST_GZIP} -9 -n -c ${stamped} > ${compressed}
    DEPENDS ${source} ${PROJECT_SOURCE_DIR}/cmake/stamp_man_page.cmake
    COMMENT "Compressing the manual page ${name}, dated ${MIDILIST_MANUAL_DATE}"
    VERBATIM)
  add_custom_target(man_page_${name} ALL DEPENDS ${compressed})
  install(FILES ${compressed} DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section})
  if(BUILD_TESTING)
    add_test(NAME man_page_${name}
      COMMAND ${CMAKE_COMMAND} -DPAGE=${source} -DDATE=${MIDILIST_MANUAL_DATE} -P ${PROJECT_SOURCE_DIR}/cmake/man_page_test.cmake)
    set_tests_properties(man_page_${name} PROPERTIES LABELS docs)
  endif()
endfunction()
