# Cross build for 32-bit Windows with Debian's mingw-w64 (posix thread variant,
# which GoogleTest needs): the module kit's toolchain, with the tests run under
# the project's 32-bit Wine prefix.
include(${CMAKE_CURRENT_LIST_DIR}/../sdk/cmake/i686-w64-mingw32.cmake)

set(CMAKE_CROSSCOMPILING_EMULATOR "${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run")
