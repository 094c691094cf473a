# What each shipped binary carries about itself, and how release builds keep their debug
# information beside a stripped file.
set(MACPAINT_PRODUCT "MacPaint Filter")
set(MACPAINT_COMPANY "MacPaint Filter project")
set(MACPAINT_COPYRIGHT "Copyright (c) 2026 the MacPaint Filter project; MIT licence")
set(MACPAINT_DEB_PACKAGE macpaint-filter)
# Everything installed belongs to the component "main" unless it says otherwise; the debug files
# are the component "debug", a package of their own.
set(CMAKE_INSTALL_DEFAULT_COMPONENT_NAME main)
# README, licence and notices: at the top of the Windows ZIP, in the Debian documentation folder.
if(WIN32)
  set(MACPAINT_DOC_DIR .)
else()
  set(MACPAINT_DOC_DIR share/doc/${MACPAINT_DEB_PACKAGE})
endif()

# macpaint_release_binary(target DESCRIPTION)
# - Windows: a VERSIONINFO resource (windres) with the project's version, the description, the
#   file's own name and the product's names.
# - Linux: the package metadata note .note.package (readelf -n, strings) holding the version.
# - A build other than Debug is stripped after linking; its debug information goes into
#   <file>.debug beside it, which the stripped file names in its debug link (gdb finds it there,
#   and in /usr/lib/debug/<directory of the file>/ where the Debian package puts it).
function(macpaint_release_binary target description)
  get_target_property(type ${target} TYPE)
  if(WIN32)
    if(type STREQUAL "EXECUTABLE")
      set(MACPAINT_RC_FILE_TYPE VFT_APP)
    else()
      set(MACPAINT_RC_FILE_TYPE VFT_DLL)
    endif()
    set(MACPAINT_RC_DESCRIPTION "${description}")
    set(MACPAINT_RC_FILE_NAME "$<TARGET_FILE_NAME:${target}>")
    set(MACPAINT_RC_INTERNAL_NAME "$<TARGET_FILE_BASE_NAME:${target}>")
    configure_file(${CMAKE_SOURCE_DIR}/cmake/version.rc.in ${CMAKE_BINARY_DIR}/version/${target}.rc.in @ONLY)
    file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/version/${target}.rc
         INPUT ${CMAKE_BINARY_DIR}/version/${target}.rc.in TARGET ${target})
    target_sources(${target} PRIVATE ${CMAKE_BINARY_DIR}/version/${target}.rc)
  else()
    set(metadata "{\"type\":\"deb\",\"os\":\"debian\",\"name\":\"${MACPAINT_DEB_PACKAGE}\",\"version\":\"${PROJECT_VERSION}\",\"architecture\":\"i386\"}")
    target_link_options(${target} PRIVATE "SHELL:-Xlinker '--package-metadata=${metadata}'")
  endif()

  if(NOT CMAKE_BUILD_TYPE STREQUAL "Debug")
    if(type STREQUAL "SHARED_LIBRARY" AND NOT WIN32)
      set(strip --strip-unneeded)  # keeps the dynamic symbol table loaders need
    else()
      set(strip --strip-all)       # a PE file's exports and an executable need no symbols
    endif()
    add_custom_command(TARGET ${target} POST_BUILD
      COMMAND ${CMAKE_OBJCOPY} --only-keep-debug $<TARGET_FILE:${target}> $<TARGET_FILE:${target}>.debug
      COMMAND ${CMAKE_OBJCOPY} ${strip} --add-gnu-debuglink=$<TARGET_FILE:${target}>.debug $<TARGET_FILE:${target}>
      VERBATIM)
    set_property(TARGET ${target} APPEND PROPERTY ADDITIONAL_CLEAN_FILES $<TARGET_FILE:${target}>.debug)
  endif()
endfunction()
