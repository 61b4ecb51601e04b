# Configures SOURCE_DIR into BINARY_DIR with -DDROVAN_BUILD_FUZZ=ON and
# -DDROVAN_BUILD_TESTS=OFF and checks the targets that come out. Nothing is
# compiled.
file(REMOVE_RECURSE "${BINARY_DIR}")
execute_process(
  COMMAND "${CMAKE_COMMAND}" -S "${SOURCE_DIR}" -B "${BINARY_DIR}" -G "Unix Makefiles"
          -DDROVAN_BUILD_TESTS=OFF -DDROVAN_BUILD_FUZZ=ON
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "configuring with the fuzz targets and without the tests failed:\n${out}\n${err}")
endif()
execute_process(COMMAND "${CMAKE_COMMAND}" --build "${BINARY_DIR}" --target help
                RESULT_VARIABLE rc OUTPUT_VARIABLE targets ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "listing the targets failed:\n${err}")
endif()
foreach(want IN ITEMS drovan golang_parser_fuzz gointerp_fuzz json_reader_fuzz)
  if(NOT targets MATCHES "\\.\\.\\. ${want}\n")
    message(FATAL_ERROR "target ${want} is not defined; the targets are:\n${targets}")
  endif()
endforeach()
if(targets MATCHES "\\.\\.\\. golang_test\n")
  message(FATAL_ERROR "the tests are defined although DROVAN_BUILD_TESTS is OFF")
endif()
file(REMOVE_RECURSE "${BINARY_DIR}")
