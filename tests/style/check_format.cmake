# Every C and C++ source of the project is formatted as the root .clang-format
# says. Run as: cmake -DCLANG_FORMAT=<clang-format-14> -DSOURCE_DIR=<root> -P check_format.cmake
# Names each file at fault on a line of its own, with the command that fixes it.
find_package(Git QUIET)
if(GIT_FOUND AND EXISTS ${SOURCE_DIR}/.git)
  # Tracked files and new ones not ignored: build trees and outputs stay out.
  execute_process(
    COMMAND ${GIT_EXECUTABLE} ls-files --cached --others --exclude-standard
            -- "*.c" "*.cpp" "*.h" "*.hpp"
    WORKING_DIRECTORY ${SOURCE_DIR}
    OUTPUT_VARIABLE listed
    RESULT_VARIABLE git_result)
  if(NOT git_result EQUAL 0)
    message(FATAL_ERROR "cannot list the sources of ${SOURCE_DIR} with git")
  endif()
  string(REPLACE "\n" ";" files "${listed}")
  list(FILTER files EXCLUDE REGEX "^$")
else()
  file(GLOB_RECURSE files RELATIVE ${SOURCE_DIR}
    ${SOURCE_DIR}/*.c ${SOURCE_DIR}/*.cpp ${SOURCE_DIR}/*.h ${SOURCE_DIR}/*.hpp)
  list(FILTER files EXCLUDE REGEX "^(build[^/]*|out|\\.[^/]*)/")
endif()
set(present)
foreach(file IN LISTS files)
  if(EXISTS ${SOURCE_DIR}/${file})  # a file deleted but not yet committed
    list(APPEND present ${file})
  endif()
endforeach()
list(LENGTH present count)
if(count EQUAL 0)
  message(FATAL_ERROR "no C or C++ sources found under ${SOURCE_DIR}")
endif()

execute_process(
  COMMAND ${CLANG_FORMAT} --dry-run --Werror --style=file ${present}
  WORKING_DIRECTORY ${SOURCE_DIR}
  RESULT_VARIABLE result
  ERROR_VARIABLE diagnostics
  OUTPUT_QUIET)
if(result EQUAL 0)
  message(STATUS "${count} sources formatted as .clang-format says")
  return()
endif()
string(REGEX MATCHALL "[^\n]+:[0-9]+:[0-9]+: error: code should be clang-formatted" faults
       "${diagnostics}")
set(unformatted)
foreach(fault IN LISTS faults)
  string(REGEX REPLACE ":[0-9]+:[0-9]+: error: code should be clang-formatted$" "" file "${fault}")
  list(APPEND unformatted ${file})
endforeach()
list(REMOVE_DUPLICATES unformatted)
if(NOT unformatted)
  message(FATAL_ERROR "${CLANG_FORMAT} failed: ${diagnostics}")
endif()
foreach(file IN LISTS unformatted)
  message("${file}: not formatted as .clang-format says (fix: clang-format-14 -i ${file})")
endforeach()
list(LENGTH unformatted bad)
message(FATAL_ERROR "${bad} of ${count} sources are not formatted")
