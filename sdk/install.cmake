# What `cmake --install` gives a host developer: the module (the library component), and what
# links to it, the public header, the example host's sources and a package config for
# find_package(MacPaintFilter) (the dev component). The test build stays behind; the stand-in
# kernel, the command and the documents are installed beside this by cmake/packaging.cmake.
include(CMakePackageConfigHelpers)

if(WIN32)
  # The linker's own import library would name the stdcall symbols without their decoration;
  # dlltool -k makes one from the export .def whose symbols keep it (fltInfo@4) while the names
  # imported drop it (fltInfo), as the DLL exports them. Made in its folder under a relative
  # name: the archive's member and symbol names hold no path.
  set(MACPAINT_IMPLIB ${CMAKE_BINARY_DIR}/sdk/libmacpaint.dll.a)
  add_custom_command(OUTPUT ${MACPAINT_IMPLIB}
    COMMAND ${CMAKE_DLLTOOL} -d ${MACPAINT_DEF} -l libmacpaint.dll.a -k
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/sdk
    DEPENDS ${MACPAINT_DEF})
  add_custom_target(macpaint_sdk_implib ALL DEPENDS ${MACPAINT_IMPLIB})
  install(FILES $<TARGET_FILE:macpaint> DESTINATION bin COMPONENT ${MACPAINT_COMPONENT_LIBRARY})
  install(FILES ${MACPAINT_IMPLIB} ${MACPAINT_DEF} DESTINATION lib COMPONENT ${MACPAINT_COMPONENT_DEV})
  set(examples examples)
else()
  # libmacpaint.so.1.0.0 and its SONAME link for the run-time package, the unversioned link
  # linkers look for in the developer package.
  install(TARGETS macpaint LIBRARY DESTINATION ${MACPAINT_LIB_DIR} COMPONENT ${MACPAINT_COMPONENT_LIBRARY} NAMELINK_COMPONENT ${MACPAINT_COMPONENT_DEV})
  set(examples share/doc/${MACPAINT_DEB_DEV}/examples)
endif()

install(FILES ${CMAKE_SOURCE_DIR}/include/macpaint_filter.h DESTINATION include COMPONENT ${MACPAINT_COMPONENT_DEV})
install(FILES ${CMAKE_SOURCE_DIR}/sdk/example/host.c ${CMAKE_SOURCE_DIR}/sdk/example/CMakeLists.txt
        DESTINATION ${examples} COMPONENT ${MACPAINT_COMPONENT_DEV})

set(config_dir ${MACPAINT_LIB_DIR}/cmake/MacPaintFilter)
configure_package_config_file(${CMAKE_SOURCE_DIR}/sdk/MacPaintFilterConfig.cmake.in
  ${CMAKE_BINARY_DIR}/sdk/MacPaintFilterConfig.cmake INSTALL_DESTINATION ${config_dir})
write_basic_package_version_file(${CMAKE_BINARY_DIR}/sdk/MacPaintFilterConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/sdk/MacPaintFilterConfig.cmake ${CMAKE_BINARY_DIR}/sdk/MacPaintFilterConfigVersion.cmake
        DESTINATION ${config_dir} COMPONENT ${MACPAINT_COMPONENT_DEV})
