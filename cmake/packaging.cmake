# The packages (`make package`, CPack): on Windows a ZIP, on Linux a Debian package for i386, each
# with a second package holding the debug files of its stripped binaries. Beyond the host
# developer kit of sdk/install.cmake they hold the command, the stand-in kernel, the licence and
# the third-party notices, and on Windows the example host built.

if(WIN32)
  # Every program and DLL in bin/, where Windows finds a program's DLLs.
  add_executable(macpaint_example_host ${CMAKE_SOURCE_DIR}/sdk/example/host.c)
  set_target_properties(macpaint_example_host PROPERTIES OUTPUT_NAME macpaint-example-host)
  target_include_directories(macpaint_example_host PRIVATE ${CMAKE_SOURCE_DIR}/include)
  macpaint_release_binary(macpaint_example_host "Example host of the MacPaint filter module")
  set(MACPAINT_SHIPPED macpaint:bin orvkrn:bin macpaint_cli:bin macpaint_example_host:bin)
  install(PROGRAMS $<TARGET_FILE:orvkrn> $<TARGET_FILE:macpaint_cli> $<TARGET_FILE:macpaint_example_host>
          DESTINATION bin)
  install(FILES ${CMAKE_SOURCE_DIR}/LICENSE DESTINATION . RENAME LICENSE.txt)
  install(FILES ${CMAKE_SOURCE_DIR}/THIRD-PARTY-NOTICES.txt DESTINATION .)
else()
  # The stand-in kernel is the command's own, in a folder of the package's: a host that loads the
  # module brings its kernel (liborvkrn.so) where the system finds libraries.
  set(MACPAINT_SHIPPED macpaint:lib orvkrn:lib/${MACPAINT_DEB_PACKAGE} macpaint_cli:bin)
  install(TARGETS orvkrn LIBRARY DESTINATION lib/${MACPAINT_DEB_PACKAGE})
  install(TARGETS macpaint_cli RUNTIME DESTINATION bin)
  # Its manual page, compressed as Debian wants it.
  configure_file(${CMAKE_SOURCE_DIR}/docs/macpaint.1 ${CMAKE_BINARY_DIR}/packaging/macpaint.1 COPYONLY)
  execute_process(COMMAND gzip -9nf ${CMAKE_BINARY_DIR}/packaging/macpaint.1)
  install(FILES ${CMAKE_BINARY_DIR}/packaging/macpaint.1.gz DESTINATION share/man/man1)

  # Debian's copyright file (the licence and the notices) and changelog, compressed as Debian
  # wants it, in the documentation folder of each package.
  file(READ ${CMAKE_SOURCE_DIR}/LICENSE licence)
  file(READ ${CMAKE_SOURCE_DIR}/THIRD-PARTY-NOTICES.txt notices)
  string(TIMESTAMP changelog_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
  foreach(package ${MACPAINT_DEB_PACKAGE}:main ${MACPAINT_DEB_PACKAGE}-dbg:debug)
    string(REPLACE ":" ";" package ${package})
    list(GET package 1 component)
    list(GET package 0 package)
    set(dir ${CMAKE_BINARY_DIR}/packaging/${package})
    file(WRITE ${dir}/copyright "MacPaint Filter ${PROJECT_VERSION}\n\n${licence}\n\n${notices}")
    file(WRITE ${dir}/changelog
      "${package} (${PROJECT_VERSION}) unstable; urgency=medium\n\n"
      "  * Release ${PROJECT_VERSION}.\n\n"
      " -- ${MACPAINT_COMPANY} <maintainers@macpaint-filter.invalid>  ${changelog_date}\n")
    execute_process(COMMAND gzip -9nf ${dir}/changelog)
    if(component STREQUAL "main")
      install(FILES ${dir}/copyright ${dir}/changelog.gz DESTINATION share/doc/${package})
    else()
      install(FILES ${dir}/copyright ${dir}/changelog.gz DESTINATION share/doc/${package}
              COMPONENT ${component} EXCLUDE_FROM_ALL)
    endif()
  endforeach()
  # The module is a public library in /usr/lib: the package activates ldconfig's trigger (CPack's
  # own scripts also run ldconfig).
  file(WRITE ${CMAKE_BINARY_DIR}/packaging/triggers "activate-noawait ldconfig\n")
endif()

# The debug files, beside each binary on Windows; on Linux where gdb looks for a debug link's
# file, /usr/lib/debug/<the binary's folder>/.
if(NOT CMAKE_BUILD_TYPE STREQUAL "Debug")
  foreach(shipped IN LISTS MACPAINT_SHIPPED)
    string(REPLACE ":" ";" shipped ${shipped})
    list(GET shipped 0 target)
    list(GET shipped 1 folder)
    if(NOT WIN32)
      set(folder lib/debug/usr/${folder})
    endif()
    install(FILES $<TARGET_FILE:${target}>.debug DESTINATION ${folder} COMPONENT debug EXCLUDE_FROM_ALL)
  endforeach()
  set(CPACK_COMPONENTS_ALL main debug)
else()
  set(CPACK_COMPONENTS_ALL main)
endif()

set(CPACK_PACKAGE_NAME MacPaintFilter)
set(CPACK_PACKAGE_VENDOR ${MACPAINT_COMPANY})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/packages)
set(CPACK_VERBATIM_VARIABLES ON)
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
  set(CPACK_DEBIAN_MAIN_PACKAGE_NAME ${MACPAINT_DEB_PACKAGE})
  set(CPACK_DEBIAN_MAIN_PACKAGE_SECTION graphics)
  set(CPACK_DEBIAN_MAIN_DESCRIPTION
"MacPaint image file-format filter module for 32-bit x86 imaging hosts
The module (libmacpaint.so) recognises, reads and writes MacPaint images
(576 x 720 pixels, 1 bit per pixel) for a host imaging application through
three entry points, fltInfo, fltLoad and fltSave. The package also holds its
C header and CMake package configuration for host developers, the macpaint
command, which converts MacPaint images to and from PNG, PBM and BMP, and the
stand-in host kernel the command runs the module with.")
  set(CPACK_DEBIAN_MAIN_PACKAGE_SHLIBDEPS ON)
  # The stand-in kernel the module and the command need is in the package itself.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS usr/lib/${MACPAINT_DEB_PACKAGE})
  set(CPACK_DEBIAN_MAIN_PACKAGE_CONTROL_EXTRA ${CMAKE_BINARY_DIR}/packaging/triggers)
  set(CPACK_DEBIAN_DEBUG_PACKAGE_NAME ${MACPAINT_DEB_PACKAGE}-dbg)
  set(CPACK_DEBIAN_DEBUG_PACKAGE_SECTION debug)
  set(CPACK_DEBIAN_DEBUG_PACKAGE_DEPENDS "${MACPAINT_DEB_PACKAGE} (= ${PROJECT_VERSION})")
  set(CPACK_DEBIAN_DEBUG_DESCRIPTION
"debug information of the MacPaint filter module and its command
The debug information of the stripped binaries of the macpaint-filter package,
which gdb finds through each binary's debug link.")
endif()
include(CPack)
