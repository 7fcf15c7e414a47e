# Cross compilation of the client for 64-bit Windows with Debian's mingw-w64
# toolchain (package g++-mingw-w64-x86-64-posix: the POSIX thread model, which
# std::thread and std::mutex need). Used by the windows preset; the result
# runs here under wine64 (scripts/wine-test).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(DISCOVERYD_CROSS_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${DISCOVERYD_CROSS_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${DISCOVERYD_CROSS_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${DISCOVERYD_CROSS_TRIPLE}-windres)
set(CMAKE_STRIP ${DISCOVERYD_CROSS_TRIPLE}-strip CACHE FILEPATH "strip for the target")

# Debian keeps the target's headers and libraries in /usr/x86_64-w64-mingw32.
set(CMAKE_FIND_ROOT_PATH /usr/${DISCOVERYD_CROSS_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Executables built for the target run here through wine.
set(CMAKE_CROSSCOMPILING_EMULATOR /usr/lib/wine/wine64 CACHE FILEPATH "runs target executables")
