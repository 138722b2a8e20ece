# Run by se_add_module after each link: stops a library that links the MinGW
# POSIX thread library (winpthreads). std::thread, std::mutex,
# std::condition_variable, std::call_once and thread_local bring it in
# with the C++ runtime's exception machinery; in a library that a host loads
# and unloads it leaves a thread and an event behind on every unload, and a
# thread or an allocation that fails inside it aborts the host.
#     cmake -DLIBRARY=<file.sem> -DMAP=<its link map> -P SECheckLink.cmake
# Names what the module's own code asked for that pulled it in, deletes the
# library (so that the next build links again) and fails.
file(STRINGS "${MAP}" lines)
set(in_members FALSE)
set(member "")
set(members "")
foreach(line IN LISTS lines)
    if(line STREQUAL "Archive member included to satisfy reference by file (symbol)")
        set(in_members TRUE)
        continue()
    endif()
    if(NOT in_members)
        continue()
    endif()
    if(line MATCHES "^(Discarded input sections|Memory Configuration|Allocating common symbols)")
        break()
    endif()
    if(line MATCHES "^([^ ].*\\.a\\([^)]+\\))$")
        set(member "${CMAKE_MATCH_1}")
    elseif(member AND line MATCHES "^ +(.+) \\((.+)\\)$")
        # member pulled in by CMAKE_MATCH_1 for the symbol CMAKE_MATCH_2
        string(MD5 key "${member}")
        set(by_${key} "${CMAKE_MATCH_1}")
        set(for_${key} "${CMAKE_MATCH_2}")
        list(APPEND members "${member}")
        set(member "")
    endif()
endforeach()

set(causes "")
foreach(member IN LISTS members)
    if(NOT member MATCHES "libwinpthread|libpthread\\.a")
        continue()
    endif()
    # Back along the chain to the member that the module's own code needed.
    set(at "${member}")
    foreach(step RANGE 64)
        string(MD5 key "${at}")
        if(NOT DEFINED by_${key})
            break()
        endif()
        set(symbol "${for_${key}}")
        if(NOT by_${key} MATCHES "\\.a\\([^)]+\\)$")
            break()
        endif()
        set(at "${by_${key}}")
    endforeach()
    # In the words the author wrote, where the symbol is the compiler's.
    if(symbol STREQUAL "__emutls_get_address")
        set(symbol "thread_local (__emutls_get_address)")
    elseif(symbol MATCHES "^std::__throw_system_error")
        set(symbol "std::mutex, std::call_once or std::thread (${symbol})")
    endif()
    list(APPEND causes "${symbol}")
endforeach()

if(causes)
    list(REMOVE_DUPLICATES causes)
    list(JOIN causes ", " named)
    file(REMOVE "${LIBRARY}")
    get_filename_component(file "${LIBRARY}" NAME)
    # As it is (an error message would be wrapped), then the error.
    message(NOTICE
        "se_add_module: ${file} links the MinGW POSIX thread library (winpthreads), needed by: ${named}.\n"
        "std::thread, std::mutex, std::condition_variable, std::call_once and thread_local bring it in; in a "
        "library a host loads and unloads it leaves a thread and an event behind on every unload, and a "
        "thread or an allocation that fails inside it aborts the host. Use the kit's SEThread.h instead: "
        "SEThread (a thread: Start answers false when it cannot be made), SELock and SELockGuard (a lock), "
        "SECondition (wait and wake), SESignal (wake a worker from the audio thread) and SEThreadLocal (thread-local storage), all over Windows itself, "
        "and std::atomic for lock-free hand-over. The library was deleted.")
    message(FATAL_ERROR "se_add_module: ${file} not built: it links winpthreads")
endif()
