# Installs the build into a fresh prefix, builds examples/api as a project of its own against the
# installed package (find_package(gpdual)) and runs it: it must solve the example GP to 60.
#   cmake -DBUILD=<build dir> -DSOURCE=<source dir> -DWORK=<scratch dir> -P install_example.cmake
file(REMOVE_RECURSE ${WORK})
function(step what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${what} failed (${status}):\n${out}\n${err}")
  endif()
  set(step_output "${out}" PARENT_SCOPE)
endfunction()
step("install" ${CMAKE_COMMAND} --install ${BUILD} --prefix ${WORK}/prefix)
step("configure the example" ${CMAKE_COMMAND} -S ${SOURCE}/examples/api -B ${WORK}/build
     -DCMAKE_PREFIX_PATH=${WORK}/prefix -DCMAKE_BUILD_TYPE=Release)
step("build the example" ${CMAKE_COMMAND} --build ${WORK}/build)
step("run the example" ${WORK}/build/solve_demo)
foreach(line "optimal after [0-9]+ iterations: 60\n" "t1 = 2\n" "t2 = 1\n" "t3 = 0.5\n"
             "sensitivity of the constraint: 0.666666666")
  if(NOT step_output MATCHES "${line}")
    message(FATAL_ERROR "the example's output lacks '${line}':\n${step_output}")
  endif()
endforeach()
