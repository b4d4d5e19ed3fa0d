# Install rules for the tools, and the Debian packages CPack makes from this build:
#   libnetweather<SOVERSION>  the shared library (component runtime)
#   libnetweather-dev         headers, static library, CMake package, pkg-config files (development)
#   netweather-tools          weather-now and the test double for callers (tools)
# One build holds one kind of library, so the -dev package is made from two: this
# one (shared) and a static build named by NET_WEATHER_PACKAGE_STATIC_BUILD, whose
# development component CPack installs into the same package. scripts/package
# configures both and runs CPack.

set(NET_WEATHER_PACKAGE_STATIC_BUILD "" CACHE PATH
    "Build folder of a static build whose archive and targets file join the -dev package")
set(NET_WEATHER_PACKAGE_CONTACT "netweather maintainers <maintainers@netweather.example.org>" CACHE STRING
    "Maintainer of the Debian packages, as: Name <address>")
set(NET_WEATHER_PACKAGE_RELEASE 1 CACHE STRING "Debian revision of the packages")

set(netweather_package_runtime libnetweather${NET_WEATHER_SOVERSION})
set(netweather_package_development libnetweather-dev)
set(netweather_package_tools netweather-tools)

# The test double: the stand-in service and the private-network helper, under the
# names callers find on their PATH.
install(PROGRAMS tools/stand-in-service DESTINATION ${CMAKE_INSTALL_BINDIR} RENAME netweather-stand-in
        COMPONENT tools)
install(PROGRAMS tools/in-private-network DESTINATION ${CMAKE_INSTALL_BINDIR} RENAME netweather-in-private-network
        COMPONENT tools)
install(PROGRAMS tools/wait-for-ready-file DESTINATION ${CMAKE_INSTALL_BINDIR} RENAME netweather-wait-for-ready
        COMPONENT tools)
if(TARGET weather-now)
  install(TARGETS weather-now RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tools)
endif()

# /usr/share/doc/<package>/ of each package: the license in the machine-readable
# copyright format, the Debian changelog and the upstream one, gzipped as Debian
# wants them. They are installed only per component (as CPack does), never by a
# plain `cmake --install`.
set(debian_docs ${PROJECT_BINARY_DIR}/debian-docs)
file(READ ${PROJECT_SOURCE_DIR}/LICENSE license_text)
string(REGEX MATCH "Copyright \\(c\\) ([^\n]*)" copyright_line "${license_text}")
set(copyright_holders "${CMAKE_MATCH_1}")
string(REGEX REPLACE "^.*Copyright \\(c\\) [^\n]*\n\n" "" license_body "${license_text}")
string(REGEX REPLACE "\n+$" "" license_body "${license_body}")
string(REGEX REPLACE "\n\n" "\n.\n" license_body "${license_body}")
string(REGEX REPLACE "\n" "\n " license_body "${license_body}")
file(WRITE ${debian_docs}/copyright
     "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
     "Upstream-Name: netweather\n\n"
     "Files: *\n"
     "Copyright: ${copyright_holders}\n"
     "License: Expat\n ${license_body}\n")

# The date is the commit's when scripts/package sets SOURCE_DATE_EPOCH, so the
# packages come out the same from the same tree.
string(TIMESTAMP changelog_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
file(WRITE ${debian_docs}/changelog.Debian
     "netweather (${PROJECT_VERSION}-${NET_WEATHER_PACKAGE_RELEASE}) unstable; urgency=medium\n\n"
     "  * Packaged with CPack from the upstream release ${PROJECT_VERSION}; its changes\n"
     "    are in changelog.gz.\n\n"
     " -- ${NET_WEATHER_PACKAGE_CONTACT}  ${changelog_date}\n")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/LICENSE
                                                                ${PROJECT_SOURCE_DIR}/CHANGELOG.md)
find_program(NET_WEATHER_GZIP gzip)
# The tools' manual pages, gzipped where gzip is at hand.
set(manual_pages tools/man/netweather-in-private-network.1 tools/man/netweather-stand-in.1
                 tools/man/netweather-wait-for-ready.1)
if(TARGET weather-now)
  list(APPEND manual_pages tools/man/weather-now.1)
