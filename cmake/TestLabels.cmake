# Every test carries a label, so a quick loop is one command:
#   ctest -L unit      one floor at a time, no server
#   ctest -L system    the server's threads against simulated cameras
#   ctest -L windows   every test of a Windows build (run under Wine)
# Test programs of GoogleTest name their labels where their cases are
# discovered (tests/CMakeLists.txt). durirera_label_tests(), called at the
# end of each CMakeLists.txt that adds tests, gives every test of that
# folder that names none "system" (check_exports: "unit"), and on Windows
# also "windows".
# The labels of one test (or test program): "unit" when unit is true, else
# "system"; on Windows also "windows".
function(durirera_labels_of unit out)
  if(unit)
    set(labels unit)
  else()
    set(labels system)
  endif()
  if(WIN32)
    list(APPEND labels windows)
  endif()
  set(${out} "${labels}" PARENT_SCOPE)
endfunction()

function(durirera_label_tests)
  get_property(tests DIRECTORY PROPERTY TESTS)
  foreach(test ${tests})
    get_test_property(${test} LABELS labels)
    if(labels)
      continue()
    endif()
    string(COMPARE EQUAL "${test}" "check_exports" unit)
    durirera_labels_of(${unit} labels)
    set_tests_properties(${test} PROPERTIES LABELS "${labels}")
  endforeach()
endfunction()
