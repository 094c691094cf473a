# The packages (`make package`, CPack). Beyond the host developer kit of sdk/install.cmake they
# hold the command with the stand-in kernel, the documents and the desktop files.
# - Windows: one ZIP of everything, the example host built, and one of the debug files.
# - Linux: Debian packages for i386 in the usual split: the run-time library (the module), the
#   developer files, the command, and a debug package for each of the two with binaries.

if(WIN32)
  # Every program and DLL in bin/, where Windows finds a program's DLLs.
  add_executable(macpaint_example_host ${CMAKE_SOURCE_DIR}/sdk/example/host.c)
  set_target_properties(macpaint_example_host PROPERTIES OUTPUT_NAME macpaint-example-host)
  target_include_directories(macpaint_example_host PRIVATE ${CMAKE_SOURCE_DIR}/include)
  macpaint_release_binary(macpaint_example_host "" "Example host of the MacPaint filter module")
  set(MACPAINT_SHIPPED macpaint:bin:LIBRARY orvkrn:bin:COMMAND macpaint_cli:bin:COMMAND
                       macpaint_example_host:bin:DEV)
  install(PROGRAMS $<TARGET_FILE:orvkrn> $<TARGET_FILE:macpaint_cli> $<TARGET_FILE:macpaint_example_host>
          DESTINATION bin COMPONENT main)
  # The toolchain file the README's example build uses on Linux.
  install(FILES ${CMAKE_SOURCE_DIR}/cmake/mingw-i686.cmake DESTINATION cmake COMPONENT main)
  install(FILES ${CMAKE_SOURCE_DIR}/README.md ${CMAKE_SOURCE_DIR}/THIRD-PARTY-NOTICES.txt DESTINATION . COMPONENT main)
  install(FILES ${CMAKE_SOURCE_DIR}/LICENSE DESTINATION . RENAME LICENSE.txt COMPONENT main)
else()
  set(MACPAINT_SHIPPED macpaint:${MACPAINT_LIB_DIR}:LIBRARY orvkrn:${MACPAINT_KERNEL_DIR}:COMMAND
                       macpaint_cli:bin:COMMAND)
  install(TARGETS orvkrn LIBRARY DESTINATION ${MACPAINT_KERNEL_DIR} COMPONENT command)
  install(TARGETS macpaint_cli RUNTIME DESTINATION bin COMPONENT command)

  # Documents compressed as Debian wants them (gzip -n: no name or time inside): the manual page
  # as the build makes it (host/CMakeLists.txt), the README.
  set(dir ${CMAKE_BINARY_DIR}/packaging)
  install(FILES ${MACPAINT_MANUAL}.gz DESTINATION share/man/man1 COMPONENT command)
  # The desktop's MIME type of MacPaint files and their thumbnails (shared-mime-info's trigger
  # updates its database when the package comes or goes).
  install(FILES ${CMAKE_SOURCE_DIR}/packaging/macpaint.xml DESTINATION share/mime/packages COMPONENT command)
  install(FILES ${CMAKE_SOURCE_DIR}/packaging/macpaint.thumbnailer DESTINATION share/thumbnailers COMPONENT command)
  configure_file(${CMAKE_SOURCE_DIR}/README.md ${dir}/README.md COPYONLY)
  execute_process(COMMAND gzip -9nf ${dir}/README.md)
  install(FILES ${dir}/README.md.gz DESTINATION share/doc/${MACPAINT_DEB_DEV} COMPONENT dev)
  install(FILES ${dir}/README.md.gz DESTINATION share/doc/${MACPAINT_DEB_COMMAND} COMPONENT command)

  # Each package's copyright file (the licence and the notices) and changelog, and where lintian
  # is told why a tag does not apply, the package's overrides (packaging/lintian/).
  file(READ ${CMAKE_SOURCE_DIR}/LICENSE licence)
  file(READ ${CMAKE_SOURCE_DIR}/THIRD-PARTY-NOTICES.txt notices)
  file(WRITE ${dir}/copyright "MacPaint Filter ${PROJECT_VERSION}\n\n${licence}\n\n${notices}")
  string(TIMESTAMP changelog_date "%a, %d %b %Y %H:%M:%S +0000" UTC)  # of SOURCE_DATE_EPOCH
  foreach(package library:${MACPAINT_DEB_LIBRARY} dev:${MACPAINT_DEB_DEV} command:${MACPAINT_DEB_COMMAND}
                  library-debug:${MACPAINT_DEB_LIBRARY}-dbg command-debug:${MACPAINT_DEB_COMMAND}-dbg)
    string(REPLACE ":" ";" package ${package})
    list(GET package 0 component)
    list(GET package 1 package)
    file(WRITE ${dir}/${package}/changelog
      "${package} (${PROJECT_VERSION}) unstable; urgency=medium\n\n"
      "  * Release ${PROJECT_VERSION}.\n\n"
      " -- ${MACPAINT_COMPANY} <maintainers@macpaint-filter.invalid>  ${changelog_date}\n")
    execute_process(COMMAND gzip -9nf ${dir}/${package}/changelog)
    if(component MATCHES "-debug$")
      set(optional EXCLUDE_FROM_ALL)
    else()
      set(optional)
    endif()
    install(FILES ${dir}/copyright ${dir}/${package}/changelog.gz DESTINATION share/doc/${package}
            COMPONENT ${component} ${optional})
    set(overrides ${CMAKE_SOURCE_DIR}/packaging/lintian/${package})
    if(EXISTS ${overrides})
      install(FILES ${overrides} DESTINATION share/lintian/overrides COMPONENT ${component} ${optional})
    endif()
  endforeach()

  # The run-time library's control files: its symbols (the header's exports) and shlibs, and the
  # trigger that has dpkg run ldconfig once after it is installed or removed.
  make_from_header(${CMAKE_SOURCE_DIR}/module/macpaint.symbols.in ${dir}/symbols
    MACPAINT_SONAME=${MACPAINT_MODULE_SONAME} MACPAINT_PACKAGE=${MACPAINT_DEB_LIBRARY} MACPAINT_DEV=${MACPAINT_DEB_DEV})
  file(WRITE ${dir}/shlibs "libmacpaint ${PROJECT_VERSION_MAJOR} ${MACPAINT_DEB_LIBRARY} (>= 1.0.0)\n")
  file(WRITE ${dir}/triggers "activate-noawait ldconfig\n")
