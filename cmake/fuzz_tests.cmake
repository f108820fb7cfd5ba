# Short runs of fuzz targets as tests of the main build. The fuzz project is
# built once (the fixture's setup test), then each target runs for a few
# seconds from its seeds; scripts/fuzz.sh runs them long.
#   zorvel_fuzz_tests(<target>...)
get_property(_zorvel_fuzz_build_added GLOBAL PROPERTY ZORVEL_FUZZ_BUILD_TEST)
if(NOT _zorvel_fuzz_build_added)
  set_property(GLOBAL PROPERTY ZORVEL_FUZZ_BUILD_TEST ON)
  add_test(NAME fuzz_build COMMAND ${PROJECT_SOURCE_DIR}/scripts/fuzz.sh --build-only)
  set_tests_properties(fuzz_build PROPERTIES FIXTURES_SETUP fuzz_build TIMEOUT 1800 LABELS fuzz)
endif()

function(zorvel_fuzz_tests)
  foreach(target ${ARGN})
    add_test(NAME ${target}_short COMMAND ${PROJECT_SOURCE_DIR}/scripts/fuzz.sh --no-build --seconds 3 ${target})
    set_tests_properties(${target}_short PROPERTIES FIXTURES_REQUIRED fuzz_build TIMEOUT 120 LABELS fuzz)
  endforeach()
endfunction()
