# find_package(MacPaintFilter) for hosts of the MacPaint filter module. Gives the imported target
# MacPaintFilter::module: the header's directory and, to link against, the module (on Windows
# through its import library libmacpaint.dll.a, which imports the undecorated names). The module
# needs the host's imaging kernel at run time; it is not part of this package.
get_filename_component(_macpaint_prefix "${CMAKE_CURRENT_LIST_DIR}/../../.." ABSOLUTE)

if(NOT TARGET MacPaintFilter::module)
  add_library(MacPaintFilter::module SHARED IMPORTED)
  set_target_properties(MacPaintFilter::module PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES "${_macpaint_prefix}/include")
  if(WIN32)
    set_target_properties(MacPaintFilter::module PROPERTIES
      IMPORTED_LOCATION "${_macpaint_prefix}/bin/macpaint.dll"
      IMPORTED_IMPLIB "${_macpaint_prefix}/lib/libmacpaint.dll.a")
  else()
    set_target_properties(MacPaintFilter::module PROPERTIES
      IMPORTED_LOCATION "${_macpaint_prefix}/lib/libmacpaint.so"
      IMPORTED_SONAME "libmacpaint.so")
    # libmacpaint.so needs liborvkrn.so. Where this package's stand-in kernel is installed, the
    # linker finds it there; a host's own kernel is found wherever the host's link finds it.
    if(EXISTS "${_macpaint_prefix}/lib/macpaint-filter/liborvkrn.so")
      set_target_properties(MacPaintFilter::module PROPERTIES
        INTERFACE_LINK_OPTIONS "-Wl,-rpath-link,${_macpaint_prefix}/lib/macpaint-filter")
    endif()
  endif()
endif()
unset(_macpaint_prefix)
