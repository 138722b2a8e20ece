# Runs `lumo_host check LIBRARY --json FILE` (unless -DRUN=OFF: the file comes
# from another test) and validates FILE against the schema in the
# repository, then requires each regular expression of EXPECT_FILE_CONTENT.
# -DHOST=... -DEMULATOR=... -DLIBRARY=path -DJSON=path -DSCHEMA=path -DPYTHON=path [-DEXPECT_FILE_CONTENT=regex;...]
if(NOT RUN STREQUAL "OFF")
    file(REMOVE ${JSON})
    execute_process(COMMAND ${EMULATOR} ${HOST} check ${LIBRARY} --json ${JSON} OUTPUT_QUIET ERROR_QUIET)
endif()
execute_process(COMMAND ${PYTHON} -c
    "import json, sys, jsonschema; jsonschema.validate(json.load(open(sys.argv[1])), json.load(open(sys.argv[2]))); print('valid')"
    ${JSON} ${SCHEMA} RESULT_VARIABLE valid OUTPUT_VARIABLE said ERROR_VARIABLE errors)
message("${said}${errors}")
if(NOT valid EQUAL 0)
    message(FATAL_ERROR "${JSON} does not follow ${SCHEMA}")
endif()
file(READ ${JSON} content)
foreach(expect IN LISTS EXPECT_FILE_CONTENT)
    if(NOT content MATCHES "${expect}")
        message(FATAL_ERROR "${JSON} does not match: ${expect}")
    endif()
endforeach()
