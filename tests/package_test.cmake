# The package test, run as `cmake -P` with -D BUILD_DIR, CONSUMER_DIR, WORK_DIR, CXX, GENERATOR,
# LIBDIR and FLAGS (the sanitizer flags of the build, or empty). It installs the build into a
# fresh prefix under WORK_DIR, checks what was installed, builds the consumer project against
# the prefix twice (find_package, and the compiler driven by hand with pkg-config's flags),
# runs both, and lists the file they write with the installed midilist.

function(run)  # a command that must succeed; its output is shown when it fails
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT status EQUAL 0)
    string(REPLACE ";" " " command "${ARGN}")
    message(FATAL_ERROR "failed (${status}): ${command}\n${out}")
  endif()
  message(STATUS "ok: ${ARGV0}\n${out}")
endfunction()

set(prefix ${WORK_DIR}/prefix)
file(REMOVE_RECURSE ${WORK_DIR})
run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})

foreach(path bin/midilist include/midilist/midifile.h ${LIBDIR}/libmidilist-smf.a
             ${LIBDIR}/cmake/midilist/midilistConfig.cmake ${LIBDIR}/pkgconfig/midilist-smf.pc)
  if(NOT EXISTS ${prefix}/${path})
    message(FATAL_ERROR "not installed: ${path}")
  endif()
endforeach()
file(GLOB_RECURSE private_headers ${prefix}/*internal.h ${prefix}/*wrap.h)
if(private_headers)
  message(FATAL_ERROR "library-internal headers installed: ${private_headers}")
endif()

# find_package(midilist CONFIG) and midilist::smf
run(${CMAKE_COMMAND} -S ${CONSUMER_DIR} -B ${WORK_DIR}/cmake-build -G ${GENERATOR}
    -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_CXX_COMPILER=${CXX}
    "-DCMAKE_CXX_FLAGS=${FLAGS}" "-DCMAKE_EXE_LINKER_FLAGS=${FLAGS}")
run(${CMAKE_COMMAND} --build ${WORK_DIR}/cmake-build)
run(${WORK_DIR}/cmake-build/consumer ${WORK_DIR}/cmake.mid)

# pkg-config, as a makefile would use it
set(ENV{PKG_CONFIG_PATH} ${prefix}/${LIBDIR}/pkgconfig)
execute_process(COMMAND pkg-config --cflags --libs midilist-smf
                RESULT_VARIABLE status OUTPUT_VARIABLE pc_flags OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "pkg-config does not find midilist-smf in ${prefix}/${LIBDIR}/pkgconfig")
endif()
separate_arguments(pc_flags UNIX_COMMAND "${pc_flags}")
separate_arguments(extra_flags UNIX_COMMAND "${FLAGS}")
run(${CXX} ${extra_flags} ${CONSUMER_DIR}/consumer.cpp ${pc_flags} -o ${WORK_DIR}/pkg-config-consumer)
run(${WORK_DIR}/pkg-config-consumer ${WORK_DIR}/pkg-config.mid)

# The installed program lists what the installed library wrote.
execute_process(COMMAND ${prefix}/bin/midilist ${WORK_DIR}/pkg-config.mid
                RESULT_VARIABLE status OUTPUT_VARIABLE listing ERROR_VARIABLE errors)
if(NOT status EQUAL 0 OR NOT listing MATCHES "^MFile 0 1 96\nMTrk\n")
  message(FATAL_ERROR "installed midilist (${status}):\n${listing}${errors}")
endif()
