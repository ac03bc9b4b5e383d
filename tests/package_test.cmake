# The package tests, run as `cmake -P` with -D METHOD, BUILD_DIR, CONSUMER_DIR, WORK_DIR, CXX,
# CC, GENERATOR, LIBDIR, MANDIR, EXAMPLE (the example file), VERSION (the project's),
# COMPLETION_TEST (tests/completion_test.sh) and FLAGS (the sanitizer flags of the build, or
# empty). METHOD says how the build reaches a fresh prefix under WORK_DIR:
#   install  cmake --install into the prefix;
#   deb      cpack makes the Debian package, whose fields and contents are checked, and
#            dpkg-deb unpacks it into a scratch root, the prefix being its /usr.
# Then, either way: the files are where they belong (the shared library under its names), the
# manual page renders, the bash completions complete, the consumer project (a C++ and a C
# program, on the static and the shared library) builds against the prefix twice (find_package,
# and the compilers driven by hand with pkg-config's flags) and runs, every
# version that the prefix holds is the project's, and the installed midilist lists what the
# consumer wrote and
# lists the example file exactly as the midilist of the build does, and the installed listmidi
# turns that listing back into the same file.

function(run)  # a command that must succeed; its output is shown when it fails
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT status EQUAL 0)
    string(REPLACE ";" " " command "${ARGN}")
    message(FATAL_ERROR "failed (${status}): ${command}\n${out}")
  endif()
  message(STATUS "ok: ${ARGV0}\n${out}")
  set(out "${out}" PARENT_SCOPE)
endfunction()

file(REMOVE_RECURSE ${WORK_DIR})

if(METHOD STREQUAL "install")
  set(prefix ${WORK_DIR}/prefix)
  run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})
