# Builds a module project as an author does, from a copy of the kit (sdk/)
# alone, and requires the build to succeed and its output to match a
# pattern (what se_add_module tells an author while building), or the built
# file to pass a check of its own.
#   -DPROJECT_SOURCE=<project folder> -DKIT=<sdk folder> -DLIBRARY=<file it must make>
#   [-DEXPECT_OUTPUT=<regex the build's output must match>]
#   [-DTOOLCHAIN=<toolchain file instead of the kit's>]
#   [-DCHECK_FILE=<command run with the built file as its last argument, which must succeed>]
execute_process(COMMAND mktemp -d OUTPUT_VARIABLE work OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
file(COPY ${KIT}/ DESTINATION ${work}/kit/sdk)
file(COPY ${PROJECT_SOURCE}/ DESTINATION ${work}/source)
if(NOT TOOLCHAIN)
    set(TOOLCHAIN ${work}/kit/sdk/cmake/i686-w64-mingw32.cmake)
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -S ${work}/source -B ${work}/build -G Ninja -DCMAKE_BUILD_TYPE=Release
                        -DSE_KIT=${work}/kit/sdk -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN}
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
set(checked 0)
if(made AND CHECK_FILE)
    execute_process(COMMAND ${CHECK_FILE} ${work}/build/${LIBRARY} RESULT_VARIABLE checked OUTPUT_VARIABLE output
                    ERROR_VARIABLE errors)
    string(APPEND log "${output}${errors}")
endif()
file(REMOVE_RECURSE ${work})
message("${log}")
if(NOT built EQUAL 0 OR NOT made)
    message(FATAL_ERROR "the project did not build ${LIBRARY}")
endif()
if(NOT checked EQUAL 0)
    message(FATAL_ERROR "${LIBRARY} does not pass: ${CHECK_FILE}")
endif()
if(EXPECT_OUTPUT AND NOT log MATCHES "${EXPECT_OUTPUT}")
    message(FATAL_ERROR "the build's output does not say: ${EXPECT_OUTPUT}")
endif()
