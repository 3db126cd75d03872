# cmake -DBUILD_DIR=... -DWORK_DIR=... -DCONSUMER_DIR=... -DPACKAGES=a,b -DINSTALLED=a,b,c
#       -DEXPORT_CHECKS=... -DCHECK_EXPORTS=... -DPYTHON=... -DPKG_CONFIG=... -DC_COMPILER=...
#       -DPKG_CONFIG_DIR=... -DLIBDIR=... -DGENERATOR=... -P check.cmake
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE ${WORK_DIR})
set(prefix ${WORK_DIR}/prefix)

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "failed: ${ARGN}\n${output}")
  endif()
  set(run_output "${output}" PARENT_SCOPE)
endfunction()

run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})

# find_package from an outside CMake project.
run(${CMAKE_COMMAND} -S ${CONSUMER_DIR} -B ${WORK_DIR}/consumer -G ${GENERATOR}
    -DCMAKE_PREFIX_PATH=${prefix} -DPACKAGES=${PACKAGES})
string(REPLACE "," ";" packages "${PACKAGES}")
run(${CMAKE_COMMAND} --build ${WORK_DIR}/consumer)
foreach(package ${packages})
  run(${WORK_DIR}/consumer/use_${package})
endforeach()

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

# Every installed library has a pkg-config file, and a C program is built
# and run with nothing but what pkg-config says for zvtrans.
set(ENV{PKG_CONFIG_PATH} ${prefix}/${LIBDIR}/pkgconfig)
string(REPLACE "," ";" installed "${INSTALLED}")
foreach(package ${installed})
  run(${PKG_CONFIG} --exists --print-errors ${package})
endforeach()
run(${PKG_CONFIG} --cflags --libs zvtrans)
string(STRIP "${run_output}" flags)
separate_arguments(flags UNIX_COMMAND "${flags}")
file(MAKE_DIRECTORY ${WORK_DIR}/c)
run(${C_COMPILER} -std=c99 -Wall -Wextra -Werror ${PKG_CONFIG_DIR}/use_zvtrans.c ${flags}
    -o ${WORK_DIR}/c/use_zvtrans)
run(${CMAKE_COMMAND} -E env LD_LIBRARY_PATH=${prefix}/${LIBDIR} ${WORK_DIR}/c/use_zvtrans ${WORK_DIR}/c)
