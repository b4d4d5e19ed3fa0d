# Configures and builds the project as a newcomer's plain
#   cmake -S . -B build && cmake --build build
# would, on a machine without GoogleTest (hidden from find_package), and checks that
# the library and the examples are built and no test is.
#   cmake -DSOURCE_DIR=... -DBINARY_DIR=... -DCXX_COMPILER=... -DGENERATOR=... -P plain_build_test.cmake
foreach(variable IN ITEMS SOURCE_DIR BINARY_DIR CXX_COMPILER GENERATOR)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "${variable} is not set")
  endif()
endforeach()

file(REMOVE_RECURSE "${BINARY_DIR}")
execute_process(
  COMMAND "${CMAKE_COMMAND}" -S "${SOURCE_DIR}" -B "${BINARY_DIR}" -G "${GENERATOR}"
          "-DCMAKE_CXX_COMPILER=${CXX_COMPILER}" -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON
  RESULT_VARIABLE configured)
if(NOT configured EQUAL 0)
  message(FATAL_ERROR "a plain configure without GoogleTest failed")
endif()
execute_process(COMMAND "${CMAKE_COMMAND}" --build "${BINARY_DIR}" --parallel 4 RESULT_VARIABLE built)
if(NOT built EQUAL 0)
  message(FATAL_ERROR "a plain build without GoogleTest failed")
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
