# What `cmake --install` gives a host developer: the module, what links to it, the public header,
# the README, the example host's sources and a package config for find_package(MacPaintFilter).
# The test build stays behind; the stand-in kernel and the command are installed beside this by
# cmake/packaging.cmake, apart from it on Linux (a host brings its own kernel).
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
install(FILES ${CMAKE_SOURCE_DIR}/README.md DESTINATION ${MACPAINT_DOC_DIR})
install(FILES ${CMAKE_SOURCE_DIR}/sdk/example/host.c ${CMAKE_SOURCE_DIR}/sdk/example/CMakeLists.txt
        DESTINATION ${MACPAINT_DOC_DIR}/example)

write_basic_package_version_file(${CMAKE_BINARY_DIR}/sdk/MacPaintFilterConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_SOURCE_DIR}/sdk/MacPaintFilterConfig.cmake
              ${CMAKE_BINARY_DIR}/sdk/MacPaintFilterConfigVersion.cmake
        DESTINATION lib/cmake/MacPaintFilter)
