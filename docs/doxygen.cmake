# Runs doxygen on the configured Doxyfile and fails when it warned (an
# undocumented entry point, record field or enumeration member included).
# cmake -DDOXYGEN=... -DDOXYFILE=... -DOUTPUT=... -P doxygen.cmake
file(REMOVE_RECURSE ${OUTPUT})
file(MAKE_DIRECTORY ${OUTPUT})
execute_process(COMMAND ${DOXYGEN} ${DOXYFILE} RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "doxygen failed (${result})")
endif()
file(READ ${OUTPUT}/warnings.log warnings)
if(NOT warnings STREQUAL "")
  message(FATAL_ERROR "doxygen warned:\n${warnings}")
endif()
message(STATUS "C interface reference: ${OUTPUT}/html/index.html")
