# Builds DURIRera-<version>-windows.zip (run by the target package-windows):
#   cmake -DSOURCE=<repo> -DWORK=<dir> -DZIP=<file> -DVERSION=3.3.0 [-DJOBS=n]
#         -P cmake/WindowsSdkPackage.cmake
# Release builds of both architectures (tests off) are configured and built
# in WORK/x64 and WORK/x86, then collected:
#   DURIRera-<version>-windows/
#     x64/ x86/   DURIRera.dll DURIRera.lib libDURIRera.dll.a DURIRera.def
#                 lprhost.exe camsim.exe
#     include/DURIRera.h
#     samples/    ConfigA.ini whitelist-zh.csv whitelist-en.csv
#     README.md WINDOWS.md LICENSE
foreach(v SOURCE WORK ZIP VERSION)
  if(NOT DEFINED ${v})
    message(FATAL_ERROR "WindowsSdkPackage: ${v} is not set")
  endif()
endforeach()
if(NOT DEFINED JOBS)
  set(JOBS 4)
endif()

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    string(REPLACE ";" " " text "${ARGN}")
    message(FATAL_ERROR "WindowsSdkPackage: failed: ${text}")
  endif()
endfunction()

set(name DURIRera-${VERSION}-windows)
set(stage ${WORK}/${name})
file(REMOVE_RECURSE ${stage})
file(REMOVE ${ZIP})

foreach(arch x64 x86)
  if(arch STREQUAL "x64")
    set(toolchain ${SOURCE}/cmake/mingw-w64-x86_64.cmake)
  else()
    set(toolchain ${SOURCE}/cmake/mingw-w64-i686.cmake)
  endif()
  set(tree ${WORK}/${arch})
  run(${CMAKE_COMMAND} -S ${SOURCE} -B ${tree} -G Ninja
    -DCMAKE_TOOLCHAIN_FILE=${toolchain} -DCMAKE_BUILD_TYPE=Release
    -DDURIRERA_TESTS=OFF -DDURIRERA_SDK_PART=ON)
  run(${CMAKE_COMMAND} --build ${tree} --parallel ${JOBS} --target DURIRera lprhost camsim)
  set(out ${stage}/${arch})
  file(MAKE_DIRECTORY ${out})
  file(COPY ${tree}/bin/DURIRera.dll ${tree}/bin/lprhost.exe ${tree}/bin/camsim.exe
    ${tree}/lib/DURIRera.lib ${tree}/lib/libDURIRera.dll.a ${SOURCE}/api/DURIRera.def
    DESTINATION ${out})
endforeach()

file(COPY ${SOURCE}/api/DURIRera.h DESTINATION ${stage}/include)
file(COPY ${SOURCE}/samples/ConfigA.ini ${SOURCE}/samples/whitelist-zh.csv ${SOURCE}/samples/whitelist-en.csv
  DESTINATION ${stage}/samples)
file(COPY ${SOURCE}/README.md ${SOURCE}/LICENSE DESTINATION ${stage})
file(COPY_FILE ${SOURCE}/docs/windows-sdk.md ${stage}/WINDOWS.md)

run(${CMAKE_COMMAND} -E chdir ${WORK} ${CMAKE_COMMAND} -E tar cf ${ZIP} --format=zip ${name})
message(STATUS "WindowsSdkPackage: ${ZIP}")
