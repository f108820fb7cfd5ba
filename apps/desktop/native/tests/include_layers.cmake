# Checks that the program's includes run one way:
#   program -> commands -> tasks -> overlay -> state
# A layer includes its own folder and the layers after it. Any other folder
# of the program is a module of its own (like presence/): it includes none of
# the layers, and every layer may include it. Libraries include nothing of
# the program.
#
#   cmake -DPROGRAM=<the program's src> -DLIBS=<libs> -P include_layers.cmake
#
# Within state/, what `Native` includes (its records and their files) does
# not include "state/native.h" back.
#
# Prints one line per include that runs the wrong way and fails when there is
# any.

cmake_minimum_required(VERSION 3.25)

set(layers program commands tasks overlay state)
set(reach_program program commands tasks overlay state)
set(reach_commands commands tasks overlay state)
set(reach_tasks tasks overlay state)
set(reach_overlay overlay state)
set(reach_state state)

get_filename_component(PROGRAM "${PROGRAM}" ABSOLUTE)
get_filename_component(LIBS "${LIBS}" ABSOLUTE)
set(violations 0)

# The includes of `file` ("..." or <...>) whose first folder is one of the
# layers, as "<layer>|<path>".
function(included_layers file out)
  set(include_line "^[ \t]*#[ \t]*include[ \t]*[\"<]([^\">]+)[\">]")
  file(STRINGS "${file}" lines REGEX "${include_line}")
  set(found "")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "${include_line}.*$" "\\1" path "${line}")
    string(REGEX MATCH "^[^/]+/" top "${path}")
    string(REGEX REPLACE "/$" "" top "${top}")
    if(top IN_LIST layers)
      list(APPEND found "${top}|${path}")
    endif()
  endforeach()
  set(${out} "${found}" PARENT_SCOPE)
endfunction()

function(report file path why)
  message("${file}: includes \"${path}\": ${why}")
  math(EXPR count "${violations} + 1")
  set(violations ${count} PARENT_SCOPE)
endfunction()

file(GLOB_RECURSE program_files RELATIVE "${PROGRAM}" "${PROGRAM}/*.h" "${PROGRAM}/*.cpp")
foreach(relative IN LISTS program_files)
  string(REGEX MATCH "^[^/]+/" folder "${relative}")
  string(REGEX REPLACE "/$" "" folder "${folder}")
  if(folder STREQUAL "")
    message("${relative}: outside the program's folders")
    math(EXPR violations "${violations} + 1")
    continue()
  endif()
  if(folder IN_LIST layers)
    set(reach ${reach_${folder}})
    list(JOIN reach ", " reach_text)
    set(why "${folder}/ reaches only ${reach_text}")
  else()
    set(reach "")
    set(why "${folder}/ is a module and reaches none of the layers")
  endif()
  included_layers("${PROGRAM}/${relative}" found)
  foreach(entry IN LISTS found)
    string(REPLACE "|" ";" parts "${entry}")
    list(GET parts 0 top)
    list(GET parts 1 path)
    if(NOT top IN_LIST reach)
      report("${relative}" "${path}" "${why}")
    endif()
  endforeach()
endforeach()

# The files `Native` is built from, and the records and files they include.
set(native_parts "")
foreach(file native.h native.cpp)
  if(EXISTS "${PROGRAM}/state/${file}")
    included_layers("${PROGRAM}/state/${file}" found)
    foreach(entry IN LISTS found)
      string(REGEX MATCH "^state[|]state/(.+)[.]h$" part "${entry}")
      if(part AND NOT CMAKE_MATCH_1 STREQUAL "native")
        list(APPEND native_parts "${CMAKE_MATCH_1}")
      endif()
    endforeach()
  endif()
endforeach()
foreach(part IN LISTS native_parts)
  foreach(file "state/${part}.h" "state/${part}.cpp")
    if(NOT EXISTS "${PROGRAM}/${file}")
      continue()
    endif()
    included_layers("${PROGRAM}/${file}" found)
    if("state|state/native.h" IN_LIST found)
      report("${file}" "state/native.h" "Native includes this file, so it cannot include Native back")
    endif()
  endforeach()
endforeach()

file(GLOB_RECURSE library_files "${LIBS}/*.h" "${LIBS}/*.hpp" "${LIBS}/*.cpp" "${LIBS}/*.cc")
foreach(file IN LISTS library_files)
  included_layers("${file}" found)
  file(RELATIVE_PATH relative "${LIBS}" "${file}")
  foreach(entry IN LISTS found)
    string(REPLACE "|" ";" parts "${entry}")
    list(GET parts 1 path)
    report("libs/${relative}" "${path}" "a library includes nothing of the program")
  endforeach()
endforeach()

if(violations GREATER 0)
  message(FATAL_ERROR "${violations} file(s) or include(s) out of their layer")
endif()
