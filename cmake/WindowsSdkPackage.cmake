# Builds the SDK package DURIRera-<version>-windows.zip and its symbols,
# DURIRera-<version>-windows-symbols.zip (run by the target package-windows):
#   cmake -DSOURCE=<repo> -DWORK=<dir> -DZIP=<file> -DSYMBOLS_ZIP=<file> -DVERSION=3.3.0 [-DJOBS=n]
#         -P cmake/WindowsSdkPackage.cmake
# Release builds of both architectures (tests off, compiled with -g and the
# debug information split off) are configured and built in WORK/x64 and
# WORK/x86, a Linux Release library for the NuGet package in WORK/linux,
# the .NET Framework assembly by xbuild in WORK/net45, then collected:
#   DURIRera-<version>-windows/
#     x64/ x86/   DURIRera.dll DURIRera.lib libDURIRera.dll.a DURIRera.def
#                 lprhost.exe camsim.exe
#     include/DURIRera.h
#     docs/       the reference, the Windows guide, threads, performance and
#                 scaling notes
#     bindings/   csharp/ (sources, project files, lib/net45/ the compiled
#                 assembly with its XML documentation), pascal/, vb6/, python/
#     nuget/      DURIRera.Net.<version>.nupkg
#     examples/   c/ csharp/ python/ pascal/ lane examples
#     samples/    ConfigA.ini whitelist-zh.csv whitelist-en.csv
#     README.md WINDOWS.md CHANGELOG.md LICENSE
#   DURIRera-<version>-windows-symbols/
#     x64/ x86/   DURIRera.dll.debug lprhost.exe.debug camsim.exe.debug
foreach(v SOURCE WORK ZIP SYMBOLS_ZIP VERSION)
  if(NOT DEFINED ${v})
    message(FATAL_ERROR "WindowsSdkPackage: ${v} is not set")
  endif()
endforeach()
if(NOT DEFINED JOBS)
  set(JOBS 4)
endif()
find_program(XBUILD xbuild)
if(NOT XBUILD)
  message(FATAL_ERROR "WindowsSdkPackage: xbuild is missing (apt-get install mono-xbuild)")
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
set(symbols_name ${name}-symbols)
set(symbols ${WORK}/${symbols_name})
file(REMOVE_RECURSE ${stage} ${symbols})
file(REMOVE ${ZIP} ${SYMBOLS_ZIP})

# Release as always (-O3), with debug information that names no folder of
# this machine (the toolchain files keep their own CMAKE_<LANG>_FLAGS).
set(debug_flags "-g -fdebug-prefix-map=${SOURCE}=.")
foreach(arch x64 x86)
  if(arch STREQUAL "x64")
    set(toolchain ${SOURCE}/cmake/mingw-w64-x86_64.cmake)
    set(objcopy x86_64-w64-mingw32-objcopy)
  else()
    set(toolchain ${SOURCE}/cmake/mingw-w64-i686.cmake)
    set(objcopy i686-w64-mingw32-objcopy)
  endif()
  set(tree ${WORK}/${arch})
  run(${CMAKE_COMMAND} -S ${SOURCE} -B ${tree} -G Ninja
    -DCMAKE_TOOLCHAIN_FILE=${toolchain} -DCMAKE_BUILD_TYPE=Release
    "-DCMAKE_C_FLAGS_RELEASE=-O3 -DNDEBUG ${debug_flags}" "-DCMAKE_CXX_FLAGS_RELEASE=-O3 -DNDEBUG ${debug_flags}" -DDURIRERA_KEEP_SYMBOLS=ON
    -DDURIRERA_TESTS=OFF -DDURIRERA_SDK_PART=ON)
  run(${CMAKE_COMMAND} --build ${tree} --parallel ${JOBS} --target DURIRera lprhost camsim)
  set(out ${stage}/${arch})
  file(MAKE_DIRECTORY ${out} ${symbols}/${arch})
  file(REMOVE_RECURSE ${WORK}/split/${arch})
  file(MAKE_DIRECTORY ${WORK}/split/${arch})
  file(COPY ${tree}/lib/DURIRera.lib ${tree}/lib/libDURIRera.dll.a ${SOURCE}/api/DURIRera.def
    DESTINATION ${out})
  # Each file's debug information into <file>.debug, the file stripped and
  # given a debug link (the .debug's name and CRC) where debuggers look.
  foreach(file DURIRera.dll lprhost.exe camsim.exe)
    file(COPY_FILE ${tree}/bin/${file} ${WORK}/split/${arch}/${file})
    run(${CMAKE_COMMAND} -E chdir ${WORK}/split/${arch} ${objcopy} --only-keep-debug ${file} ${file}.debug)
    run(${CMAKE_COMMAND} -E chdir ${WORK}/split/${arch} ${objcopy} --strip-all ${file})
    run(${CMAKE_COMMAND} -E chdir ${WORK}/split/${arch} ${objcopy} --add-gnu-debuglink=${file}.debug ${file})
    file(COPY ${WORK}/split/${arch}/${file} DESTINATION ${out})
    file(COPY ${WORK}/split/${arch}/${file}.debug DESTINATION ${symbols}/${arch})
  endforeach()