endif()

# The debug files, beside each binary on Windows; on Linux where gdb looks for a debug link's
# file, /usr/lib/debug/<the binary's folder>/.
set(debug_components)
if(NOT CMAKE_BUILD_TYPE STREQUAL "Debug")
  foreach(shipped IN LISTS MACPAINT_SHIPPED)
    string(REPLACE ":" ";" shipped ${shipped})
    list(GET shipped 0 target)
    list(GET shipped 1 folder)
    list(GET shipped 2 component)
    if(NOT WIN32)
      set(folder lib/debug/usr/${folder})
    endif()
    install(FILES $<TARGET_FILE:${target}>.debug DESTINATION ${folder}
            COMPONENT ${MACPAINT_COMPONENT_${component}_DEBUG} EXCLUDE_FROM_ALL)
  endforeach()
  set(debug_components ${MACPAINT_COMPONENT_LIBRARY_DEBUG} ${MACPAINT_COMPONENT_COMMAND_DEBUG})
endif()
set(CPACK_COMPONENTS_ALL ${MACPAINT_COMPONENT_LIBRARY} ${MACPAINT_COMPONENT_DEV} ${MACPAINT_COMPONENT_COMMAND} ${debug_components})
list(REMOVE_DUPLICATES CPACK_COMPONENTS_ALL)

