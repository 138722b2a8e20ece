# Runs the command-line host and checks its exit code and output.
# -DHOST=... -DEMULATOR=... -DARGS=a;b;c -DEXPECT_EXIT=0|nonzero -DEXPECT_OUTPUT=regex
execute_process(COMMAND ${EMULATOR} ${HOST} ${ARGS}
    RESULT_VARIABLE exit_code OUTPUT_VARIABLE output ERROR_VARIABLE errors)
message("${output}${errors}")
if(EXPECT_EXIT STREQUAL "0" AND NOT exit_code EQUAL 0)
    message(FATAL_ERROR "exit code ${exit_code}, expected 0")
elseif(EXPECT_EXIT STREQUAL "nonzero" AND exit_code EQUAL 0)
    message(FATAL_ERROR "exit code 0, expected a failure")
endif()
if(NOT "${output}${errors}" MATCHES "${EXPECT_OUTPUT}")
    message(FATAL_ERROR "output does not match: ${EXPECT_OUTPUT}")
endif()
