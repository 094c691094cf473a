# What each shipped binary carries about itself, where it is installed, and how release builds
# keep their debug information beside a stripped file.
set(MACPAINT_PRODUCT "MacPaint Filter")
set(MACPAINT_COMPANY "MacPaint Filter project")
set(MACPAINT_COPYRIGHT "Copyright (c) 2026 the MacPaint Filter project; MIT licence")
# The Debian packages: the run-time library (named after the module's SONAME), the developer
# files, the command; each of the two with binaries has a debug package.
set(MACPAINT_DEB_LIBRARY libmacpaint${PROJECT_VERSION_MAJOR})
set(MACPAINT_DEB_DEV libmacpaint-dev)
set(MACPAINT_DEB_COMMAND macpaint)
# The install components: on Linux each is one of those packages (LIBRARY, DEV, COMMAND, and
# their debug files LIBRARY_DEBUG, COMMAND_DEBUG); on Windows all but the debug files make one
# ZIP and those another, each archive holding every folder once.
foreach(component LIBRARY DEV COMMAND)
  if(WIN32)
    set(MACPAINT_COMPONENT_${component} main)
    set(MACPAINT_COMPONENT_${component}_DEBUG debug)
  else()
    string(TOLOWER ${component} name)
    set(MACPAINT_COMPONENT_${component} ${name})
    set(MACPAINT_COMPONENT_${component}_DEBUG ${name}-debug)
  endif()
endforeach()
if(WIN32)
  set(MACPAINT_LIB_DIR lib)
else()
  # Debian's multiarch folder for i386 libraries; the stand-in kernel is the command's own, in
  # a private folder of the command's package that names it as a stand-in.
  set(MACPAINT_LIB_DIR lib/i386-linux-gnu)
  set(MACPAINT_KERNEL_DIR ${MACPAINT_LIB_DIR}/macpaint/stand-in-kernel)
  set(MACPAINT_MODULE_SONAME libmacpaint.so.${PROJECT_VERSION_MAJOR})
endif()

# Every time stamp the packages hold (the changelog's date, each file's time) is the commit's, so
# that builds of one commit make the same packages; a SOURCE_DATE_EPOCH of the caller's wins.
# The binaries hold none (a Windows header's time is 0) and no path of the machine that built
# them (debug information, __FILE__): sources are "./...", the build tree's files "build/..."
# (the last map that fits is taken, and a build tree may lie in the sources).
# The next commit configures the build again, whoever set the time this time: a configuration
# run again inside cpack has cpack's SOURCE_DATE_EPOCH, and must not keep it past that commit.
execute_process(COMMAND git -C ${CMAKE_SOURCE_DIR} log -1 --format=%ct
                OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE status ERROR_QUIET)
