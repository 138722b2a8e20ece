# se_add_module: builds a module library (.sem) that a host can load into its
# own process, with every build fact that makes it safe there:
#
#   se_add_module(NAME gain
#                 SOURCES Gain.cpp
#                 VERSION 1.0.0
#                 [LANGUAGE C]                # plain C: the module's sources alone, no C++ frame
#                 [DEF gain.def]              # default: the two exports at ordinals 1 and 2
#                 [DESCRIPTION "text"]        # the version resource's FileDescription
#                 [PRODUCT "Name"]            # its ProductName (default: NAME)
#                 [IMAGE_BASE 0x10000000])    # default: one derived from NAME
#
# The library is NAME.sem in the current binary folder, and its link map
# NAME.map beside it (lumo_host check names the function of a crash from it).
# It holds the module's sources, the frame (SEModule_base, SEPin, SEGUI_base),
# the kit's allocation operators (SEAllocation.cpp) and what the C++ standard
# library needs without exceptions (SEStandardLibrary.cpp: its containers and
# strings then link without the exception machinery); with LANGUAGE C only
# the module's sources and the C headers se_types.h and SEModuleProperties.h.
# It is built so:
# - cdecl exports by plain name at fixed ordinals, from the .def file;
# - the runtime linked in statically: it imports only Windows' own DLLs;
# - no C++ exceptions and no run-time type information: nothing of the
#   runtime's exception machinery is linked in (it leaks a thread-local slot
#   and memory on every load, and overflows the stack when memory runs out);
# - SSE2 arithmetic, so that the module's own arithmetic depends on MXCSR
#   alone, never on the host's x87 settings (the static runtime's maths
#   functions run on the x87 unit all the same: call them, like all float
#   work, inside an SEFloatingPointScope);
# - no assumption of more than 4-byte stack alignment on entry: hosts built
#   with other compilers call in so;
# - optimised across units (LTO), unused sections dropped, symbols stripped;
# - reproducible: no time stamp in the PE header, no build folder in the
#   file and an image base from NAME (the linker's own choice follows the
#   output path), so two builds of the same sources in any two folders are
#   the same bytes;
# - a version resource with the version, the name and the description;
# - -Wall -Wextra for the module's sources (warnings, not errors);
# - without the MinGW POSIX thread library: std::thread, std::mutex,
#   std::condition_variable, thread_local and std::call_once link it in, and
#   it leaves a thread and an event in the host on every unload and aborts
#   the host when a thread cannot be made. A library that links it is
#   deleted and the build stops, naming the symbol and the object file that
#   pulled it in (SECheckLink.cmake); SEThread.h has a thread, a lock, a
#   condition and thread-local storage over Windows itself.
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
    if(CMAKE_CXX_COMPILER_LOADED)  # a project in plain C has no C++ standard to ask for
        target_compile_features(se_module_build_facts INTERFACE cxx_std_17)
    endif()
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
    cmake_parse_arguments(PARSE_ARGV 0 SE "" "NAME;DEF;VERSION;DESCRIPTION;PRODUCT;LANGUAGE;IMAGE_BASE" "SOURCES")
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

    if(NOT SE_LANGUAGE)
        set(SE_LANGUAGE CXX)
    endif()
    if(NOT SE_LANGUAGE MATCHES "^(C|CXX)$")
        message(FATAL_ERROR "se_add_module: LANGUAGE '${SE_LANGUAGE}' is neither C nor CXX")
    endif()
    # An image base of the module's own, from its name, in the range the
    # loader prefers for libraries (0x10000000 to 0x5FFF0000, 64 KiB steps):
    # the linker's automatic base is a hash of the output path.
    if(NOT SE_IMAGE_BASE)
        string(MD5 hash "${SE_NAME}")
        string(SUBSTRING "${hash}" 0 4 hash)
        math(EXPR SE_IMAGE_BASE "0x10000000 + (0x${hash} % 0x5000) * 0x10000" OUTPUT_FORMAT HEXADECIMAL)
    endif()

    set(frame)
    if(SE_LANGUAGE STREQUAL "CXX")
        set(frame ${kit}/SEModule_base.cpp ${kit}/SEPin.cpp ${kit}/SEGUI_base.cpp ${kit}/SEAllocation.cpp
                  ${kit}/SEStandardLibrary.cpp)
    endif()
    add_library(${SE_NAME} SHARED ${SE_SOURCES} ${frame} ${SE_DEF} ${rc})
    target_include_directories(${SE_NAME} PRIVATE ${kit})
    target_link_libraries(${SE_NAME} PRIVATE se_module_build_facts)
    if(SE_LANGUAGE STREQUAL "C")
        target_compile_features(${SE_NAME} PRIVATE c_std_11)
        set_target_properties(${SE_NAME} PROPERTIES LINKER_LANGUAGE C)
    endif()
    target_compile_options(${SE_NAME} PRIVATE "$<$<COMPILE_LANGUAGE:C,CXX>:-Wall;-Wextra>")
    # Sections per function at link time too: the code generated there (LTO)
    # then lands in the map one function at a time, with its size.
    set(map $<TARGET_FILE_DIR:${SE_NAME}>/${SE_NAME}.map)
    target_link_options(${SE_NAME} PRIVATE -ffunction-sections -fdata-sections -static -s
                                           -Wl,--gc-sections -Wl,--no-insert-timestamp
                                           -Wl,--image-base=${SE_IMAGE_BASE} -Wl,-Map=${map})
    set_target_properties(${SE_NAME} PROPERTIES PREFIX "" SUFFIX ".sem")
    add_custom_command(TARGET ${SE_NAME} POST_BUILD
        COMMAND ${CMAKE_COMMAND} -DLIBRARY=$<TARGET_FILE:${SE_NAME}> -DMAP=${map}
                -P ${kit}/cmake/SECheckLink.cmake
        VERBATIM)
endfunction()
