# Builds an example module as a project of its own, outside the repository's
# tree, with the module kit as its only dependency, as an author would.
# -DEXAMPLE=<example folder> -DKIT=<sdk folder> -DLIBRARY=<file it must make>
execute_process(COMMAND mktemp -d OUTPUT_VARIABLE WORK OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
file(COPY ${EXAMPLE}/ DESTINATION ${WORK}/source)
execute_process(COMMAND ${CMAKE_COMMAND} -S ${WORK}/source -B ${WORK}/build -G Ninja -DCMAKE_BUILD_TYPE=Release
                        -DSE_KIT=${KIT} -DCMAKE_TOOLCHAIN_FILE=${KIT}/cmake/i686-w64-mingw32.cmake
                RESULT_VARIABLE configured OUTPUT_VARIABLE output ERROR_VARIABLE errors)
message("${output}${errors}")
if(NOT configured EQUAL 0)
    message(FATAL_ERROR "configuring the example on its own failed")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${WORK}/build RESULT_VARIABLE built OUTPUT_VARIABLE output
                ERROR_VARIABLE errors)
message("${output}${errors}")
if(NOT built EQUAL 0)
    message(FATAL_ERROR "building the example on its own failed")
endif()
if(NOT EXISTS ${WORK}/build/${LIBRARY})
    message(FATAL_ERROR "the example's own build made no ${LIBRARY}")
endif()
file(READ ${WORK}/build/CMakeCache.txt cache)
foreach(package GTest CLI nlohmann fast_float)
    if(cache MATCHES "${package}")
        message(FATAL_ERROR "the example's own build looked for ${package}")
    endif()
endforeach()
file(SIZE ${WORK}/build/${LIBRARY} size)
message("${LIBRARY}: ${size} bytes, built outside the repository with the kit alone")
file(REMOVE_RECURSE ${WORK})
