# Makes the import libraries of DURIRera.dll from api/DURIRera.def:
# libDURIRera.dll.a (MinGW) and DURIRera.lib (Visual C++), with dlltool.
#
#   cmake -DDEF=api/DURIRera.def -DARCH=x86|x64 -DDLLTOOL=... -DNM=...
#         -DOBJECTS="a.obj|b.obj|..." -DWORK=dir -DOUTPUTS="libDURIRera.dll.a|DURIRera.lib"
#         -P cmake/WindowsImportLibs.cmake
#
# x64 has one calling convention and plain names: the .def is used as it is.
# On x86 a compiler calls a __stdcall function by its decorated name
# (_SocketInit@4, through __imp__SocketInit@4), while the DLL exports the
# plain name. The byte counts are read from the library's own objects (nm),
# written into a decorated copy of the .def, and dlltool --kill-at makes
# import entries that carry the decorated symbol and name the plain export.
foreach(v DEF ARCH DLLTOOL OBJECTS WORK OUTPUTS)
  if(NOT DEFINED ${v})
    message(FATAL_ERROR "WindowsImportLibs: ${v} is not set")
  endif()
endforeach()
string(REPLACE "|" ";" OBJECTS "${OBJECTS}")
string(REPLACE "|" ";" OUTPUTS "${OUTPUTS}")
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
else()
  set(input_def "${DEF}")
  set(dlltool_flags -m i386:x86-64)
endif()

foreach(output IN LISTS OUTPUTS)
  execute_process(COMMAND "${DLLTOOL}" ${dlltool_flags} -d "${input_def}" -D DURIRera.dll -l "${output}"
    WORKING_DIRECTORY "${WORK}" RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "WindowsImportLibs: ${DLLTOOL} could not make ${output}")
  endif()
endforeach()
