# cmake -DSOURCE_DIR=<repository> -DFOLDERS="kit/logging;…" -DDESTINATION=<dir> -P StageHeaders.cmake
#
# Writes the headers to install into DESTINATION/ox/<folder>/…: every header
# of the FOLDERS outside internal/ folders, and the internal headers those
# include (test support such as kit/concurrency/internal/StreamReading.h is
# included by tests alone, so it stays out). In the copies, the include lines
# that name the repository's folders (#include "kit/…", "platform/…",
# "extension/…") get the ox/ prefix, so <prefix>/include alone finds them while
# the sources keep their short form. Files are rewritten only when their text
# changes, and copies of headers gone from the sources are removed.
cmake_minimum_required(VERSION 3.25)
set(_include_line "#[ \t]*include[ \t]*\"((kit|platform|extension)/[^\"]+)\"")

set(_pending "")
foreach(_folder IN LISTS FOLDERS)
  file(GLOB_RECURSE _found RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/${_folder}/*.h)
  foreach(_header IN LISTS _found)
    if(NOT _header MATCHES "(^|/)internal/" AND NOT _header MATCHES "_test[^/]*\\.h$")
      list(APPEND _pending ${_header})
    endif()
  endforeach()
endforeach()

set(_staged "")
while(_pending)
  list(POP_FRONT _pending _header)
  if(_header IN_LIST _staged)
    continue()
  endif()
  list(APPEND _staged ${_header})
  file(READ ${SOURCE_DIR}/${_header} _text)
  string(REGEX MATCHALL "${_include_line}" _includes "${_text}")
  foreach(_line IN LISTS _includes)
    string(REGEX REPLACE "${_include_line}" "\\1" _included "${_line}")
    if(EXISTS ${SOURCE_DIR}/${_included} AND NOT _included IN_LIST _staged)
      list(APPEND _pending ${_included})
    endif()
  endforeach()
  string(REGEX REPLACE "${_include_line}" "#include \"ox/\\1\"" _text "${_text}")
  set(_copy ${DESTINATION}/ox/${_header})
  set(_old "")
  if(EXISTS ${_copy})
    file(READ ${_copy} _old)
  endif()
  if(NOT _old STREQUAL _text)
    file(WRITE ${_copy} "${_text}")
  endif()
endwhile()

file(GLOB_RECURSE _copies RELATIVE ${DESTINATION}/ox ${DESTINATION}/ox/*)
foreach(_copy IN LISTS _copies)
  if(NOT _copy IN_LIST _staged)
    file(REMOVE ${DESTINATION}/ox/${_copy})
  endif()
endforeach()
