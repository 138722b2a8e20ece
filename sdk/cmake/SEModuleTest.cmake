# se_add_module_test: a module's checks and its sound held as CTest tests,
# run by lumo_host, the command-line host and checker for modules of this
# kit (lumo_host.exe, a 32-bit Windows program):
#
#   se_add_module_test(TARGET gain                 # a library made by se_add_module
#                      [NAME half]                 # the render's name (default: EXPECT's, without .wav)
#                      [MODULE 0]                  # the module rendered
#                      [INPUT in.wav ...]          # none: a module without stream inputs, rendered for DURATION
#                      [DURATION 4410 | 0.1s]      # samples or seconds (default: as long as the inputs)
#                      [SAMPLE_RATE 44100]         # a render without inputs (with inputs, theirs)
#                      [SET Name=Value ...]        # each sent at the first sample
#                      [AUTOMATION file.json]      # keyframes, as `lumo_host process --help` says
#                      [BLOCK_SIZE 64]
#                      [PER_CHANNEL]               # one object per group of channels
#                      [EXPECT expected.wav        # the stored reference: 32-bit float, as rendered
#                       [TOLERANCE dB]]            # the largest peak difference (default: none at all)
#                      [LEVEL 3])                  # the check's level
#
# It adds the tests
#   TARGET_check          lumo_host check TARGET.sem --level 3 --strict, once per library;
#   TARGET_render_NAME    with EXPECT: `lumo_host process` of the inputs (or a render for DURATION)
#                         into the build folder, compared with `lumo_host diff` to the reference;
# and the target se_write_references, which renders every reference anew
# into the source folder, from the modules as built:
#     cmake --build build --target se_write_references
# (listen to them, then commit them). Paths are relative to the calling
# CMakeLists.txt's folder. A render whose reference is missing fails, naming
# that target.
#
# Where lumo_host is: the cache variable SE_LUMO_HOST (the path of
# lumo_host.exe), or, in a project that builds it, the target named by
# SE_LUMO_HOST_TARGET. Where this is no Windows, it runs under
# CMAKE_CROSSCOMPILING_EMULATOR, or else under wine when it is found.
# Without lumo_host (or a way to run it) the function adds nothing and says
# so once.
#
# SEModule.cmake includes this file. Run as a script (cmake -P), it is the
# render test itself.

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
    # The render test: -DEMULATOR=... -DHOST=... -DRENDER=<process arguments> -DOUTPUT=<file>
    # -DEXPECT=<reference> -DTOLERANCE=<dB or ""> -DWRITE=<the target that writes references>
    if(NOT EXISTS "${EXPECT}")
        message(FATAL_ERROR "no reference ${EXPECT}: render it with `cmake --build <build folder> --target ${WRITE}`, "
                            "listen to it, and keep it with the sources")
    endif()
    file(REMOVE "${OUTPUT}")
    execute_process(COMMAND ${EMULATOR} ${HOST} process ${RENDER} --output ${OUTPUT} --quiet
                    RESULT_VARIABLE code OUTPUT_VARIABLE output ERROR_VARIABLE errors)
    if(NOT code EQUAL 0)
        message(FATAL_ERROR "the render failed (exit code ${code}):\n${output}${errors}")
    endif()
    set(tolerance)
    if(NOT "${TOLERANCE}" STREQUAL "")
        set(tolerance --tolerance ${TOLERANCE})
    endif()
    execute_process(COMMAND ${EMULATOR} ${HOST} diff ${OUTPUT} ${EXPECT} ${tolerance}
                    RESULT_VARIABLE code OUTPUT_VARIABLE output ERROR_VARIABLE errors)
    message("${output}${errors}")
    if(NOT code EQUAL 0)
        message(FATAL_ERROR "the render ${OUTPUT} differs from the reference ${EXPECT} (lumo_host diff, exit code "
                            "${code}); if the change is meant, render the references anew with `cmake --build "
                            "<build folder> --target ${WRITE}`")
    endif()
    return()
endif()

include_guard(GLOBAL)

# How lumo_host runs here, in `host` and `emulator`; false in `found` when it cannot.
function(_se_lumo_host found host emulator)
    if(SE_LUMO_HOST_TARGET)
        set(path "$<TARGET_FILE:${SE_LUMO_HOST_TARGET}>")
    elseif(SE_LUMO_HOST)
        set(path "${SE_LUMO_HOST}")
    else()
        set(${found} FALSE PARENT_SCOPE)
        return()
    endif()
    set(runner ${CMAKE_CROSSCOMPILING_EMULATOR})
    if(NOT runner AND NOT CMAKE_HOST_WIN32)
        find_program(SE_WINE wine)
        if(NOT SE_WINE)
            set(${found} FALSE PARENT_SCOPE)
            return()
        endif()
        set(runner ${SE_WINE})
    endif()
    set(${found} TRUE PARENT_SCOPE)
    set(${host} "${path}" PARENT_SCOPE)
    set(${emulator} "${runner}" PARENT_SCOPE)
endfunction()

