# The kit as an author meets it, beyond the frame's own units: the C++ the
# kit supports (one module per row group of sdk/README.md's table, in
# cpp/), overruns of its allocations under a page heap, the reports of the
# standard library's failed requests, and what se_add_module does to every
# module it builds (warnings, the static runtime, image bases, the link
# check); and tests of faults that no other test held. Included at the end of
# the top CMakeLists.txt, after every target it adds to or runs.

# On both targets: the reading's halfway decision (tests/sequencer/).
target_sources(sequencer_tests PRIVATE ${CMAKE_SOURCE_DIR}/tests/sequencer/reading_sticky_digit_tests.cpp)

if(NOT WIN32)
    return()
endif()

# The table's modules, built here as an author builds them (and beside the
# tests, for the reload test), and each from a copy of the kit alone.
set(kit_cpp_modules delay rate_label wavetable median)
foreach(module IN LISTS kit_cpp_modules)
    add_subdirectory(${CMAKE_CURRENT_LIST_DIR}/cpp/${module} ${CMAKE_BINARY_DIR}/kit_cpp/${module})
    set_target_properties(${module} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
    add_test(NAME kit_cpp_${module}_builds_on_its_own_and_passes_the_check COMMAND ${CMAKE_COMMAND}
        -DEXAMPLE=${CMAKE_CURRENT_LIST_DIR}/cpp/${module} -DKIT=${CMAKE_SOURCE_DIR}/sdk -DLIBRARY=${module}.sem
        -DEMULATOR=${CMAKE_CROSSCOMPILING_EMULATOR} -DHOST=$<TARGET_FILE:lumo_host>
        -P ${CMAKE_SOURCE_DIR}/tests/tools/example_standalone_test.cmake)
endforeach()
target_sources(library_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/kit_library_tests.cpp)
add_dependencies(library_tests ${kit_cpp_modules})

# The delay line written one sample past its end, for the checker's page
# heap to find in the block that writes (tests/tools/check_fixtures.txt).
se_add_module(NAME fixture_delay_one_past SOURCES ${CMAKE_CURRENT_LIST_DIR}/cpp/delay/Delay.cpp
              VERSION ${PROJECT_VERSION})
target_compile_definitions(fixture_delay_one_past PRIVATE DELAY_WRITES_ONE_PAST)
add_dependencies(lumo_host fixture_delay_one_past)

# A write one byte past every kind of block the kit's operator new hands out,
# each caught where it happens on the page heap.
se_add_module(NAME fixture_new_one_past SOURCES ${CMAKE_CURRENT_LIST_DIR}/modules/new_one_past.cpp
              VERSION ${PROJECT_VERSION})
target_sources(hostlib_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/kit_page_heap_tests.cpp)
add_dependencies(hostlib_tests fixture_new_one_past)

# The standard library's helpers beside the kit's allocation operators.
target_sources(allocation_tests PRIVATE ${CMAKE_SOURCE_DIR}/sdk/SEStandardLibrary.cpp
                                        ${CMAKE_SOURCE_DIR}/tests/frame/standard_library_tests.cpp)

# Every file se_add_module made here imports only Windows' own DLLs and has an
# image base of its own.
set(kit_built_modules qk_lumo gain organ scope_maths fixture_crash_in_function fixture_delay_one_past
                      fixture_new_one_past ${kit_cpp_modules})
set(kit_built_files)
foreach(module IN LISTS kit_built_modules)
    list(APPEND kit_built_files $<TARGET_FILE:${module}>)
endforeach()
add_test(NAME se_add_module_links_the_runtime_statically_at_an_image_base_of_each_modules_own
         COMMAND ${DEBIAN_PYTHON3} ${CMAKE_CURRENT_LIST_DIR}/module_files_test.py ${kit_built_files})
# The same of a module built with a toolchain file that asks nothing of the
# linker (the kit's own asks for a static link too): the static runtime is
# se_add_module's doing, whatever the author's toolchain.
add_test(NAME se_add_module_links_the_runtime_statically_with_any_toolchain COMMAND ${CMAKE_COMMAND}
    -DPROJECT_SOURCE=${CMAKE_CURRENT_LIST_DIR}/cpp/rate_label -DKIT=${CMAKE_SOURCE_DIR}/sdk -DLIBRARY=rate_label.sem
    -DTOOLCHAIN=${CMAKE_CURRENT_LIST_DIR}/toolchains/compilers-only.cmake
    "-DCHECK_FILE=${DEBIAN_PYTHON3};${CMAKE_CURRENT_LIST_DIR}/module_files_test.py"
    -P ${CMAKE_CURRENT_LIST_DIR}/kit_build_test.cmake)

# What se_add_module tells an author while building: the compiler's warnings
# on the module's sources, and a build stopped for the thread library linked
# under its own name, naming the routine and the object file.
add_test(NAME se_add_module_shows_the_warnings_of_the_modules_sources COMMAND ${CMAKE_COMMAND}
    -DPROJECT_SOURCE=${CMAKE_CURRENT_LIST_DIR}/modules/warned_module -DKIT=${CMAKE_SOURCE_DIR}/sdk
    -DLIBRARY=warned_module.sem
    "-DEXPECT_OUTPUT=Warned.cpp[^\n]*warning: unused variable [^ ]*never_read[^ ]* \\[-Wunused-variable\\].*Warned.cpp[^\n]*warning: unused parameter [^ ]*ignored_parameter[^ ]* \\[-Wunused-parameter\\]"
    -P ${CMAKE_CURRENT_LIST_DIR}/kit_build_test.cmake)
add_test(NAME se_add_module_stops_a_build_with_winpthread_linked_by_name COMMAND ${CMAKE_COMMAND}
    -DEXAMPLE=${CMAKE_CURRENT_LIST_DIR}/modules/winpthread_module -DKIT=${CMAKE_SOURCE_DIR}/sdk
    -DLIBRARY=winpthread_module.sem
    "-DEXPECT_REFUSAL=winpthread_module.sem links the MinGW POSIX thread library .winpthreads., needed by: pthread_mutex_lock in WinPthread.c.obj[;.].*Use the kit's SEThread.h instead"
    -P ${CMAKE_SOURCE_DIR}/tests/tools/example_standalone_test.cmake)
