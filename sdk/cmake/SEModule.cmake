# se_add_module: builds a module library (.sem) that a host can load into its
# own process, with every build fact that makes it safe there:
#
#   se_add_module(NAME gain
#                 SOURCES Gain.cpp
#                 VERSION 1.0.0
#                 [DEF gain.def]              # default: the two exports at ordinals 1 and 2
#                 [DESCRIPTION "text"]        # the version resource's FileDescription
#                 [PRODUCT "Name"])           # its ProductName (default: NAME)
#
# The library is NAME.sem in the current binary folder. It holds the module's
# sources, the frame (SEModule_base, SEPin, SEGUI_base) and the kit's
# allocation operators, and is built so:
# - cdecl exports by plain name at fixed ordinals, from the .def file;
# - the runtime linked in statically: it imports only Windows' own DLLs;
# - no C++ exceptions and no run-time type information: nothing of the
#   runtime's exception machinery is linked in (it leaks a thread-local slot
#   and memory on every load, and overflows the stack when memory runs out);
# - SSE2 arithmetic, so that results depend on MXCSR alone, which
#   SEFloatingPointScope controls, never on the host's x87 settings;
# - no assumption of more than 4-byte stack alignment on entry: hosts built
#   with other compilers call in so;
# - optimised across units (LTO), unused sections dropped, symbols stripped;
# - reproducible: no time stamp in the PE header and no build folder in the
#   file, so two builds of the same sources are the same bytes;
# - a version resource with the version, the name and the description.
#
# Include this file from a project configured for 32-bit Windows (the
# toolchain file beside it cross-compiles with mingw-w64 from Linux).
include_guard(GLOBAL)

get_filename_component(_se_kit_dir "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
set_property(GLOBAL PROPERTY SE_KIT_DIR "${_se_kit_dir}")

# se_module_build_facts: how a module's code is compiled and linked, as an
# INTERFACE target. se_add_module builds every module with it; link it to
# tests of a module's code (and to a library of that code) too, so that they
# run the code as it ships. A sanitizer build adds only its own flags.
if(NOT TARGET se_module_build_facts)
    add_library(se_module_build_facts INTERFACE)
    target_compile_features(se_module_build_facts INTERFACE cxx_std_17)
    set(_se_code_options -O3 -flto -msse2 -mfpmath=sse -mincoming-stack-boundary=2 -ffunction-sections
                         -fdata-sections -fno-asynchronous-unwind-tables
                         -ffile-prefix-map=${CMAKE_SOURCE_DIR}=. -ffile-prefix-map=${CMAKE_BINARY_DIR}=.
                         -ffile-prefix-map=${_se_kit_dir}=sdk)
    target_compile_options(se_module_build_facts INTERFACE "$<$<COMPILE_LANGUAGE:C,CXX>:${_se_code_options}>"
                                                           "$<$<COMPILE_LANGUAGE:CXX>:-fno-exceptions;-fno-rtti>")
    target_link_options(se_module_build_facts INTERFACE -O3 -flto -msse2 -mfpmath=sse -mincoming-stack-boundary=2)
endif()

# The rest builds libraries for 32-bit Windows only; the facts above also
# serve a native 32-bit build of tests.
if(NOT WIN32 OR NOT CMAKE_SIZEOF_VOID_P EQUAL 4)
    if(NOT SE_BUILD_FACTS_ONLY)
        message(FATAL_ERROR "se_add_module builds 32-bit Windows libraries: configure with a 32-bit Windows "
                            "compiler (for mingw-w64 on Linux: -DCMAKE_TOOLCHAIN_FILE=<kit>/cmake/i686-w64-mingw32.cmake)")
    endif()
    return()
endif()
enable_language(RC)

function(se_add_module)
    cmake_parse_arguments(PARSE_ARGV 0 SE "" "NAME;DEF;VERSION;DESCRIPTION;PRODUCT" "SOURCES")
    if(NOT SE_NAME OR NOT SE_SOURCES OR NOT SE_VERSION)
        message(FATAL_ERROR "se_add_module: NAME, SOURCES and VERSION are required")
    endif()
    if(NOT SE_VERSION MATCHES "^([0-9]+)\\.([0-9]+)\\.([0-9]+)$")
        message(FATAL_ERROR "se_add_module: VERSION '${SE_VERSION}' is not MAJOR.MINOR.PATCH")
    endif()
    set(SE_VERSION_MAJOR ${CMAKE_MATCH_1})
    set(SE_VERSION_MINOR ${CMAKE_MATCH_2})
    set(SE_VERSION_PATCH ${CMAKE_MATCH_3})
    if(NOT SE_PRODUCT)
        set(SE_PRODUCT ${SE_NAME})
    endif()
    if(NOT SE_DESCRIPTION)
        set(SE_DESCRIPTION "${SE_PRODUCT}: a plug-in module")
    endif()
    get_property(kit GLOBAL PROPERTY SE_KIT_DIR)

    set(rc ${CMAKE_CURRENT_BINARY_DIR}/${SE_NAME}.rc)
    configure_file(${kit}/cmake/module.rc.in ${rc} @ONLY)
    if(NOT SE_DEF)
        set(SE_DEF ${CMAKE_CURRENT_BINARY_DIR}/${SE_NAME}.def)
        configure_file(${kit}/cmake/module.def.in ${SE_DEF} @ONLY)
    endif()

    add_library(${SE_NAME} SHARED ${SE_SOURCES} ${kit}/SEModule_base.cpp ${kit}/SEPin.cpp ${kit}/SEGUI_base.cpp
                ${kit}/SEAllocation.cpp ${SE_DEF} ${rc})
    target_include_directories(${SE_NAME} PRIVATE ${kit})
    target_link_libraries(${SE_NAME} PRIVATE se_module_build_facts)
    target_link_options(${SE_NAME} PRIVATE -static -s -Wl,--gc-sections -Wl,--no-insert-timestamp)
    set_target_properties(${SE_NAME} PROPERTIES PREFIX "" SUFFIX ".sem")
endfunction()
