# cmake -P script: runs the tool once under strace and fails when the run opens any file other
# than the loader's cache and the shared libraries the tool is linked against (as ldd lists
# them). Variables: TOOL, STRACE, LDD, WORK_DIR.
cmake_minimum_required(VERSION 3.25)
foreach(program TOOL STRACE LDD)
  if(NOT EXISTS "${${program}}")
    message(FATAL_ERROR "${program} not found (${${program}}); scripts/setup.sh installs what the tests need")
  endif()
endforeach()
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})

# The libraries the loader resolves for the tool, by file name (a lookup may try several
# directories before it finds one).
execute_process(COMMAND ${LDD} ${TOOL} RESULT_VARIABLE status OUTPUT_VARIABLE listing ERROR_VARIABLE err)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "ldd failed (${status}): ${err}")
endif()
set(libraries)
string(REGEX MATCHALL "/[^ \t\n()]+" resolved "${listing}")
foreach(path IN LISTS resolved)
  get_filename_component(name ${path} NAME)
  list(APPEND libraries ${name})
endforeach()

# Environment variables that name configuration files for common libraries: the run must not
# read what they point at (nor anything else).
set(trace ${WORK_DIR}/openat.txt)
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env OPENSSL_CONF=${WORK_DIR}/openssl.cnf OPENSSL_MODULES=${WORK_DIR}/modules
          ${STRACE} -f -qq -e trace=open,openat,openat2,creat -o ${trace} ${TOOL} 2 1 1
  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(err MATCHES "strace: .*(Operation not permitted|ptrace)")
  message(STATUS "SKIPPED: strace cannot trace processes here: ${err}")
  return()
endif()
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the traced run failed (${status}):\n${out}\n${err}")
endif()

file(STRINGS ${trace} calls)
set(opened)
set(foreign)
foreach(call IN LISTS calls)
  if(NOT call MATCHES "(open|openat|openat2|creat)\\([^\"]*\"([^\"]*)\"")
    continue()
  endif()
  set(path ${CMAKE_MATCH_2})
  list(APPEND opened ${path})
  get_filename_component(name ${path} NAME)
  if(NOT path STREQUAL "/etc/ld.so.cache" AND NOT name IN_LIST libraries)
    list(APPEND foreign ${path})
  endif()
endforeach()
if(foreign)
  list(JOIN foreign "\n  " shown)
  message(FATAL_ERROR "the run opened files that are not its shared libraries:\n  ${shown}\nlibraries: ${libraries}")
endif()
if(NOT opened)
  message(FATAL_ERROR "strace recorded no open at all; the trace did not work:\n${err}")
endif()
list(JOIN opened ", " shown)
message(STATUS "the run opened only its shared libraries: ${shown}")
