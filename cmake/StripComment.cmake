# Run by cpack (CPACK_PRE_BUILD_SCRIPTS) on the staged package: the packaged
# static executables are linked stripped (-s), and the compiler's
# identification in .comment goes as well, as Debian's own strip step does.
file(GLOB DISCOVERYD_STAGED_EXECUTABLES "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/usr/bin/*")
if(NOT DISCOVERYD_STAGED_EXECUTABLES)
  message(FATAL_ERROR "no executables staged in ${CPACK_TEMPORARY_INSTALL_DIRECTORY}/usr/bin")
endif()
foreach(executable IN LISTS DISCOVERYD_STAGED_EXECUTABLES)
  execute_process(COMMAND "${CPACK_DISCOVERYD_STRIP}" --remove-section=.comment "${executable}"
                  COMMAND_ERROR_IS_FATAL ANY)
endforeach()
