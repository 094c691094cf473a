# Files made from the lists of the public header (.def files, the version script): the template
# is run through the C preprocessor of the target with the header included; what follows the
# word MPF_TEMPLATE_BEGIN is kept, each MPF_NEWLINE becomes a line break. This runs when CMake
# configures, and CMake configures again whenever the header or the template changes. Further
# arguments NAME=VALUE are macros the template sees.
function(make_from_header template output)
  set(header ${CMAKE_SOURCE_DIR}/include/macpaint_filter.h)
  separate_arguments(flags NATIVE_COMMAND "${CMAKE_C_FLAGS}")
  list(TRANSFORM ARGN PREPEND -D)
  execute_process(
    COMMAND ${CMAKE_C_COMPILER} ${flags} ${ARGN} -E -P -x c -I ${CMAKE_SOURCE_DIR}/include ${template}
    OUTPUT_VARIABLE text ERROR_VARIABLE error RESULT_VARIABLE status)
  string(FIND "${text}" "MPF_TEMPLATE_BEGIN" begin)
  if(NOT status EQUAL 0 OR begin EQUAL -1)
    message(FATAL_ERROR "cannot make ${output} from ${template}:\n${error}")
  endif()
  string(LENGTH "MPF_TEMPLATE_BEGIN" skip)
  math(EXPR begin "${begin} + ${skip}")
  string(SUBSTRING "${text}" ${begin} -1 text)
  string(REPLACE "MPF_NEWLINE" "\n" text "${text}")
  # One entry a line, indented below LIBRARY / EXPORTS, inside the braces of a version script
  # and below the first line of a symbols file (but for its "*" field lines).
  string(REGEX REPLACE "[ \t]*\n[ \t\n]*" "\n" text "${text}")
  string(STRIP "${text}" text)
  string(REGEX REPLACE "\n([^LE{}*])" "\n  \\1" text "${text}")
  file(WRITE ${output}.new "${text}\n")
  execute_process(COMMAND ${CMAKE_COMMAND} -E copy_if_different ${output}.new ${output})
  file(REMOVE ${output}.new)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${template} ${header})
endfunction()
