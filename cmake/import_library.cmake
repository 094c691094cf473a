# Programs link a DLL through an import library made from its .def with dlltool: stdcall
# symbols keep their decoration, the names imported have it removed (-k), and entries marked
# NONAME are imported by ordinal. On Linux a program links the library itself.
function(add_import_library name dll def)
  if(WIN32)
    # Made in its folder under a relative name: the archive's member and symbol names hold no path.
    set(lib ${CMAKE_BINARY_DIR}/lib/lib${name}.a)
    add_custom_command(OUTPUT ${lib}
      COMMAND ${CMAKE_DLLTOOL} -d ${def} -l lib${name}.a -k
      WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/lib
      DEPENDS ${def})
    add_custom_target(${name}_implib DEPENDS ${lib})
    add_library(${name} INTERFACE)
    add_dependencies(${name} ${name}_implib)
    if(dll)
      add_dependencies(${name} ${dll})
    endif()
    target_link_libraries(${name} INTERFACE ${lib})
  else()
    add_library(${name} INTERFACE)
    target_link_libraries(${name} INTERFACE ${dll})
  endif()
  target_include_directories(${name} INTERFACE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/include)
endfunction()
