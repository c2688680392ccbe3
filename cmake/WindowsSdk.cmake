# The Windows SDK: what makes DURIRera.dll usable from any Windows
# application, on x86 and x64.
#  - exports by plain name through api/DURIRera.def (every export and
#    callback is __stdcall on x86; see the top of api/DURIRera.h);
#  - import libraries made from the .def: libDURIRera.dll.a for MinGW
#    (dlltool) and DURIRera.lib for Visual C++ (llvm-dlltool, the short
#    import format that /SAFESEH accepts), which on x86 map the decorated
#    names (_SocketInit@4) onto the plain exports; the MinGW one replaces the
#    linker's own, so lprhost and the tests link through it too;
#  - a VERSIONINFO resource; Release DLLs and tools are stripped (their
#    debug information split off into .debug files for the SDK package);
#  - the target package-windows: DURIRera-<version>-windows.zip with Release
#    builds of both architectures (made in <build>/sdk), the header, the
#    documentation, the bindings, the NuGet package, the examples and the
#    samples, and DURIRera-<version>-windows-symbols.zip beside it.
if(NOT WIN32)
  return()
endif()

if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  set(DURIRERA_ARCH x86)
else()
  set(DURIRERA_ARCH x64)
endif()

# ---- exports, version resource, stripping ----------------------------------
enable_language(RC)
configure_file(${CMAKE_SOURCE_DIR}/cmake/DURIRera.rc.in ${CMAKE_BINARY_DIR}/DURIRera.rc @ONLY)
target_sources(DURIRera PRIVATE ${CMAKE_SOURCE_DIR}/api/DURIRera.def ${CMAKE_BINARY_DIR}/DURIRera.rc)
set_source_files_properties(${CMAKE_BINARY_DIR}/DURIRera.rc PROPERTIES
  COMPILE_DEFINITIONS $<$<CONFIG:Debug>:DURIRERA_DEBUG_BUILD>)
if(DURIRERA_ARCH STREQUAL "x86")
  # __declspec(dllexport) of a __stdcall function would export the
  # decorated name (SocketInit@4): the plain names only, matched to the
  # decorated symbols by the stdcall fix-up.
  target_link_options(DURIRera PRIVATE -Wl,--kill-at -Wl,--enable-stdcall-fixup)
endif()
# Release files are stripped, unless DURIRERA_KEEP_SYMBOLS is set: the SDK
# package builds with -g and moves the debug information into .debug files
# itself (cmake/WindowsSdkPackage.cmake).
option(DURIRERA_KEEP_SYMBOLS "Release DLL and tools keep their symbols and debug information" OFF)
foreach(target DURIRera lprhost camsim)
  if(TARGET ${target} AND NOT DURIRERA_KEEP_SYMBOLS)
    target_link_options(${target} PRIVATE $<$<CONFIG:Release,MinSizeRel>:-s>)
  endif()
endforeach()

# ---- import libraries ----------------------------------------------------------
if(NOT CMAKE_DLLTOOL)
  message(FATAL_ERROR "dlltool of the MinGW-w64 binutils not found (binutils-mingw-w64)")
endif()
find_program(DURIRERA_LLVM_DLLTOOL NAMES llvm-dlltool llvm-dlltool-14)
if(NOT DURIRERA_LLVM_DLLTOOL)
  message(FATAL_ERROR "llvm-dlltool not found (apt-get install llvm)")
endif()
set(DURIRERA_MSVC_IMPLIB ${CMAKE_ARCHIVE_OUTPUT_DIRECTORY}/DURIRera.lib)
add_custom_command(TARGET DURIRera POST_BUILD
  COMMAND ${CMAKE_COMMAND}
    -DDEF=${CMAKE_SOURCE_DIR}/api/DURIRera.def
    -DARCH=${DURIRERA_ARCH}
    -DDLLTOOL=${CMAKE_DLLTOOL}
    -DLLVM_DLLTOOL=${DURIRERA_LLVM_DLLTOOL}
    -DNM=${CMAKE_NM}
    "-DOBJECTS=$<JOIN:$<TARGET_OBJECTS:durirera_objects>,|>"
    -DWORK=${CMAKE_BINARY_DIR}/implib
    "-DMINGW_IMPLIB=$<TARGET_LINKER_FILE:DURIRera>"
    -DMSVC_IMPLIB=${DURIRERA_MSVC_IMPLIB}
    -P ${CMAKE_SOURCE_DIR}/cmake/WindowsImportLibs.cmake
  BYPRODUCTS ${DURIRERA_MSVC_IMPLIB}
  COMMENT "Import libraries of DURIRera.dll (${DURIRERA_ARCH})"
  VERBATIM)

# The export check reads the DLL with this architecture's binutils.
if(TEST check_exports)
  set_tests_properties(check_exports PROPERTIES ENVIRONMENT "OBJDUMP=${CMAKE_OBJDUMP};NM=${CMAKE_NM}")
endif()

# ---- tests of what an integrator sees ------------------------------------------
if(DURIRERA_TESTS AND NOT DURIRERA_FUZZ)
  add_subdirectory(${CMAKE_SOURCE_DIR}/tests/windows ${CMAKE_BINARY_DIR}/tests/windows)
endif()

# ---- the SDK package ---------------------------------------------------------------
# The package builds its own Release trees (tests off) for both
# architectures, whatever this build is: cmake --build <build> --target
# package-windows gives <build>/DURIRera-<version>-windows.zip.
if(NOT DURIRERA_SDK_PART)
  cmake_host_system_information(RESULT DURIRERA_CORES QUERY NUMBER_OF_LOGICAL_CORES)
  if(DURIRERA_CORES GREATER 8)
    set(DURIRERA_CORES 8)
  endif()
  add_custom_target(package-windows
    COMMAND ${CMAKE_COMMAND}
      -DSOURCE=${CMAKE_SOURCE_DIR}
      -DWORK=${CMAKE_BINARY_DIR}/sdk
      -DZIP=${CMAKE_BINARY_DIR}/DURIRera-${PROJECT_VERSION}-windows.zip
      -DSYMBOLS_ZIP=${CMAKE_BINARY_DIR}/DURIRera-${PROJECT_VERSION}-windows-symbols.zip
      -DVERSION=${PROJECT_VERSION}
      -DJOBS=${DURIRERA_CORES}
      -P ${CMAKE_SOURCE_DIR}/cmake/WindowsSdkPackage.cmake
    COMMENT "Collecting DURIRera-${PROJECT_VERSION}-windows.zip (Release, x64 and x86)"
    USES_TERMINAL
    VERBATIM)
endif()
