# Makes the import libraries of DURIRera.dll from api/DURIRera.def:
# libDURIRera.dll.a (MinGW) with binutils' dlltool, and DURIRera.lib
# (Visual C++ and other MSVC-compatible linkers) with llvm-dlltool.
#
#   cmake -DDEF=api/DURIRera.def -DARCH=x86|x64 -DDLLTOOL=... -DLLVM_DLLTOOL=... -DNM=...
#         -DOBJECTS="a.obj|b.obj|..." -DWORK=dir -DMINGW_IMPLIB=libDURIRera.dll.a -DMSVC_IMPLIB=DURIRera.lib
#         -P cmake/WindowsImportLibs.cmake
#
# DURIRera.lib is in the short import format that Visual C++ itself writes:
# one small member per export, named after the DLL only (no build folder
# inside), and accepted by linkers that apply /SAFESEH on x86 (binutils'
# long-format members carry no SEH table and are refused there).
#
# x64 has one calling convention and plain names: the .def is used as it is.
# On x86 a compiler calls a __stdcall function by its decorated name
# (_SocketInit@4, through __imp__SocketInit@4), while the DLL exports the
# plain name. The byte counts are read from the library's own objects (nm),
# written into a decorated copy of the .def, and dlltool --kill-at makes
# import entries that carry the decorated symbol and name the plain export.
foreach(v DEF ARCH DLLTOOL LLVM_DLLTOOL OBJECTS WORK MINGW_IMPLIB MSVC_IMPLIB)
  if(NOT DEFINED ${v})
    message(FATAL_ERROR "WindowsImportLibs: ${v} is not set")
  endif()
endforeach()
string(REPLACE "|" ";" OBJECTS "${OBJECTS}")
file(MAKE_DIRECTORY "${WORK}")

file(STRINGS "${DEF}" def_lines)
set(names)
set(in_exports FALSE)
foreach(line IN LISTS def_lines)
  string(STRIP "${line}" line)
  if(line STREQUAL "" OR line MATCHES "^;")
    continue()
  endif()
  if(line STREQUAL "EXPORTS")
    set(in_exports TRUE)
  elseif(in_exports)
    list(APPEND names "${line}")
  endif()
endforeach()
if(NOT names)
  message(FATAL_ERROR "WindowsImportLibs: no exports in ${DEF}")
endif()

if(ARCH STREQUAL "x86")
  execute_process(COMMAND "${NM}" -g --defined-only ${OBJECTS}
    OUTPUT_VARIABLE symbols RESULT_VARIABLE nm_result)
  if(NOT nm_result EQUAL 0)
    message(FATAL_ERROR "WindowsImportLibs: ${NM} failed")
  endif()
  set(def "LIBRARY DURIRera.dll\nEXPORTS\n")
  foreach(name IN LISTS names)
    # "00000000 T _SocketInit@4"
    if(NOT symbols MATCHES " T _${name}@([0-9]+)\n")
      message(FATAL_ERROR "WindowsImportLibs: no __stdcall definition of ${name} in the library's objects")
    endif()
    string(APPEND def "    ${name}@${CMAKE_MATCH_1}\n")
  endforeach()
  set(input_def "${WORK}/DURIRera-x86-decorated.def")
  file(WRITE "${input_def}" "${def}")
  set(dlltool_flags -m i386 --kill-at)
  set(llvm_flags -m i386 -k)
else()
  set(input_def "${DEF}")
  set(dlltool_flags -m i386:x86-64)
  set(llvm_flags -m i386:x86-64)
endif()

# dlltool names the members after the output path: made under its bare
# name in WORK and copied, so that no folder of this machine is inside.
get_filename_component(mingw_name "${MINGW_IMPLIB}" NAME)
file(REMOVE "${WORK}/${mingw_name}")
execute_process(COMMAND "${DLLTOOL}" ${dlltool_flags} -d "${input_def}" -D DURIRera.dll -l "${mingw_name}"
  WORKING_DIRECTORY "${WORK}" RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "WindowsImportLibs: ${DLLTOOL} could not make ${MINGW_IMPLIB}")
endif()
file(COPY_FILE "${WORK}/${mingw_name}" "${MINGW_IMPLIB}")
file(REMOVE "${MSVC_IMPLIB}")
execute_process(COMMAND "${LLVM_DLLTOOL}" ${llvm_flags} -d "${input_def}" -D DURIRera.dll -l "${MSVC_IMPLIB}"
  WORKING_DIRECTORY "${WORK}" RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "WindowsImportLibs: ${LLVM_DLLTOOL} could not make ${MSVC_IMPLIB}")
endif()
