# Compiles OXLogger_formats_fit.cpp, which must compile cleanly, and
# OXLogger_formats_mismatch.cpp, where every line marked "// expect: <reason>"
# must be refused naming that reason, with each compiler in COMPILERS. Syntax
# checks only: no code is generated.
# cmake -DCOMPILERS="g++;clang++" -DSOURCE_ROOT=<repository> -P OXLogger_format_checks.cmake
set(failures "")
foreach(cxx IN LISTS COMPILERS)
  set(flags -std=c++20 -fsyntax-only -Wall -Wextra -Werror -I${SOURCE_ROOT})
  execute_process(COMMAND ${cxx} ${flags} ${CMAKE_CURRENT_LIST_DIR}/OXLogger_formats_fit.cpp
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0)
    string(APPEND failures "${cxx}: OXLogger_formats_fit.cpp does not compile:\n${out}\n")
  endif()
  # Fewer cases than clang's default limit of 20 errors.
  execute_process(COMMAND ${cxx} ${flags} ${CMAKE_CURRENT_LIST_DIR}/OXLogger_formats_mismatch.cpp
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(rc EQUAL 0)
    string(APPEND failures "${cxx}: OXLogger_formats_mismatch.cpp compiles\n")
  endif()
  file(STRINGS ${CMAKE_CURRENT_LIST_DIR}/OXLogger_formats_mismatch.cpp lines)
  set(number 0)
  foreach(line IN LISTS lines)
    math(EXPR number "${number} + 1")
    if(line MATCHES "// expect: ([a-z_]+)")
      set(reason ${CMAKE_MATCH_1})
      string(FIND "${out}" "OXLogger_formats_mismatch.cpp:${number}:" at_line)
      string(FIND "${out}" "${reason}" named)
      if(at_line EQUAL -1 OR named EQUAL -1)
        string(APPEND failures "${cxx}: line ${number} is not refused with ${reason}\n")
      endif()
    endif()
  endforeach()
  if(failures)
    string(APPEND failures "${cxx} said:\n${out}\n")
  endif()
endforeach()
if(failures)
  message(FATAL_ERROR "${failures}")
endif()