set(SE_LUMO_HOST "" CACHE FILEPATH "lumo_host.exe, which se_add_module_test's tests run")

# A macro, so that testing is enabled in the caller's folder (enable_testing
# sets a variable of the folder's scope, which a function's would hide).
macro(se_add_module_test)
    enable_testing()
    _se_add_module_test(${ARGV})
endmacro()

function(_se_add_module_test)
    cmake_parse_arguments(PARSE_ARGV 0 SE "PER_CHANNEL"
                          "TARGET;NAME;MODULE;DURATION;SAMPLE_RATE;AUTOMATION;BLOCK_SIZE;EXPECT;TOLERANCE;LEVEL"
                          "INPUT;SET")
    if(SE_UNPARSED_ARGUMENTS)
        message(FATAL_ERROR "se_add_module_test: unknown arguments: ${SE_UNPARSED_ARGUMENTS}")
    endif()
    if(NOT SE_TARGET OR NOT TARGET ${SE_TARGET})
        message(FATAL_ERROR "se_add_module_test: TARGET '${SE_TARGET}' is no library made by se_add_module")
    endif()
    if(NOT SE_EXPECT AND (SE_INPUT OR SE_DURATION OR SE_SET OR SE_AUTOMATION OR SE_NAME OR DEFINED SE_TOLERANCE))
        message(FATAL_ERROR "se_add_module_test(${SE_TARGET}): a render needs EXPECT, the reference it is held to")
    endif()
    if(SE_EXPECT AND NOT SE_INPUT AND NOT SE_DURATION)
        message(FATAL_ERROR "se_add_module_test(${SE_TARGET}): a render needs INPUT files, or a DURATION for a "
                            "module without stream inputs")
    endif()
    _se_lumo_host(found host emulator)
    if(NOT found)
        get_property(told GLOBAL PROPERTY _SE_MODULE_TEST_TOLD)
        if(NOT told)
            message(STATUS "se_add_module_test: no tests: set SE_LUMO_HOST to lumo_host.exe (and, on Linux, have "
                           "wine or CMAKE_CROSSCOMPILING_EMULATOR)")
            set_property(GLOBAL PROPERTY _SE_MODULE_TEST_TOLD TRUE)
        endif()
        return()
    endif()
    set(library $<TARGET_FILE:${SE_TARGET}>)
    if(NOT SE_LEVEL)
        set(SE_LEVEL 3)
    endif()
    if(NOT TEST ${SE_TARGET}_check)
        add_test(NAME ${SE_TARGET}_check COMMAND ${emulator} ${host} check ${library} --level ${SE_LEVEL} --strict)
    endif()
    if(NOT SE_EXPECT)
        return()
    endif()

    get_filename_component(expect "${SE_EXPECT}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
    if(NOT SE_NAME)
        get_filename_component(SE_NAME "${expect}" NAME_WLE)
    endif()
    set(render ${library})
    foreach(input IN LISTS SE_INPUT)
        get_filename_component(input "${input}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
        list(APPEND render --input ${input})
    endforeach()
    foreach(setting IN LISTS SE_SET)
        list(APPEND render --set ${setting})
    endforeach()
    if(SE_AUTOMATION)
        get_filename_component(automation "${SE_AUTOMATION}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
        list(APPEND render --automation ${automation})
    endif()
    foreach(option MODULE DURATION SAMPLE_RATE BLOCK_SIZE)
        if(DEFINED SE_${option})
            string(TOLOWER "${option}" flag)
            string(REPLACE "_" "-" flag "${flag}")
            list(APPEND render --${flag} ${SE_${option}})
        endif()
    endforeach()
    if(SE_PER_CHANNEL)
        list(APPEND render --per-channel)
    endif()

    set(test ${SE_TARGET}_render_${SE_NAME})
    if(TEST ${test})
        message(FATAL_ERROR "se_add_module_test(${SE_TARGET}): a render named '${SE_NAME}' exists already (NAME)")
    endif()
    add_test(NAME ${test} COMMAND ${CMAKE_COMMAND} "-DEMULATOR=${emulator}" "-DHOST=${host}" "-DRENDER=${render}"
                                  -DOUTPUT=${CMAKE_CURRENT_BINARY_DIR}/${test}.wav -DEXPECT=${expect}
                                  "-DTOLERANCE=${SE_TOLERANCE}" -DWRITE=se_write_references
                                  -P ${CMAKE_CURRENT_FUNCTION_LIST_FILE})
    if(NOT TARGET se_write_references)
        add_custom_target(se_write_references)
    endif()
    add_custom_target(${test}_reference
        COMMAND ${emulator} ${host} process ${render} --output ${expect} --overwrite --quiet
        COMMENT "Rendering ${expect}"
        VERBATIM)
    add_dependencies(${test}_reference ${SE_TARGET})
    if(SE_LUMO_HOST_TARGET)
        add_dependencies(${test}_reference ${SE_LUMO_HOST_TARGET})
    endif()
    add_dependencies(se_write_references ${test}_reference)
endfunction()
