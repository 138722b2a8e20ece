# A project from `lumo_host new` as an author starts one: written into an
# empty folder, then built from a copy of the kit (sdk/) alone, twice, and its
# own tests run (ctest: the check at level 3 with --strict), as
# example_standalone_test.cmake does for the examples; it must compile
# without a warning.
#   -DLANGUAGE=c++|c -DEDITOR=ON|OFF -DKIT=<sdk folder> -DEMULATOR=<wine-run> -DHOST=<lumo_host.exe>
#   -DSTANDALONE=<example_standalone_test.cmake>
execute_process(COMMAND mktemp -d OUTPUT_VARIABLE work OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
set(name fresh_module)
set(arguments new ${name} --language ${LANGUAGE})
if(EDITOR)
    list(APPEND arguments --editor)
endif()
execute_process(COMMAND ${EMULATOR} ${HOST} ${arguments} WORKING_DIRECTORY ${work}
                RESULT_VARIABLE code OUTPUT_VARIABLE output ERROR_VARIABLE errors)
message("lumo_host ${arguments}:\n${output}${errors}")
if(NOT code EQUAL 0)
    file(REMOVE_RECURSE ${work})
    message(FATAL_ERROR "lumo_host new failed (exit code ${code})")
endif()
if(NOT output MATCHES "edit first: ${name}/${name}\\.c(pp)?: ")
    file(REMOVE_RECURSE ${work})
    message(FATAL_ERROR "lumo_host new did not say what to edit first")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -DEXAMPLE=${work}/${name} -DKIT=${KIT} -DLIBRARY=${name}.sem
                        -DEMULATOR=${EMULATOR} -DHOST=${HOST} -P ${STANDALONE}
                RESULT_VARIABLE code OUTPUT_VARIABLE output ERROR_VARIABLE errors)
file(REMOVE_RECURSE ${work})
message("${output}${errors}")
if(NOT code EQUAL 0)
    message(FATAL_ERROR "the new project does not build from a copy of the kit, or does not pass its check")
endif()
if("${output}${errors}" MATCHES "${name}\\.cp?p?:[0-9]+:[0-9]+: warning:")
    message(FATAL_ERROR "the new project compiles with warnings")
endif()
