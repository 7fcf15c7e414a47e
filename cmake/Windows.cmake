# The client's side for 64-bit Windows (the windows preset, cross-built with
# cmake/x86_64-w64-mingw32.cmake). Everything is linked statically, so each
# executable is one file that imports only the system's own DLLs
# (scripts/wine-test checks that with objdump).

add_link_options(-static)

# The system libraries: Winsock 2 and the IP helper (interfaces and their
# addresses).
set(DISCOVERYD_WINDOWS_LIBRARIES ws2_32 iphlpapi)

# What wine64 does of the calls the client needs, tried one at a time
# (scripts/wine-test runs it in a network namespace).
add_executable(adapter_probe ${PROJECT_SOURCE_DIR}/tests/wine/adapter_probe.cpp)
target_link_libraries(adapter_probe PRIVATE ${DISCOVERYD_WINDOWS_LIBRARIES})
