# Shared conventions of the project's libraries:
#   include/zorvel/<name>/*.h  the public face
#   src/*.cpp                  the implementation
#   tests/*_test.cpp           GoogleTest cases, one executable per library
set(ZORVEL_WARNINGS -Wall -Wextra -Wno-missing-field-initializers)

# Code only the tests run (their runners, the service doubles, test support)
# is compiled far more often than it runs for long: -O1 takes a third off the
# cost of its coroutine-heavy files. Libraries and programs keep -O2.
set(ZORVEL_TEST_CODE_OPTIONS $<$<CONFIG:RelWithDebInfo,Release>:-O1>)

# zorvel_library(<target> [DEPS <libs...>])
function(zorvel_library target)
  cmake_parse_arguments(ARG "" "" "DEPS;PRIVATE_DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/src/*/*.cpp)
  if(NOT sources)
    # Header-only for now.
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${CMAKE_CURRENT_SOURCE_DIR}/include)
    target_link_libraries(${target} INTERFACE ${ARG_DEPS})
    return()
  endif()
  add_library(${target} STATIC ${sources})
  target_include_directories(${target} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
  target_compile_options(${target} PRIVATE ${ZORVEL_WARNINGS})
  target_link_libraries(${target} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
endfunction()

# zorvel_tests(<target> [DEPS <libs...>]) builds tests/*_test.cpp into one runner.
function(zorvel_tests target)
  cmake_parse_arguments(ARG "" "" "DEPS;LABELS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*_test.cpp)
  if(NOT sources)
    return()
  endif()
  add_executable(${target} ${sources})
  target_compile_options(${target} PRIVATE ${ZORVEL_WARNINGS} ${ZORVEL_TEST_CODE_OPTIONS})
  target_include_directories(${target} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src ${CMAKE_CURRENT_SOURCE_DIR}/tests)
  target_link_libraries(${target} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gtest_main GTest::gmock)
  target_compile_definitions(${target} PRIVATE ZORVEL_SOURCE_DIR="${PROJECT_SOURCE_DIR}" ZORVEL_BINARY_DIR="${PROJECT_BINARY_DIR}")
  set(properties TIMEOUT 300)
  if(ARG_LABELS)
    list(APPEND properties LABELS "${ARG_LABELS}")
  endif()
  gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60 PROPERTIES ${properties})
endfunction()

# zorvel_no_export_dynamic(<imported target>...) drops the --export-dynamic
# that GLib's gmodule adds to its users' links: nothing here looks symbols up
# in the executable (no GtkBuilder signal autoconnect, no plugins), and the
# ~34,000 exported symbols it would leave cost the dynamic linker time at
# every start.
function(zorvel_no_export_dynamic)
  foreach(target ${ARGN})
    get_target_property(options ${target} INTERFACE_LINK_OPTIONS)
    if(options)
      list(REMOVE_ITEM options "-Wl,--export-dynamic" "-rdynamic")
      set_target_properties(${target} PROPERTIES INTERFACE_LINK_OPTIONS "${options}")
    endif()
  endforeach()
endfunction()

# zorvel_unity_apart(<target> <regex>) compiles alone, outside the target's
# unity batches, each of its sources whose text matches <regex>.
function(zorvel_unity_apart target regex)
  get_target_property(sources ${target} SOURCES)
  foreach(source ${sources})
    file(STRINGS ${source} hits REGEX "${regex}" LIMIT_COUNT 1)
    if(hits)
      set_source_files_properties(${source} TARGET_DIRECTORY ${target} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    endif()
  endforeach()
endfunction()
