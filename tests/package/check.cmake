# cmake -DSOURCE_DIR=... -DWORK_DIR=... -DRUNTIME_PACKAGE=libzv1 -DCONSUMER_DIR=... -DPKG_CONFIG_DIR=...
#       -DPACKAGES=a,b -DINSTALLED=a,b -DTOOLS=a,b -DDPKG_DEB=... -DLINTIAN=... -DPKG_CONFIG=...
#       -DC_COMPILER=... -DGENERATOR=... -P check.cmake
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})

include(${SOURCE_DIR}/tests/install/use_tree.cmake)

# The packages, as a user builds them.
run(${CMAKE_COMMAND} -E env ZV_PACKAGE_BUILD=${WORK_DIR}/build JOBS=2
    ${SOURCE_DIR}/scripts/package.sh ${WORK_DIR}/packages)
file(GLOB debs ${WORK_DIR}/packages/*.deb)
set(names "")
foreach(deb ${debs})
  run(${DPKG_DEB} --field ${deb} Package)
  string(STRIP "${run_output}" name)
  list(APPEND names ${name})
  set(deb_${name} ${deb})
  run(${DPKG_DEB} --field ${deb} Depends)
  string(STRIP "${run_output}" depends_${name})
  run(${DPKG_DEB} -x ${deb} ${WORK_DIR}/root)
endforeach()
list(SORT names)
set(expected ${RUNTIME_PACKAGE} libzv-dev zv-tools)
list(SORT expected)
if(NOT names STREQUAL expected)
  message(FATAL_ERROR "packages ${names}, not ${expected}")
endif()

# Dependencies: the runtime needs OpenSSL's and zlib's runtime packages (zlib
# is loaded at run time, so it is named, not found), the others this
# version of the runtime.
set(wrong "")
foreach(need "libssl3" "zlib1g")
  if(NOT depends_${RUNTIME_PACKAGE} MATCHES "(^|, )${need}( |,|$)")
    string(APPEND wrong "${RUNTIME_PACKAGE} does not depend on ${need}: ${depends_${RUNTIME_PACKAGE}}\n")
  endif()
endforeach()
foreach(name libzv-dev zv-tools)
  if(NOT depends_${name} MATCHES "(^|, )${RUNTIME_PACKAGE} \\(= ")
    string(APPEND wrong "${name} does not depend on this ${RUNTIME_PACKAGE}: ${depends_${name}}\n")
  endif()
endforeach()

# Files: every library under its SONAME in the runtime package, its
# unversioned link in the -dev package, a manual page for every tool.
file(GLOB_RECURSE sonames LIST_DIRECTORIES false RELATIVE ${WORK_DIR}/root ${WORK_DIR}/root/usr/lib/*/libzvtrans.so.1)
if(NOT sonames)
  message(FATAL_ERROR "no libzvtrans.so.1 in the unpacked packages")
endif()
list(GET sonames 0 soname)
get_filename_component(libdir ${soname} DIRECTORY)
string(REGEX REPLACE "^usr/" "" libdir ${libdir})
string(REPLACE "," ";" installed "${INSTALLED}")
foreach(library ${installed})
  foreach(file lib${library}.so.1 lib${library}.so)
    if(NOT EXISTS ${WORK_DIR}/root/usr/${libdir}/${file})
      string(APPEND wrong "no ${libdir}/${file}\n")
    endif()
  endforeach()
endforeach()
string(REPLACE "," ";" tools "${TOOLS}")
foreach(tool ${tools})
  if(NOT EXISTS ${WORK_DIR}/root/usr/share/man/man1/${tool}.1.gz)
    string(APPEND wrong "no manual page of ${tool}\n")
  endif()
endforeach()
if(wrong)
  message(FATAL_ERROR "${wrong}")
endif()

# The unpacked tree as an installed one; its programs carry no run path, so
# the libraries are found through LD_LIBRARY_PATH, as for any tree outside
# the system's library directories.
zv_use_tree(PREFIX ${WORK_DIR}/root/usr LIBDIR ${libdir} WORK ${WORK_DIR}/use
            RUN_PATH ${WORK_DIR}/root/usr/${libdir})

# lintian: warnings are reported, errors fail.
execute_process(COMMAND ${LINTIAN} --tag-display-limit 0 ${debs} OUTPUT_VARIABLE report ERROR_VARIABLE ignored)
message(STATUS "lintian:\n${report}")
if(report MATCHES "(^|\n)E: ")
  message(FATAL_ERROR "lintian reports errors:\n${report}")
endif()