if(status EQUAL 0)
  if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
    set(ENV{SOURCE_DATE_EPOCH} ${epoch})
  endif()
  # A commit moves git's HEAD or the branch's ref.
  execute_process(COMMAND git -C ${CMAKE_SOURCE_DIR} symbolic-ref -q HEAD
                  OUTPUT_VARIABLE branch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  set(refs HEAD ${branch})  # no branch when HEAD is detached
  list(TRANSFORM refs PREPEND "--git-path;")
  execute_process(COMMAND git -C ${CMAKE_SOURCE_DIR} rev-parse --path-format=absolute ${refs}
                  OUTPUT_VARIABLE paths OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  string(REPLACE "\n" ";" paths "${paths}")
  foreach(path IN LISTS paths)
    if(EXISTS ${path})
      set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${path})
    endif()
  endforeach()
endif()
string(TIMESTAMP MACPAINT_SOURCE_DATE_EPOCH "%s" UTC)  # SOURCE_DATE_EPOCH when set, else now
if(NOT CMAKE_BUILD_TYPE STREQUAL "Debug")
  add_compile_options("$<$<COMPILE_LANGUAGE:C,CXX>:-ffile-prefix-map=${CMAKE_SOURCE_DIR}=.;-ffile-prefix-map=${CMAKE_BINARY_DIR}=build>")
  if(WIN32)
    add_link_options(-Wl,--no-insert-timestamp)  # the header's and the export table's
  endif()
endif()

# Debian's hardening on every binary of a Linux release build, from dpkg-buildflags with all its
# hardening features for i386: stack protector, fortified C library calls, format checks,
# read-only relocations bound at start (relro, now). Optimisation and debug information stay the
# build type's and the paths are mapped below; the sanitizer and fuzzing builds keep their own
# instrumentation instead.
if(NOT WIN32 AND NOT CMAKE_BUILD_TYPE STREQUAL "Debug" AND NOT MACPAINT_FUZZ)
  find_program(DPKG_BUILDFLAGS dpkg-buildflags)
  if(NOT DPKG_BUILDFLAGS)
    message(FATAL_ERROR "dpkg-buildflags not found: run scripts/setup (package dpkg-dev)")
  endif()
  foreach(flags CPPFLAGS CXXFLAGS LDFLAGS)
    execute_process(COMMAND ${CMAKE_COMMAND} -E env DEB_HOST_ARCH=i386
                            "DEB_BUILD_MAINT_OPTIONS=hardening=+all reproducible=-fixfilepath,-fixdebugpath"
                            "DEB_CXXFLAGS_MAINT_STRIP=-g -O2" ${DPKG_BUILDFLAGS} --get ${flags}
                    OUTPUT_VARIABLE value OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
    separate_arguments(value UNIX_COMMAND "${value}")
    if(flags STREQUAL "LDFLAGS")
      add_link_options(${value})
    else()
      add_compile_options(${value})
    endif()
  endforeach()
endif()

# macpaint_release_binary(target PACKAGE DESCRIPTION)
# - Windows: a VERSIONINFO resource (windres) with the project's version, the description, the
#   file's own name and the product's names.
# - Linux: the package metadata note .note.package (readelf -n, strings) holding the Debian
#   package the binary ships in and the version.
# - A build other than Debug is stripped after linking; its debug information goes into
#   <file>.debug beside it, which the stripped file names in its debug link (gdb finds it there,
#   and in /usr/lib/debug/<directory of the file>/ where the Debian package puts it).
function(macpaint_release_binary target package description)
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
    set(metadata "{\"type\":\"deb\",\"os\":\"debian\",\"name\":\"${package}\",\"version\":\"${PROJECT_VERSION}\",\"architecture\":\"i386\"}")
    target_link_options(${target} PRIVATE "SHELL:-Xlinker '--package-metadata=${metadata}'")
  endif()

  if(NOT CMAKE_BUILD_TYPE STREQUAL "Debug")
    if(type STREQUAL "SHARED_LIBRARY" AND NOT WIN32)
      set(strip --strip-unneeded)  # keeps the dynamic symbol table loaders need
    else()
      set(strip --strip-all)       # a PE file's exports and an executable need no symbols
    endif()
    if(NOT WIN32)
      list(APPEND strip --remove-section=.comment)  # the compilers' names, as Debian strips them
    endif()
    # (objcopy writes a PE file's header time from SOURCE_DATE_EPOCH or else the clock.)
    set(objcopy ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=0 ${CMAKE_OBJCOPY})
    add_custom_command(TARGET ${target} POST_BUILD
      COMMAND ${objcopy} --only-keep-debug $<TARGET_FILE:${target}> $<TARGET_FILE:${target}>.debug
      COMMAND ${objcopy} ${strip} --add-gnu-debuglink=$<TARGET_FILE:${target}>.debug $<TARGET_FILE:${target}>
      VERBATIM)
    set_property(TARGET ${target} APPEND PROPERTY ADDITIONAL_CLEAN_FILES $<TARGET_FILE:${target}>.debug)
  endif()
endfunction()
