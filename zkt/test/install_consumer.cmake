# cmake -P script: install, configure a consumer against the prefix, build it, run it.
# EXECUTABLE names the consumer's program (zkt_consumer unless given); with EXPECTED_OUTPUT,
# its standard output must equal that file once the 64 hexadecimal digits of a problem
# identity are written as "<64 hexadecimal digits>".
file(REMOVE_RECURSE ${WORK_DIR})
set(prefix ${WORK_DIR}/prefix)

function(run_step)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "step failed (${status}): ${ARGN}\n${out}\n${err}")
  endif()
  set(out "${out}" PARENT_SCOPE)
endfunction()

run_step(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})
run_step(${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${WORK_DIR}/build -G Ninja
  -DCMAKE_BUILD_TYPE=${BUILD_TYPE} -DCMAKE_PREFIX_PATH=${prefix} "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}")
run_step(${CMAKE_COMMAND} --build ${WORK_DIR}/build)
if(NOT EXECUTABLE)
  set(EXECUTABLE zkt_consumer)
endif()
run_step(${WORK_DIR}/build/${EXECUTABLE})
if(EXPECTED_OUTPUT)
  string(REGEX REPLACE "(zkt\\.problem\\.v1\\.sha256:)[0-9a-f]+" "\\1<64 hexadecimal digits>" seen "${out}")
  string(REGEX MATCH "zkt\\.problem\\.v1\\.sha256:[0-9a-f]+" identity "${out}")
  string(LENGTH "${identity}" identity_length)
  file(READ ${EXPECTED_OUTPUT} expected)
  if(NOT seen STREQUAL expected OR (identity AND NOT identity_length EQUAL 86))
    message(FATAL_ERROR "${EXECUTABLE} wrote:\n${out}\nexpected (${EXPECTED_OUTPUT}):\n${expected}")
  endif()
endif()
message(STATUS "consumer built and ran against ${prefix}")
