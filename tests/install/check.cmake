# cmake -DBUILD_DIR=... -DWORK_DIR=... -DCONSUMER_DIR=... -DPACKAGES=a,b -DGENERATOR=... -P check.cmake
file(REMOVE_RECURSE ${WORK_DIR})
set(prefix ${WORK_DIR}/prefix)

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "failed: ${ARGN}\n${output}")
  endif()
endfunction()

run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})
run(${CMAKE_COMMAND} -S ${CONSUMER_DIR} -B ${WORK_DIR}/consumer -G ${GENERATOR}
    -DCMAKE_PREFIX_PATH=${prefix} -DPACKAGES=${PACKAGES})
string(REPLACE "," ";" packages "${PACKAGES}")
run(${CMAKE_COMMAND} --build ${WORK_DIR}/consumer)
foreach(package ${packages})
  run(${WORK_DIR}/consumer/use_${package})
endforeach()