endif()
foreach(page IN LISTS manual_pages)
  get_filename_component(page_name ${page} NAME)
  set(installed_page ${PROJECT_SOURCE_DIR}/${page})
  if(NET_WEATHER_GZIP)
    set(installed_page ${debian_docs}/${page_name}.gz)
    execute_process(COMMAND ${NET_WEATHER_GZIP} -9 -n -c ${PROJECT_SOURCE_DIR}/${page} OUTPUT_FILE ${installed_page}
                    COMMAND_ERROR_IS_FATAL ANY)
  endif()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${page})
  install(FILES ${installed_page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT tools)
endforeach()
if(NET_WEATHER_GZIP)
  foreach(pair IN ITEMS "changelog.Debian;${debian_docs}/changelog.Debian"
                        "changelog;${PROJECT_SOURCE_DIR}/CHANGELOG.md")
    list(GET pair 0 name)
    list(GET pair 1 source)
    execute_process(COMMAND ${NET_WEATHER_GZIP} -9 -n -c ${source} OUTPUT_FILE ${debian_docs}/${name}.gz
                    COMMAND_ERROR_IS_FATAL ANY)
  endforeach()
  foreach(component IN ITEMS runtime development tools)
    install(FILES ${debian_docs}/copyright ${debian_docs}/changelog.Debian.gz ${debian_docs}/changelog.gz
            DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${netweather_package_${component}}
            COMPONENT ${component} EXCLUDE_FROM_ALL)
  endforeach()
endif()

# CPack's DEB generator, one package a component; not when this project is part
# of another, whose packages are its own.
if(NOT PROJECT_IS_TOP_LEVEL)
  return()
endif()
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME netweather)
set(CPACK_PACKAGE_CONTACT "${NET_WEATHER_PACKAGE_CONTACT}")
# Each package's description starts with its own synopsis line.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "")
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL runtime development tools)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${NET_WEATHER_PACKAGE_RELEASE})
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# weather-now needs this build's library, which is in no installed package yet;
# the package dependency on it comes from CPACK_COMPONENT_TOOLS_DEPENDS.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${PROJECT_BINARY_DIR})
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME ${netweather_package_runtime})
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
# A shlibs file, for packages built against this one (a new soname is a new package).
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
string(JOIN "\n" CPACK_COMPONENT_RUNTIME_DESCRIPTION
    "client library for the JSON API of a weather-data web service"
    "A Client asks the service for the current conditions at a place with one HTTP"
    "GET, over HTTPS with a verified peer and within a deadline if asked, and returns"
    "them as a typed observation record; fetchConditions also gives the reply's"
    "status, why it held no observation, and its Retry-After. The library also"
    "exports its JSON reader, the observation decoder and a one-line text form."
    "This package holds the shared library.")

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME ${netweather_package_development})
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
# The static library and the CMake package need Boost.JSON, Boost.URL and OpenSSL.
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS
    "libboost-json${NET_WEATHER_BOOST_VERSION}-dev, libboost-url${NET_WEATHER_BOOST_VERSION}-dev, libssl-dev")
set(CPACK_COMPONENT_DEVELOPMENT_DEPENDS runtime)
string(JOIN "\n" CPACK_COMPONENT_DEVELOPMENT_DESCRIPTION
    "client library for a weather-data web service (development files)"
    "A Client asks the service for the current conditions at a place with one HTTP"
    "GET, over HTTPS with a verified peer and within a deadline if asked, and returns"
    "them as a typed observation record."
    "This package holds the headers, the static library, the CMake package"
    "(find_package(NetWeather)) and the pkg-config files (netweather for the shared"
    "library, netweather-static for the static one).")

set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME ${netweather_package_tools})
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION net)
# Scripts: the stand-in service runs on Python, the private-network helper needs ip.
set(CPACK_DEBIAN_TOOLS_PACKAGE_DEPENDS "python3, iproute2")
set(CPACK_COMPONENT_TOOLS_DEPENDS runtime)
string(JOIN "\n" CPACK_COMPONENT_TOOLS_DESCRIPTION
    "client tools for a weather-data web service, and a test double"
    "weather-now prints the current conditions at a place. netweather-stand-in is a"
    "stand-in for the service on loopback, netweather-wait-for-ready waits until it"
    "listens, and netweather-in-private-network runs a command in a private network"
    "namespace, so programs that call getConditions can be tested without the real"
    "service.")

# The static build adds its development component only: the archive and its
# targets file (its headers, CMake configuration and .pc file are the same files).
set(CPACK_INSTALL_CMAKE_PROJECTS "${PROJECT_BINARY_DIR};${PROJECT_NAME};ALL;/")
if(NET_WEATHER_PACKAGE_STATIC_BUILD)
  list(APPEND CPACK_INSTALL_CMAKE_PROJECTS "${NET_WEATHER_PACKAGE_STATIC_BUILD};${PROJECT_NAME};StaticBuild;/")
  set(CPACK_COMPONENTS_STATICBUILD development)
endif()

include(CPack)
