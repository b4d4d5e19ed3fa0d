# The API reference: Doxygen's HTML pages of the public headers, built with the
# library and installed as the component "doc" into share/doc/netweather/html.
# scripts/docs makes the same pages as a check (warnings as errors, every public name
# documented); here a warning of another Doxygen's version must not fail a build.

find_package(Doxygen REQUIRED)

set(api_reference ${PROJECT_BINARY_DIR}/api-reference)
file(READ ${PROJECT_SOURCE_DIR}/docs/Doxyfile api_reference_config)
string(APPEND api_reference_config
  "PROJECT_NUMBER = \"${PROJECT_VERSION}\"\n"
  "INPUT += \"${PROJECT_BINARY_DIR}/include/net/weather/version.hpp\"\n"
  "STRIP_FROM_INC_PATH += \"${PROJECT_BINARY_DIR}/include\"\n"
  "OUTPUT_DIRECTORY = \"${api_reference}\"\n"
  "GENERATE_XML = NO\n"
  "WARN_AS_ERROR = NO\n"
  "WARN_LOGFILE = \"${api_reference}/warnings.log\"\n")
file(WRITE ${api_reference}/Doxyfile "${api_reference_config}")

file(GLOB_RECURSE api_reference_headers CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/include/*.hpp)
# Doxyfile's INPUT is relative to the source tree. The old pages go first, so that
# none of a name that is gone is left.
add_custom_command(OUTPUT ${api_reference}/html/index.html
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${api_reference}/html
  COMMAND Doxygen::doxygen ${api_reference}/Doxyfile
  WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
  DEPENDS ${api_reference_headers} ${PROJECT_SOURCE_DIR}/docs/mainpage.md ${PROJECT_SOURCE_DIR}/docs/Doxyfile
    ${PROJECT_BINARY_DIR}/include/net/weather/version.hpp
  COMMENT "API reference (Doxygen)")
add_custom_target(api_reference ALL DEPENDS ${api_reference}/html/index.html)

install(DIRECTORY ${api_reference}/html/ DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/netweather/html COMPONENT doc)
