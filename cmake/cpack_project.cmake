# Read by cpack before it makes the packages (CPACK_PROJECT_CONFIG_FILE of cmake/packaging.cmake).

# Every file's time in the packages is the time the build was configured with (the commit's).
set(ENV{SOURCE_DATE_EPOCH} ${CPACK_MACPAINT_SOURCE_DATE_EPOCH})

if(CPACK_GENERATOR STREQUAL "DEB")
  # The run-time library's dependencies, from dpkg-shlibdeps of the module as CPack derives the
  # command's. The kernel it needs is the host's: found beside it in the build, owned by no package.
  get_filename_component(bin ${CPACK_MACPAINT_MODULE} DIRECTORY)
  set(dir ${CPACK_PACKAGE_DIRECTORY}/_CPack_Packages/shlibdeps)
  file(MAKE_DIRECTORY ${dir}/debian)
  file(WRITE ${dir}/debian/control "")
  execute_process(COMMAND dpkg-shlibdeps -O --ignore-missing-info -l${bin} ${CPACK_MACPAINT_MODULE}
                  WORKING_DIRECTORY ${dir} RESULT_VARIABLE status
                  OUTPUT_VARIABLE depends ERROR_VARIABLE errors OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "dpkg-shlibdeps ${CPACK_MACPAINT_MODULE}: ${errors}")
  endif()
  string(REGEX REPLACE "^shlibs:Depends=" "" CPACK_DEBIAN_LIBRARY_PACKAGE_DEPENDS "${depends}")
endif()
