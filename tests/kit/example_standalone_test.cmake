# Builds an example module as an author would: a project of its own, outside
# the repository's tree, from a copy of the kit (sdk/) alone; twice, from two
# folders at different places, which must give the same bytes; then runs its
# own tests as an author's CI does (`ctest` in its build: the check at the
# strictest level and the renders against its references, which its
# se_add_module_test calls hold).
#   -DEXAMPLE=<example folder> -DKIT=<sdk folder> -DLIBRARY=<file it must make>
#   -DEMULATOR=<wine-run> -DHOST=<lumo_host.exe>
# Or, with -DEXPECT_REFUSAL=<regex>: the build must fail with that message,
# and leave no library behind.
execute_process(COMMAND mktemp -d OUTPUT_VARIABLE WORK OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
file(COPY ${KIT}/ DESTINATION ${WORK}/kit/sdk)
set(kit ${WORK}/kit/sdk)

# Configures and builds the copy of the example in `folder`; answers the
# build's output in `log` and its exit code in `code`.
function(build_copy folder code log)
    file(COPY ${EXAMPLE}/ DESTINATION ${folder}/source)
    execute_process(COMMAND ${CMAKE_COMMAND} -S ${folder}/source -B ${folder}/build -G Ninja
                            -DCMAKE_BUILD_TYPE=Release -DSE_KIT=${kit}
                            -DCMAKE_TOOLCHAIN_FILE=${kit}/cmake/i686-w64-mingw32.cmake
                            -DSE_LUMO_HOST=${HOST} -DCMAKE_CROSSCOMPILING_EMULATOR=${EMULATOR}
                    RESULT_VARIABLE configured OUTPUT_VARIABLE output ERROR_VARIABLE errors)
    if(NOT configured EQUAL 0)
        message("${output}${errors}")
        file(REMOVE_RECURSE ${WORK})
        message(FATAL_ERROR "configuring the example on its own failed")
    endif()
    execute_process(COMMAND ${CMAKE_COMMAND} --build ${folder}/build RESULT_VARIABLE built OUTPUT_VARIABLE output
                    ERROR_VARIABLE errors)
    set(${code} ${built} PARENT_SCOPE)
    set(${log} "${output}${errors}" PARENT_SCOPE)
endfunction()

if(EXPECT_REFUSAL)
    build_copy(${WORK}/one built log)
    message("${log}")
    set(left_behind FALSE)
    if(EXISTS ${WORK}/one/build/${LIBRARY})
        set(left_behind TRUE)
    endif()
    file(REMOVE_RECURSE ${WORK})
    if(built EQUAL 0)
        message(FATAL_ERROR "the build was not stopped")
    endif()
    if(NOT log MATCHES "${EXPECT_REFUSAL}")
        message(FATAL_ERROR "the build stopped without the message: ${EXPECT_REFUSAL}")
    endif()
    if(left_behind)
        message(FATAL_ERROR "the stopped build left ${LIBRARY} behind")
    endif()
    return()
endif()

build_copy(${WORK}/one built log)
message("${log}")
if(NOT built EQUAL 0)
    file(REMOVE_RECURSE ${WORK})
    message(FATAL_ERROR "building the example on its own failed")
endif()
set(library ${WORK}/one/build/${LIBRARY})
if(NOT EXISTS ${library})
    file(REMOVE_RECURSE ${WORK})
    message(FATAL_ERROR "the example's own build made no ${LIBRARY}")
endif()
string(REGEX REPLACE "\\.sem$" ".map" map ${library})
if(NOT EXISTS ${map})
    file(REMOVE_RECURSE ${WORK})
    message(FATAL_ERROR "no link map beside ${LIBRARY}")
endif()
if(log MATCHES "warning:")
    message(WARNING "the example compiles with warnings")
endif()
file(READ ${WORK}/one/build/CMakeCache.txt cache)
foreach(package GTest CLI nlohmann fast_float)
    if(cache MATCHES "${package}")
        file(REMOVE_RECURSE ${WORK})
        message(FATAL_ERROR "the example's own build looked for ${package}")
    endif()
endforeach()

# The same sources from a folder of another name and depth: the same bytes.
build_copy(${WORK}/another/place/deeper built log)
file(SHA256 ${library} first)
set(second_library ${WORK}/another/place/deeper/build/${LIBRARY})
if(NOT built EQUAL 0 OR NOT EXISTS ${second_library})
    message("${log}")
    file(REMOVE_RECURSE ${WORK})
    message(FATAL_ERROR "the second build of the example failed")
endif()
file(SHA256 ${second_library} second)
if(NOT first STREQUAL second)
    file(REMOVE_RECURSE ${WORK})
    message(FATAL_ERROR "two builds of ${LIBRARY} in two folders differ")
endif()

# The author's CI: the tests the example's se_add_module_test calls add.
execute_process(COMMAND ${CMAKE_CTEST_COMMAND} --test-dir ${WORK}/one/build --output-on-failure
                RESULT_VARIABLE tested OUTPUT_VARIABLE output ERROR_VARIABLE errors)
file(SIZE ${library} size)
file(REMOVE_RECURSE ${WORK})
message("${output}${errors}")
string(REGEX REPLACE "\\.sem$" "" name ${LIBRARY})
string(REGEX MATCH "[0-9]+% tests passed[^\r\n]*" summary "${output}")
if(NOT tested EQUAL 0 OR NOT output MATCHES "${name}_check \\.+ +Passed")
    message(FATAL_ERROR "${LIBRARY}: its own tests (lumo_host check --level 3 --strict and its renders) do not pass "
                        "(ctest's exit code ${tested})")
endif()
message("${LIBRARY}: ${size} bytes, built from a copy of the kit alone, the same bytes in two folders; its own "
        "tests: ${summary}")