set(CPACK_PACKAGE_NAME MacPaintFilter)
set(CPACK_PACKAGE_VENDOR ${MACPAINT_COMPANY})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/packages)
set(CPACK_VERBATIM_VARIABLES ON)
# Read by cpack itself (time stamps, the run-time library's dependencies).
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_SOURCE_DIR}/cmake/cpack_project.cmake)
set(CPACK_MACPAINT_SOURCE_DATE_EPOCH ${MACPAINT_SOURCE_DATE_EPOCH})
# Run by cpack between staging the files and packing them (the folders' modes).
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_SOURCE_DIR}/cmake/cpack_staged.cmake)
if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
  # Both archives unpack into the same folder, the debug files beside their binaries.
  set(CPACK_PACKAGE_FILE_NAME MacPaintFilter-${PROJECT_VERSION}-win32)
  set(CPACK_COMPONENT_INCLUDE_TOPLEVEL_DIRECTORY ON)
  set(CPACK_ARCHIVE_MAIN_FILE_NAME MacPaintFilter-${PROJECT_VERSION}-win32)
  set(CPACK_ARCHIVE_DEBUG_FILE_NAME MacPaintFilter-${PROJECT_VERSION}-win32-debug)
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_DEB_COMPONENT_INSTALL ON)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE i386)
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${MACPAINT_COMPANY} <maintainers@macpaint-filter.invalid>")
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(CPACK_DEBIAN_PACKAGE_HOMEPAGE ${PROJECT_HOMEPAGE_URL})
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
  # CPack (3.25) writes no Multi-Arch field of its own: it rides on the Section field's line.
  set(same "\nMulti-Arch: same")
  set(version "(= ${PROJECT_VERSION})")

  set(CPACK_DEBIAN_LIBRARY_PACKAGE_NAME ${MACPAINT_DEB_LIBRARY})
  set(CPACK_DEBIAN_LIBRARY_PACKAGE_SECTION "libs${same}")
  # Its dependencies come from dpkg-shlibdeps in cmake/cpack_project.cmake: CPack's own run would
  # add maintainer scripts calling ldconfig beside the trigger.
  set(CPACK_DEBIAN_LIBRARY_PACKAGE_SHLIBDEPS OFF)
  set(CPACK_MACPAINT_MODULE ${CMAKE_BINARY_DIR}/bin/libmacpaint.so.${PROJECT_VERSION})
  set(CPACK_DEBIAN_LIBRARY_PACKAGE_CONTROL_EXTRA ${dir}/symbols ${dir}/shlibs ${dir}/triggers)
  set(CPACK_DEBIAN_LIBRARY_DESCRIPTION
"MacPaint image file-format filter module for 32-bit x86 imaging hosts
The module (libmacpaint.so.1) recognises, reads and writes MacPaint images
(576 x 720 pixels, 1 bit per pixel) for a host imaging application through
three entry points, fltInfo, fltLoad and fltSave. It needs the host's imaging
kernel (liborvkrn.so), which the host brings.")

  set(CPACK_DEBIAN_DEV_PACKAGE_NAME ${MACPAINT_DEB_DEV})
  set(CPACK_DEBIAN_DEV_PACKAGE_SECTION "libdevel${same}")
  set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "${MACPAINT_DEB_LIBRARY} ${version}")
  set(CPACK_DEBIAN_DEV_DESCRIPTION
"MacPaint image file-format filter module - development files
The C header, the CMake package configuration (find_package(MacPaintFilter))
and the link libmacpaint.so for hosts that load or link the MacPaint filter
module, with an example host in C and its CMake project.")

  set(CPACK_DEBIAN_COMMAND_PACKAGE_NAME ${MACPAINT_DEB_COMMAND})
  set(CPACK_DEBIAN_COMMAND_PACKAGE_SECTION "graphics\nMulti-Arch: foreign")
  # The command loads the module at run time; the rest it needs comes from dpkg-shlibdeps.
  set(CPACK_DEBIAN_COMMAND_PACKAGE_DEPENDS "${MACPAINT_DEB_LIBRARY} ${version}")
  set(CPACK_DEBIAN_COMMAND_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS usr/${MACPAINT_KERNEL_DIR})
  set(CPACK_DEBIAN_COMMAND_DESCRIPTION
"convert MacPaint images through the MacPaint filter module
The macpaint command converts MacPaint images to and from PNG, PBM and BMP
(and reads JPEG, GIF and the other netpbm formats), tells what the module
makes of a file, repairs damaged files and makes thumbnails for the desktop.
It runs the module with its own stand-in of a host's imaging kernel (a
stand-in liborvkrn.so in a folder of its own, never a host's kernel).")

  set(CPACK_DEBIAN_LIBRARY-DEBUG_PACKAGE_NAME ${MACPAINT_DEB_LIBRARY}-dbg)
  set(CPACK_DEBIAN_LIBRARY-DEBUG_PACKAGE_SECTION "debug${same}")
  set(CPACK_DEBIAN_LIBRARY-DEBUG_PACKAGE_DEPENDS "${MACPAINT_DEB_LIBRARY} ${version}")
  set(CPACK_DEBIAN_LIBRARY-DEBUG_DESCRIPTION
"MacPaint image file-format filter module - debug information
The debug information of the stripped module of the ${MACPAINT_DEB_LIBRARY} package,
which gdb finds through the module's debug link.")
  set(CPACK_DEBIAN_COMMAND-DEBUG_PACKAGE_NAME ${MACPAINT_DEB_COMMAND}-dbg)
  set(CPACK_DEBIAN_COMMAND-DEBUG_PACKAGE_SECTION debug)
  set(CPACK_DEBIAN_COMMAND-DEBUG_PACKAGE_DEPENDS "${MACPAINT_DEB_COMMAND} ${version}")
  set(CPACK_DEBIAN_COMMAND-DEBUG_DESCRIPTION
"macpaint command - debug information
The debug information of the stripped command and stand-in kernel of the
${MACPAINT_DEB_COMMAND} package, which gdb finds through each binary's debug link.")
endif()
include(CPack)
