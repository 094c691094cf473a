# Run by cpack once it has installed the packages' files into its staging folder, before it packs
# them (CPACK_PRE_BUILD_SCRIPTS of cmake/packaging.cmake): every folder 0755, as Debian wants
# them, whatever the umask of the one who packs. The files have the modes their install rules give.
execute_process(COMMAND find ${CPACK_TEMPORARY_DIRECTORY} -type d -exec chmod 0755 {} +
                COMMAND_ERROR_IS_FATAL ANY)
