# The stand-in host kernel, the module, and the module's test build.

set(KERNEL_SOURCES refhost/kernel/kernel.cpp refhost/kernel/bitmap.cpp)
add_library(orvkrn SHARED ${KERNEL_SOURCES})
target_compile_definitions(orvkrn PRIVATE ORVKRN_BUILD)
target_include_directories(orvkrn PUBLIC ${CMAKE_SOURCE_DIR})
if(WIN32)
  set_target_properties(orvkrn PROPERTIES OUTPUT_NAME ORVKRN PREFIX "")
  target_sources(orvkrn PRIVATE refhost/kernel/orvkrn.def)
  target_link_options(orvkrn PRIVATE -Wl,--kill-at)
else()
  set_target_properties(orvkrn PROPERTIES CXX_VISIBILITY_PRESET hidden)
  # Its own copy of the C++ runtime, kept inside it: a host then starts without loading
  # libstdc++ (most of a short conversion's start-up time).
  target_link_options(orvkrn PRIVATE -static-libstdc++ -static-libgcc -Wl,--exclude-libs,ALL)
endif()

# Programs link a DLL through an import library made from its .def with dlltool: stdcall
# symbols keep their decoration, the names imported have it removed (-k), and entries marked
# NONAME are imported by ordinal. On Linux a program links the library itself.
function(add_import_library name dll def)
  if(WIN32)
    set(lib ${CMAKE_BINARY_DIR}/lib/lib${name}.a)
    add_custom_command(OUTPUT ${lib}
      COMMAND ${CMAKE_DLLTOOL} -d ${def} -l ${lib} -k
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
  target_include_directories(${name} INTERFACE ${CMAKE_SOURCE_DIR})
endfunction()

# The module imports the kernel by ordinal only.
add_import_library(orvkrn_ordinals "" ${CMAKE_SOURCE_DIR}/host/orvkrn.def)
# Hosts and suites reach the stand-in kernel's controls by name.
add_import_library(orvkrn_import orvkrn ${CMAKE_SOURCE_DIR}/refhost/kernel/orvkrn.def)

set(MODULE_SOURCES
  filter/probe.cpp filter/loader.cpp filter/saver.cpp
  filter/unpack.cpp
  filter/pack.cpp
  runtime/spin_lock.cpp runtime/registry.cpp runtime/context.cpp runtime/module.cpp
  runtime/hotkey.cpp)
if(WIN32)
  list(APPEND MODULE_SOURCES runtime/platform/win32.cpp)
else()
  list(APPEND MODULE_SOURCES runtime/platform/posix.cpp runtime/platform/posix_window.cpp)
endif()

function(add_filter_module target)
  add_library(${target} SHARED ${MODULE_SOURCES})
  target_include_directories(${target} PUBLIC ${CMAKE_SOURCE_DIR})
  target_compile_options(${target} PRIVATE -fno-exceptions -fno-rtti)
  target_compile_definitions(${target} PRIVATE MACPAINT_FILTER_BUILD)
  set_target_properties(${target} PROPERTIES CXX_VISIBILITY_PRESET hidden PREFIX "")
  if(WIN32)
    target_link_libraries(${target} PRIVATE orvkrn_ordinals user32)
    target_link_options(${target} PRIVATE -Wl,--kill-at)
  else()
    target_link_libraries(${target} PRIVATE orvkrn)
    target_link_options(${target} PRIVATE -static-libgcc -Wl,--no-undefined)
    # The module's own calls of its exported names (the stand-in loader's DllMain) stay inside it,
    # even when another library in the process exports the same names.
    target_link_options(${target} PRIVATE -Wl,-Bsymbolic)
  endif()
endfunction()

# The shipped module: macpaint.dll / libmacpaint.so, exporting DllMain and the three entry points.
add_filter_module(macpaint)
if(WIN32)
  target_sources(macpaint PRIVATE filter/macpaint.def)
else()
  set_target_properties(macpaint PROPERTIES OUTPUT_NAME libmacpaint)
  target_link_options(macpaint PRIVATE -Wl,--version-script=${CMAKE_SOURCE_DIR}/filter/macpaint.map)
endif()

# The same module with the runtime's operations exported by name, for the suites.
add_filter_module(macpaint_test)
target_compile_definitions(macpaint_test PRIVATE MACPAINT_TEST_EXPORTS)
if(WIN32)
  target_sources(macpaint_test PRIVATE filter/macpaint_test.def)
else()
  set_target_properties(macpaint_test PROPERTIES OUTPUT_NAME libmacpaint_test)
endif()
add_import_library(macpaint_test_import macpaint_test ${CMAKE_SOURCE_DIR}/filter/macpaint_test.def)
