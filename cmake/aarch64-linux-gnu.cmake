# Cross compilation for 64-bit ARM Linux devices with Debian's cross toolchain
# (package g++-aarch64-linux-gnu). Used by the arm64 preset; the result runs
# here under qemu-aarch64.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(DISCOVERYD_CROSS_TRIPLE aarch64-linux-gnu)
set(CMAKE_C_COMPILER ${DISCOVERYD_CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${DISCOVERYD_CROSS_TRIPLE}-g++)
set(CMAKE_STRIP ${DISCOVERYD_CROSS_TRIPLE}-strip CACHE FILEPATH "strip for the target")

# Debian keeps the target's headers and libraries in /usr/aarch64-linux-gnu.
set(CMAKE_FIND_ROOT_PATH /usr/${DISCOVERYD_CROSS_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Executables built for the target run here through user-mode emulation.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64 CACHE FILEPATH "runs target executables")
