# The Debian package: `cpack` in the build folder (or the target `package`) makes
# midilist_<version>_<arch>.deb of everything that `cmake --install` installs: the programs,
# their manual pages and bash completions, and the library with its header, CMake
# configuration and .pc file.
# Installed under /usr. The name midilist is taken by no Debian package.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME midilist)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
# The extended description, in lines of Debian's width; an empty line stands between paragraphs.
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
  "midilist reads a Standard MIDI File and writes a line-oriented text listing"
  "of it: a line for the header, one at the start and the end of every track,"
  "and one for every event, with its time in ticks of its track, as"
  "measure:beat:tick, or (-s) in seconds and (-g) in bars, beats and ticks of"
  "the whole file, to be read by people or parsed by awk and the like."
  ""
  "listmidi turns a listing back into the file, hand edits and all."
  "midiview shows a file as a piano roll in a Tk window, from that listing,"
  "and writes it as a PNG or PostScript picture. The three come with manual"
  "pages and bash completions."
  ""
  "The package also holds the library that reads and writes the files for"
  "it: reader, writer and time-map objects, and a hook-driven interface over"
  "them, in libmidilist-smf.so.${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR} and libmidilist-smf.a with the header"
  "<midilist/midifile.h>, for C and C++, found by CMake as the package"
  "midilist and by pkg-config as midilist-smf."
  ""
  "The Python package midilist (python3) reads files into NumPy columns:"
  "notes, events, tempos and texts, with their times in seconds and bars,"
  "and many files at once in threads, or on the workers of a Dask scheduler.")
set(MIDILIST_PACKAGE_MAINTAINER "midilist developers <maintainer@midilist.invalid>" CACHE STRING
    "The Maintainer field of the Debian package")
set(CPACK_PACKAGE_CONTACT "${MIDILIST_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${MIDILIST_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)  # midilist_0.2.0_amd64.deb
# Depends: what midiview runs with (tclsh, Tk, Img's window capture for PNG pictures), and
# from the shared libraries the programs link (dpkg-shlibdeps), which CPack adds to them.
# The Python package: the python3 it is built for, and NumPy.
if(MIDILIST_PYTHON)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "tcl, tk, libtk-img, python3 (>= ${Python3_VERSION_MAJOR}.${Python3_VERSION_MINOR}), python3 (<< ${Python3_VERSION_MAJOR}.${Python3_VERSION_MINOR}.99), python3-numpy")
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "tcl, tk, libtk-img")
endif()
# midiview's headless pictures without a display; the Python package's progress bar and Dask.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "xvfb, python3-tqdm, python3-distributed")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The shared library's shlibs file (its soname and this package), so that packages built on it
# depend on this one, and the trigger that runs ldconfig.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_STRIP_FILES ON)  # the programs; a static library is never stripped
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/packages)
include(CPack)
