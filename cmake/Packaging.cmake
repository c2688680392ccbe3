# Versioned shared library, default build type of an install, and the
# Debian packages (cmake --build <dir> --target package-deb):
#   durirera3       libDURIRera.so.3 and libDURIRera.so.3.3.0
#   durirera-dev    the header, libDURIRera.so, the CMake package, durirera.pc
#   durirera-tools  lprhost and camsim
#   durirera-gate   lprgate as a systemd service (apps/lprgate/packaging)
# The packages come out in <dir>/packages/.

# A build configured without a type is an install build: Release.
if(NOT CMAKE_BUILD_TYPE AND NOT CMAKE_CONFIGURATION_TYPES)
  set(CMAKE_BUILD_TYPE Release CACHE STRING "Debug, Release, RelWithDebInfo or MinSizeRel" FORCE)
endif()

# libDURIRera.so -> libDURIRera.so.3 -> libDURIRera.so.3.3.0: programs
# record the major version and keep working across compatible releases.
if(NOT WIN32)
  set_target_properties(DURIRera PROPERTIES VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR})
endif()

if(WIN32)
  return()
endif()

set(CPACK_PACKAGE_NAME durirera)
set(CPACK_PACKAGE_VENDOR "DURIRera")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Server end of the link to licence-plate cameras")
set(CPACK_PACKAGE_CONTACT "DURIRera maintainers <durirera@localhost>")
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/packages)
set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL runtime development tools)
if(TARGET lprgate)
  list(APPEND CPACK_COMPONENTS_ALL gate)
  set(CPACK_DEBIAN_GATE_PACKAGE_NAME durirera-gate)
  set(CPACK_DEBIAN_GATE_PACKAGE_SECTION net)
  set(CPACK_COMPONENT_GATE_DESCRIPTION "DURIRera lane console lprgate as a service (systemd unit, /etc/lprgate, /var/lib/lprgate)")
  set(CPACK_COMPONENT_GATE_DEPENDS runtime)
  set(CPACK_DEBIAN_GATE_PACKAGE_CONTROL_EXTRA ${LPRGATE_PACKAGING_DIR}/conffiles ${LPRGATE_PACKAGING_DIR}/postinst
    ${LPRGATE_PACKAGING_DIR}/prerm ${LPRGATE_PACKAGING_DIR}/postrm)
  set(CPACK_DEBIAN_GATE_PACKAGE_CONTROL_STRICT_PERMISSION ON)
  set(DURIRERA_PACKAGE_TARGETS lprgate)
endif()
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION libs)
# Dependencies on libc, libssl and libiniparser are read from the binaries.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The tools link the library of the runtime package (found in the build).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_LIBRARY_OUTPUT_DIRECTORY})
# shlibs and the ldconfig trigger for the library package.
set(CPACK_DEBIAN_RUNTIME_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME durirera${PROJECT_VERSION_MAJOR})
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME durirera-dev)
set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME durirera-tools)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION utils)
set(CPACK_COMPONENT_RUNTIME_DESCRIPTION "DURIRera shared library")
set(CPACK_COMPONENT_DEVELOPMENT_DESCRIPTION "DURIRera header, CMake package and pkg-config file")
set(CPACK_COMPONENT_TOOLS_DESCRIPTION "DURIRera demo host (lprhost) and camera simulator (camsim)")
set(CPACK_COMPONENT_DEVELOPMENT_DEPENDS runtime)
set(CPACK_COMPONENT_TOOLS_DEPENDS runtime)
# The development package needs the runtime package of the same release.
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
include(CPack)

add_custom_target(package-deb
  COMMAND ${CMAKE_CPACK_COMMAND} --config ${CMAKE_BINARY_DIR}/CPackConfig.cmake
  DEPENDS DURIRera lprhost camsim ${DURIRERA_PACKAGE_TARGETS}
  WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
  COMMENT "Building the Debian packages in ${CMAKE_BINARY_DIR}/packages"
  VERBATIM)
