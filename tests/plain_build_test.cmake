# Checks what a plain build without options,
#   cmake -S . -B build && cmake --build build
# made on a machine without GoogleTest: the library and the examples, and no test.
#   cmake -DBINARY_DIR=<that build folder> -P plain_build_test.cmake
if(NOT DEFINED BINARY_DIR)
  message(FATAL_ERROR "BINARY_DIR is not set")
endif()

file(GLOB_RECURSE libraries "${BINARY_DIR}/libnetweather.*")
if(NOT libraries)
  message(FATAL_ERROR "the plain build made no libnetweather")
endif()
foreach(program IN ITEMS examples/weather-now examples/decode-observation)
  if(NOT EXISTS "${BINARY_DIR}/${program}")
    message(FATAL_ERROR "the plain build did not make ${program}")
  endif()
endforeach()
if(EXISTS "${BINARY_DIR}/tests")
  message(FATAL_ERROR "the plain build configured the tests")
endif()
message(STATUS "plain build without GoogleTest: library and examples built, no tests")