endforeach()

# The Linux library of the NuGet package (runtimes/linux-x64/native).
set(linux ${WORK}/linux)
run(${CMAKE_COMMAND} -S ${SOURCE} -B ${linux} -G Ninja -DCMAKE_BUILD_TYPE=Release -DDURIRERA_TESTS=OFF)
run(${CMAKE_COMMAND} --build ${linux} --parallel ${JOBS} --target DURIRera)

# The .NET Framework assembly with its XML documentation, and the package.
run(${XBUILD} /nologo /v:minimal /p:Configuration=Release /p:Version=${VERSION}
  /p:BaseIntermediateOutputPath=${WORK}/net45-obj/ /p:OutputPath=${WORK}/net45/
  ${SOURCE}/bindings/csharp/net45/DURIRera.Net.csproj)
# The DLLs of the zip (stripped, with their debug links).
run(bash ${SOURCE}/scripts/pack-nuget.sh ${VERSION} ${WORK}/net45 ${WORK}/split/x86/DURIRera.dll
  ${WORK}/split/x64/DURIRera.dll ${linux}/bin/libDURIRera.so ${WORK}/nuget)

file(COPY ${SOURCE}/api/DURIRera.h DESTINATION ${stage}/include)
file(COPY ${SOURCE}/samples/ConfigA.ini ${SOURCE}/samples/whitelist-zh.csv ${SOURCE}/samples/whitelist-en.csv
  DESTINATION ${stage}/samples)
file(COPY ${SOURCE}/README.md ${SOURCE}/LICENSE ${SOURCE}/CHANGELOG.md DESTINATION ${stage})
file(COPY ${SOURCE}/docs/ DESTINATION ${stage}/docs)
# The Windows guide at the top as WINDOWS.md: its links, written relative
# to docs/ in the repository, are rebased onto the package's root.
file(READ ${SOURCE}/docs/windows-sdk.md guide)
string(REGEX REPLACE "\\]\\(([A-Za-z0-9_.-]+\\.(md|png))" "](docs/\\1" guide "${guide}")
string(REGEX REPLACE "\\]\\(\\.\\./" "](" guide "${guide}")
file(WRITE ${stage}/WINDOWS.md "${guide}")

set(cs ${stage}/bindings/csharp)
file(GLOB cs_sources ${SOURCE}/bindings/csharp/*.cs)
file(COPY ${cs_sources} ${SOURCE}/bindings/csharp/DURIRera.Net.csproj DESTINATION ${cs})
file(COPY ${SOURCE}/bindings/csharp/net45/DURIRera.Net.csproj DESTINATION ${cs}/net45)
file(COPY ${SOURCE}/bindings/csharp/nuget/DURIRera.Net.package.xml ${SOURCE}/bindings/csharp/nuget/DURIRera.Net.targets
  DESTINATION ${cs}/nuget)
file(COPY ${WORK}/net45/DURIRera.Net.dll ${WORK}/net45/DURIRera.Net.xml DESTINATION ${cs}/lib/net45)
file(COPY ${SOURCE}/bindings/pascal/DURIRera.pas DESTINATION ${stage}/bindings/pascal)
file(COPY ${SOURCE}/bindings/vb6/DURIRera.bas DESTINATION ${stage}/bindings/vb6)
if(EXISTS ${SOURCE}/bindings/python)
  file(COPY ${SOURCE}/bindings/python/ DESTINATION ${stage}/bindings/python
    PATTERN tests EXCLUDE PATTERN ".*" EXCLUDE PATTERN __pycache__ EXCLUDE PATTERN "*.egg-info" EXCLUDE PATTERN build EXCLUDE)
endif()
file(COPY ${WORK}/nuget/DURIRera.Net.${VERSION}.nupkg DESTINATION ${stage}/nuget)
foreach(example c/lane.c csharp/Lane.cs python/lane.py pascal/lane.dpr)
  get_filename_component(folder ${example} DIRECTORY)
  file(COPY ${SOURCE}/examples/${example} DESTINATION ${stage}/examples/${folder})
endforeach()

run(${CMAKE_COMMAND} -E chdir ${WORK} ${CMAKE_COMMAND} -E tar cf ${ZIP} --format=zip ${name})
run(${CMAKE_COMMAND} -E chdir ${WORK} ${CMAKE_COMMAND} -E tar cf ${SYMBOLS_ZIP} --format=zip ${symbols_name})
message(STATUS "WindowsSdkPackage: ${ZIP}")
message(STATUS "WindowsSdkPackage: ${SYMBOLS_ZIP}")
