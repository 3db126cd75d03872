# cmake -DBUILD_DIR=... -DWORK_DIR=... -DCONSUMER_DIR=... -DPACKAGES=a,b -DINSTALLED=a,b,c
#       -DTOOLS=a,b -DEXPORT_CHECKS=... -DCHECK_EXPORTS=... -DPYTHON=... -DPKG_CONFIG=...
#       -DC_COMPILER=... -DPKG_CONFIG_DIR=... -DLIBDIR=... -DGENERATOR=... -P check.cmake
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE ${WORK_DIR})
set(prefix ${WORK_DIR}/prefix)

include(${CMAKE_CURRENT_LIST_DIR}/use_tree.cmake)

run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})

# Each installed library exports what its public headers declare, no more,
# no less.
set(export_checks "")
include(${EXPORT_CHECKS})
set(failures "")
foreach(check ${export_checks})
  string(REPLACE "|" ";" fields "${check}")
  list(GET fields 0 package)
  list(GET fields 1 own)
  set(uses "")
  list(LENGTH fields field_count)
  if(field_count GREATER 2)
    list(GET fields 2 uses)
  endif()
  string(REPLACE "," ";" uses "${uses}")
  set(library ${prefix}/${LIBDIR}/lib${package}.so)
  execute_process(COMMAND ${PYTHON} ${CHECK_EXPORTS} ${library} ${own} --uses ${uses}
                  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  message(STATUS "${output}")
  if(NOT result EQUAL 0)
    string(APPEND failures "${output}")
  endif()
endforeach()
if(failures)
  message(FATAL_ERROR "exported symbols differ from the public headers:\n${failures}")
endif()

# The tree as its users meet it, moved elsewhere first: the tools find
# their libraries relative to themselves, not where they were built.
file(RENAME ${prefix} ${WORK_DIR}/moved)
zv_use_tree(PREFIX ${WORK_DIR}/moved LIBDIR ${LIBDIR} WORK ${WORK_DIR}/use)
