# Runs the command-line host and checks its exit code and output, and
# optionally a file it writes.
# -DHOST=... -DEMULATOR=... -DARGS=a;b;c -DEXPECT_EXIT=0|1|2|nonzero -DEXPECT_OUTPUT=regex
# [-DEXPECT_FILE=path -DEXPECT_FILE_CONTENT=regex]
if(EXPECT_FILE)
    file(REMOVE ${EXPECT_FILE})
endif()
execute_process(COMMAND ${EMULATOR} ${HOST} ${ARGS}
    RESULT_VARIABLE exit_code OUTPUT_VARIABLE output ERROR_VARIABLE errors)
message("${output}${errors}")
if(EXPECT_EXIT STREQUAL "nonzero")
    if(exit_code EQUAL 0)
        message(FATAL_ERROR "exit code 0, expected a failure")
    endif()
elseif(NOT exit_code EQUAL EXPECT_EXIT)
    message(FATAL_ERROR "exit code ${exit_code}, expected ${EXPECT_EXIT}")
endif()
if(NOT "${output}${errors}" MATCHES "${EXPECT_OUTPUT}")
    message(FATAL_ERROR "output does not match: ${EXPECT_OUTPUT}")
endif()
if(EXPECT_FILE)
    file(READ ${EXPECT_FILE} content)
    if(NOT content MATCHES "${EXPECT_FILE_CONTENT}")
        message(FATAL_ERROR "${EXPECT_FILE} does not match: ${EXPECT_FILE_CONTENT}")
    endif()
endif()
