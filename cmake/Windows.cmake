# The client's side for 64-bit Windows (the windows preset, cross-built with
# cmake/x86_64-w64-mingw32.cmake). Everything is linked statically, so each
# executable is one file that imports only the system's own DLLs
# (scripts/wine-test checks that with objdump).

add_link_options(-static)
# No link time in the PE header, so that one commit always links to the same
# bytes (the release zip is reproducible, scripts/release).
add_link_options(-Wl,--no-insert-timestamp)

# The system libraries: Winsock 2 and the IP helper (interfaces and their
# addresses).
set(DISCOVERYD_WINDOWS_LIBRARIES ws2_32 iphlpapi)

# What wine64 does of the calls the client needs, tried one at a time
# (scripts/wine-test runs it in a network namespace).
add_executable(adapter_probe ${PROJECT_SOURCE_DIR}/tests/wine/adapter_probe.cpp)
target_link_libraries(adapter_probe PRIVATE ${DISCOVERYD_WINDOWS_LIBRARIES})

# The system headers without their min and max macros and rarely used parts;
# Windows 10 and later.
add_compile_definitions(NOMINMAX WIN32_LEAN_AND_MEAN _WIN32_WINNT=0x0A00)

# The client's portable layers and the Windows side of the platform layer
# (src/platform/*_windows.cpp): the same headers as on Linux, other .cpp files
# where the system is asked.
file(GLOB DISCOVER_WINDOWS_PLATFORM CONFIGURE_DEPENDS
     ${PROJECT_SOURCE_DIR}/src/platform/*_windows.cpp)
add_library(discovery_core STATIC
            ${DISCOVER_WINDOWS_PLATFORM}
            ${PROJECT_SOURCE_DIR}/src/platform/atomic_file.cpp
            ${PROJECT_SOURCE_DIR}/src/platform/flags.cpp
            ${PROJECT_SOURCE_DIR}/src/platform/port_holder_text.cpp
            ${PROJECT_SOURCE_DIR}/src/platform/socket_address.cpp
            ${PROJECT_SOURCE_DIR}/src/protocol/discovery.cpp
            ${PROJECT_SOURCE_DIR}/src/text/decimal.cpp
            ${PROJECT_SOURCE_DIR}/src/text/escape.cpp
            ${PROJECT_SOURCE_DIR}/src/text/json_writer.cpp
            ${PROJECT_SOURCE_DIR}/src/text/printable_table.cpp
            ${PROJECT_SOURCE_DIR}/src/text/utf8.cpp
            ${PROJECT_SOURCE_DIR}/src/convert/parse_int.cpp
            ${PROJECT_SOURCE_DIR}/src/convert/to_int64.cpp)
target_include_directories(discovery_core PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(discovery_core PUBLIC ${DISCOVERYD_WINDOWS_LIBRARIES})

# discover.exe: the client as on Linux (src/discover/CMakeLists.txt), without
# the manual page and the package.
set(DISCOVERYD_WINDOWS ON)
add_subdirectory(src/discover)
