# The layer check itself, on a small tree with one file per rule: it must
# name exactly the includes that run the wrong way and fail.
#   cmake -DCHECK=<include_layers.cmake> -DFIXTURE=<tree> -P include_layers_test.cmake
cmake_minimum_required(VERSION 3.25)

execute_process(
  COMMAND ${CMAKE_COMMAND} -DPROGRAM=${FIXTURE}/src -DLIBS=${FIXTURE}/libs -P ${CHECK}
  RESULT_VARIABLE result
  OUTPUT_VARIABLE output
  ERROR_VARIABLE output)

set(expected
  "commands/reaches_down.cpp: includes \"program/setup.h\": commands/ reaches only commands, tasks, overlay, state"
  "loose.cpp: outside the program's folders"
  "overlay/reaches_tasks.h: includes \"tasks/background.h\": overlay/ reaches only overlay, state"
  "presence/module.h: includes \"state/native.h\": presence/ is a module and reaches none of the layers"
  "state/reaches_up.h: includes \"commands/dispatcher.h\": state/ reaches only state"
  "tasks/reaches_program.cpp: includes \"program/setup.h\": tasks/ reaches only tasks, overlay, state"
  "state/record.cpp: includes \"state/native.h\": Native includes this file, so it cannot include Native back"
  "libs/thing/src/thing.cpp: includes \"state/native.h\": a library includes nothing of the program")

if(result EQUAL 0)
  message(FATAL_ERROR "the check passed a tree with wrong includes:\n${output}")
endif()
string(REGEX MATCHALL "[^\n]+: (includes|outside)[^\n]+" reported "${output}")
list(SORT reported)
list(SORT expected)
if(NOT reported STREQUAL expected)
  list(JOIN reported "\n  " got)
  list(JOIN expected "\n  " want)
  message(FATAL_ERROR "the check reported\n  ${got}\ninstead of\n  ${want}")
endif()