elseif(METHOD STREQUAL "deb")
  find_program(DPKG_DEB dpkg-deb REQUIRED)
  get_filename_component(cmake_bin ${CMAKE_COMMAND} DIRECTORY)
  find_program(CPACK cpack HINTS ${cmake_bin} REQUIRED)
  run(${CPACK} -G DEB --config ${BUILD_DIR}/CPackConfig.cmake -B ${WORK_DIR}/cpack)
  file(GLOB debs ${WORK_DIR}/cpack/*.deb)
  list(LENGTH debs count)
  if(NOT count EQUAL 1)
    message(FATAL_ERROR "cpack made ${count} .deb files, not one: ${debs}")
  endif()

  # The control fields: the name (no Debian package has it), and a Depends computed from
  # the programs' shared libraries, which always include the C library.
  foreach(field Package Version Architecture Maintainer Depends Description)
    run(${DPKG_DEB} --field ${debs} ${field})
    string(STRIP "${out}" value_${field})
    if(value_${field} STREQUAL "")
      message(FATAL_ERROR "the package has no ${field} field")
    endif()
  endforeach()
  if(NOT value_Package STREQUAL "midilist")
    message(FATAL_ERROR "package name ${value_Package}, not midilist")
  endif()
  if(NOT value_Depends MATCHES "(^|, )libc6( |,|$)")
    message(FATAL_ERROR "Depends lacks libc6: ${value_Depends}")
  endif()
  foreach(package tcl tk libtk-img)  # what midiview runs with
    if(NOT value_Depends MATCHES "(^|, )${package}( |,|$)")
      message(FATAL_ERROR "Depends lacks ${package}: ${value_Depends}")
    endif()
  endforeach()
  run(dpkg --print-architecture)
  string(STRIP "${out}" architecture)
  if(NOT value_Architecture STREQUAL architecture)
    message(FATAL_ERROR "Architecture ${value_Architecture}, not this machine's ${architecture}")
  endif()
  if(NOT value_Version STREQUAL VERSION)
    message(FATAL_ERROR "the package's Version is ${value_Version}, the project's ${VERSION}")
  endif()
  get_filename_component(deb_name ${debs} NAME)
  if(NOT deb_name STREQUAL "midilist_${value_Version}_${architecture}.deb")
    message(FATAL_ERROR "the package file is named ${deb_name}")
  endif()

  # Every member belongs to root, the program can be run, and the rest is plain data; the only
  # links are the shared library's names (its soname and the name a linker looks for).
  run(${DPKG_DEB} --contents ${debs})
  string(REGEX REPLACE "\n$" "" members "${out}")
  string(REPLACE "\n" ";" members "${members}")
  foreach(member IN LISTS members)
    if(NOT member MATCHES "^[-dl][rwx-]+ root/root ")
      message(FATAL_ERROR "a member not owned by root/root: ${member}")
    endif()
    if(member MATCHES "^-" AND NOT member MATCHES "^-rw-r--r-- " AND NOT member MATCHES "^-rwxr-xr-x .* \\./usr/bin/")
      message(FATAL_ERROR "a member with unexpected permissions: ${member}")
    endif()
    if(member MATCHES "^l" AND NOT member MATCHES " \\./usr/${LIBDIR}/libmidilist-smf\\.so(\\.[0-9]+\\.[0-9]+)? -> libmidilist-smf\\.so\\.")
      message(FATAL_ERROR "a link that is not one of the shared library's names: ${member}")
    endif()
  endforeach()
  # The shared library's soname, for dpkg-shlibdeps of the packages built on it, and ldconfig
  # after install and removal, which keeps the loader's cache of it.
  string(REGEX MATCH "^[0-9]+\\.[0-9]+" soversion "${VERSION}")
  run(${DPKG_DEB} --info ${debs} shlibs)
  if(NOT out MATCHES "^libmidilist-smf ${soversion} midilist")
    message(FATAL_ERROR "the package's shlibs file says: ${out}")
  endif()
  foreach(script postinst postrm)
    run(${DPKG_DEB} --info ${debs} ${script})
    if(NOT out MATCHES "ldconfig")
      message(FATAL_ERROR "the package's ${script} does not run ldconfig: ${out}")
    endif()
  endforeach()

  run(${DPKG_DEB} -x ${debs} ${WORK_DIR}/root)
  set(prefix ${WORK_DIR}/root/usr)
  file(GLOB_RECURSE outside LIST_DIRECTORIES false RELATIVE ${WORK_DIR}/root ${WORK_DIR}/root/*)
  list(FILTER outside EXCLUDE REGEX "^usr/")
  if(outside)
    message(FATAL_ERROR "files outside /usr: ${outside}")
  endif()
else()
  message(FATAL_ERROR "METHOD must be install or deb, not '${METHOD}'")
endif()

string(REGEX MATCH "^[0-9]+\\.[0-9]+" soversion "${VERSION}")
set(shared_library ${LIBDIR}/libmidilist-smf.so.${soversion})
set(man_page ${MANDIR}/man1/midilist.1.gz)
set(completions share/bash-completion/completions)
foreach(path bin/midilist bin/listmidi bin/midiview ${MANDIR}/man1/listmidi.1.gz ${MANDIR}/man1/midiview.1.gz
             include/midilist/midifile.h include/midilist/midifile.hpp ${LIBDIR}/libmidilist-smf.a ${LIBDIR}/libmidilist-smf.so.${VERSION}
             ${LIBDIR}/cmake/midilist/midilistConfig.cmake ${LIBDIR}/pkgconfig/midilist-smf.pc
             ${man_page} share/doc/midilist/library.md ${completions}/midilist ${completions}/listmidi
             ${completions}/midiview)
  if(NOT EXISTS ${prefix}/${path})
    message(FATAL_ERROR "not installed: ${path}")
  endif()
endforeach()
# The shared library under its soname and under the name a linker looks for, both links to it.
foreach(link ${shared_library} ${LIBDIR}/libmidilist-smf.so)
  if(NOT IS_SYMLINK ${prefix}/${link})
    message(FATAL_ERROR "not a link to the shared library: ${link}")
  endif()
  file(REAL_PATH ${prefix}/${link} target)
  file(REAL_PATH ${prefix}/${LIBDIR}/libmidilist-smf.so.${VERSION} library)
  if(NOT target STREQUAL library)
    message(FATAL_ERROR "${link} leads to ${target}")
  endif()
endforeach()
file(GLOB_RECURSE private_headers ${prefix}/*internal.h ${prefix}/*wrap.h ${prefix}/*decode.h ${prefix}/*encode.h
     ${prefix}/*quotient.h)
if(private_headers)
  message(FATAL_ERROR "library-internal headers installed: ${private_headers}")
endif()

# The installed completions complete the three programs (bash-completion loads each by its name).
foreach(program midilist listmidi midiview)
  run(bash ${COMPLETION_TEST} ${prefix}/${completions}/${program})
endforeach()

# The installed manual page, compressed, is what man shows.
set(ENV{LC_ALL} C.UTF-8)
set(ENV{MANWIDTH} 80)
run(man -l ${prefix}/${man_page})
if(NOT out MATCHES "\nNAME\n +midilist - list a Standard MIDI File as text")
  message(FATAL_ERROR "man -l of the installed page shows:\n${out}")
endif()

# find_package(midilist CONFIG) and midilist::smf
run(${CMAKE_COMMAND} -S ${CONSUMER_DIR} -B ${WORK_DIR}/cmake-build -G ${GENERATOR}
    -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_CXX_COMPILER=${CXX} -DCMAKE_C_COMPILER=${CC}
    "-DCMAKE_CXX_FLAGS=${FLAGS}" "-DCMAKE_C_FLAGS=${FLAGS}" "-DCMAKE_EXE_LINKER_FLAGS=${FLAGS}")
run(${CMAKE_COMMAND} --build ${WORK_DIR}/cmake-build)
run(${WORK_DIR}/cmake-build/consumer ${WORK_DIR}/cmake.mid)
run(${WORK_DIR}/cmake-build/consumer_c ${WORK_DIR}/cmake-c.mid)
run(${WORK_DIR}/cmake-build/consumer_c_shared ${WORK_DIR}/cmake-c-shared.mid)
# The static target leaves no trace of the shared library; the shared one needs it by its soname.
find_program(READELF readelf REQUIRED)
run(${READELF} -d ${WORK_DIR}/cmake-build/consumer_c_shared)
if(NOT out MATCHES "NEEDED[^\n]*\\[libmidilist-smf\\.so\\.${soversion}\\]")
  message(FATAL_ERROR "consumer_c_shared does not need libmidilist-smf.so.${soversion}:\n${out}")
endif()
run(${READELF} -d ${WORK_DIR}/cmake-build/consumer_c)
if(out MATCHES "libmidilist-smf")
  message(FATAL_ERROR "consumer_c, on the static library, needs a shared one:\n${out}")
endif()

# pkg-config, as a makefile would use it
set(ENV{PKG_CONFIG_PATH} ${prefix}/${LIBDIR}/pkgconfig)
execute_process(COMMAND pkg-config --cflags --libs midilist-smf
                RESULT_VARIABLE status OUTPUT_VARIABLE pc_flags OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "pkg-config does not find midilist-smf in ${prefix}/${LIBDIR}/pkgconfig")
endif()
separate_arguments(pc_flags UNIX_COMMAND "${pc_flags}")
separate_arguments(extra_flags UNIX_COMMAND "${FLAGS}")
# The programs that pkg-config's flags link take the shared library, found at run time here
# through LD_LIBRARY_PATH, as a prefix off the loader's path needs.
run(${CXX} ${extra_flags} ${CONSUMER_DIR}/consumer.cpp ${pc_flags} -o ${WORK_DIR}/pkg-config-consumer)
set(ENV{LD_LIBRARY_PATH} ${prefix}/${LIBDIR})
run(${WORK_DIR}/pkg-config-consumer ${WORK_DIR}/pkg-config.mid)
execute_process(COMMAND pkg-config --modversion midilist-smf OUTPUT_VARIABLE pc_version OUTPUT_STRIP_TRAILING_WHITESPACE)
run(${CC} -std=c99 -Wall -Wextra -pedantic -Werror ${extra_flags} "-DPACKAGE_VERSION=\"${pc_version}\""
    ${CONSUMER_DIR}/consumer.c ${pc_flags} -o ${WORK_DIR}/pkg-config-consumer-c)
run(${WORK_DIR}/pkg-config-consumer-c ${WORK_DIR}/pkg-config-c.mid)
unset(ENV{LD_LIBRARY_PATH})

# The header's version (which the C consumer has checked against the package's: the CMake
# package's and the .pc file's) is the project's, and the programs say it.
if(NOT pc_version STREQUAL VERSION)
  message(FATAL_ERROR "the .pc file's version is ${pc_version}, the project's ${VERSION}")
endif()
foreach(program midilist listmidi)
  run(${prefix}/bin/${program} --version)
  if(NOT out STREQUAL "${program} ${VERSION}\n")
    message(FATAL_ERROR "installed ${program} --version says: ${out}")
  endif()
endforeach()

# The installed program lists what the installed library wrote.
execute_process(COMMAND ${prefix}/bin/midilist ${WORK_DIR}/pkg-config.mid
                RESULT_VARIABLE status OUTPUT_VARIABLE listing ERROR_VARIABLE errors)
if(NOT status EQUAL 0 OR NOT listing MATCHES "^MFile 0 1 96\nMTrk\n")
  message(FATAL_ERROR "installed midilist (${status}):\n${listing}${errors}")
endif()

# The installed listmidi turns that listing back into the same file (the consumer writes it
# with running status, so -r).
file(WRITE ${WORK_DIR}/listing.txt "${listing}")
run(${prefix}/bin/listmidi -r ${WORK_DIR}/listing.txt ${WORK_DIR}/back.mid)
file(SHA256 ${WORK_DIR}/pkg-config.mid written_hash)
file(SHA256 ${WORK_DIR}/back.mid back_hash)
if(NOT written_hash STREQUAL back_hash)
  message(FATAL_ERROR "installed listmidi does not give back ${WORK_DIR}/pkg-config.mid")
endif()

# The installed program lists the example file as the program of the build does, with each
# wording and notation ("-" is no flag: a lone - is skipped).
foreach(flags "-" "-bnv" "-f40m")
  execute_process(COMMAND ${BUILD_DIR}/converter/midilist ${flags} ${EXAMPLE}
                  RESULT_VARIABLE built_status OUTPUT_VARIABLE built ERROR_VARIABLE built_errors)
  execute_process(COMMAND ${prefix}/bin/midilist ${flags} ${EXAMPLE}
                  RESULT_VARIABLE installed_status OUTPUT_VARIABLE installed ERROR_VARIABLE installed_errors)
  if(NOT built_status EQUAL 0 OR NOT built MATCHES "^MFile 1 3 96\n")
    message(FATAL_ERROR "the midilist of the build (${built_status}) on ${EXAMPLE}:\n${built}${built_errors}")
  endif()
  if(NOT installed_status EQUAL 0 OR NOT installed STREQUAL built OR NOT installed_errors STREQUAL "")
    message(FATAL_ERROR "installed midilist ${flags} (${installed_status}) differs from the build's:\n"
                        "${installed}${installed_errors}\nexpected:\n${built}")
  endif()
  message(STATUS "installed midilist ${flags} lists the example file as the build does")
endforeach()

# The installed midiview has the version of the build put in, and runs the midilist beside
# it (under Xvfb, when xvfb-run is there: its notes of the example file).
run(${prefix}/bin/midiview --version)
if(NOT out MATCHES "^midiview [0-9]+\\.[0-9]+\\.[0-9]+\n$")
  message(FATAL_ERROR "installed midiview --version: ${out}")
endif()
find_program(XVFB_RUN xvfb-run)
if(XVFB_RUN)
  run(${XVFB_RUN} -a -n 7190 ${prefix}/bin/midiview -n ${EXAMPLE})
  if(NOT out MATCHES "\nnote 2 1 64 0 96 80 0 ")
    message(FATAL_ERROR "installed midiview -n does not draw the example file:\n${out}")
  endif()
endif()
