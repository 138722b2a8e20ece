# Builds a module project as an author does, from a copy of the kit (sdk/)
# alone, and requires the build to succeed and its output to match a
# pattern: what se_add_module tells an author while building.
#   -DPROJECT_SOURCE=<project folder> -DKIT=<sdk folder> -DLIBRARY=<file it must make>
#   -DEXPECT_OUTPUT=<regex the build's output must match>
execute_process(COMMAND mktemp -d OUTPUT_VARIABLE work OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
file(COPY ${KIT}/ DESTINATION ${work}/kit/sdk)
file(COPY ${PROJECT_SOURCE}/ DESTINATION ${work}/source)
execute_process(COMMAND ${CMAKE_COMMAND} -S ${work}/source -B ${work}/build -G Ninja -DCMAKE_BUILD_TYPE=Release
                        -DSE_KIT=${work}/kit/sdk -DCMAKE_TOOLCHAIN_FILE=${work}/kit/sdk/cmake/i686-w64-mingw32.cmake
                RESULT_VARIABLE configured OUTPUT_VARIABLE output ERROR_VARIABLE errors)
if(NOT configured EQUAL 0)
    file(REMOVE_RECURSE ${work})
    message(FATAL_ERROR "configuring the project failed:\n${output}${errors}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${work}/build RESULT_VARIABLE built OUTPUT_VARIABLE output
                ERROR_VARIABLE errors)
set(log "${output}${errors}")
set(made FALSE)
if(EXISTS ${work}/build/${LIBRARY})
    set(made TRUE)
endif()
file(REMOVE_RECURSE ${work})
message("${log}")
if(NOT built EQUAL 0 OR NOT made)
    message(FATAL_ERROR "the project did not build ${LIBRARY}")
endif()
if(NOT log MATCHES "${EXPECT_OUTPUT}")
    message(FATAL_ERROR "the build's output does not say: ${EXPECT_OUTPUT}")
endif()
