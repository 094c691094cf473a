# What `cmake --install` gives a host developer: the module, what links to it, the public header,
# the README and a package config for find_package(MacPaintFilter). The stand-in kernel and the
# test build stay behind: the kernel is the host's.
include(CMakePackageConfigHelpers)

if(WIN32)
  # The linker's own import library would name the stdcall symbols without their decoration;
  # dlltool -k makes one from the export .def whose symbols keep it (fltInfo@4) while the names
  # imported drop it (fltInfo), as the DLL exports them.
  set(MACPAINT_IMPLIB ${CMAKE_BINARY_DIR}/sdk/libmacpaint.dll.a)
  add_custom_command(OUTPUT ${MACPAINT_IMPLIB}
    COMMAND ${CMAKE_DLLTOOL} -d ${MACPAINT_DEF} -l ${MACPAINT_IMPLIB} -k
    DEPENDS ${MACPAINT_DEF})
  add_custom_target(macpaint_sdk_implib ALL DEPENDS ${MACPAINT_IMPLIB})
  install(FILES $<TARGET_FILE:macpaint> DESTINATION bin)
  install(FILES ${MACPAINT_IMPLIB} ${MACPAINT_DEF} DESTINATION lib)
else()
  install(TARGETS macpaint LIBRARY DESTINATION lib)
endif()

install(FILES ${CMAKE_SOURCE_DIR}/include/macpaint_filter.h DESTINATION include)
install(FILES ${CMAKE_SOURCE_DIR}/README.md DESTINATION share/doc/MacPaintFilter)

write_basic_package_version_file(${CMAKE_BINARY_DIR}/sdk/MacPaintFilterConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_SOURCE_DIR}/sdk/MacPaintFilterConfig.cmake
              ${CMAKE_BINARY_DIR}/sdk/MacPaintFilterConfigVersion.cmake
        DESTINATION lib/cmake/MacPaintFilter)
