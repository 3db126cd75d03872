# cmake -DBUILD_DIR=... -DSOURCE_DIR=... -DWORK_DIR=... -DGENERATOR=... -P build_against_install.cmake
# Installs the build into a scratch prefix, configures examples/ledger on its
# own against it, builds zvledger there and runs its demo.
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
# Unoptimised: what this shows is that the example builds and links against
# the installed headers and targets alone, and works; it takes a third of
# the time of an optimised build.
run(${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${WORK_DIR}/build -G ${GENERATOR} -DCMAKE_PREFIX_PATH=${prefix}
    -DCMAKE_BUILD_TYPE=)
run(${CMAKE_COMMAND} --build ${WORK_DIR}/build)
run(${WORK_DIR}/build/zvledger demo ${WORK_DIR}/demo --orders 300)
if(NOT run_output MATCHES "Verdict: PASS")
  message(FATAL_ERROR "the demo built against the install did not pass:\n${run_output}")
endif()
