# Code that goes into the filter module is compiled one way wherever it is linked (the module,
# its test build, suites, fuzzers, benchmarks): no exceptions, no run-time type information,
# nothing exported but what the module's .def file or version script names, position
# independent. add_module_code(target source... [DEFINITIONS definition...]) makes it an object
# library of its own.
function(add_module_code target)
  cmake_parse_arguments(PARSE_ARGV 1 code "" "" "DEFINITIONS")
  add_library(${target} OBJECT ${code_UNPARSED_ARGUMENTS})
  target_compile_options(${target} PRIVATE -fno-exceptions -fno-rtti)
  target_compile_definitions(${target} PRIVATE MACPAINT_FILTER_BUILD ${code_DEFINITIONS})
  set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE ON CXX_VISIBILITY_PRESET hidden)
endfunction()
