# Manual pages (made from each program's --help with help2man, when it is
# installed) and bash completions (apps/completion/) for the programs. Included
# at the end, once the programs' targets exist.
set(_completions ${PROJECT_SOURCE_DIR}/apps/completion)
if(TARGET oxkit OR TARGET wrenfall-notify)
  foreach(_program oxkit wrenfall-notify)
    install(FILES ${_completions}/${_program} DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions COMPONENT Tools)
  endforeach()
  if(BUILD_TESTING)
    add_test(NAME completion COMMAND bash ${_completions}/completion_test.sh ${_completions})
    set_tests_properties(completion PROPERTIES LABELS apps)
  endif()
endif()

find_program(OX_HELP2MAN help2man)
if(NOT OX_HELP2MAN OR NOT (TARGET oxkit OR TARGET wrenfall-notify))
  if(NOT OX_HELP2MAN)
    message(STATUS "help2man not found: no manual pages")
  endif()
  return()
endif()
set(_pages)
set(_oxkit_name "data transforms of the foundation kit from the command line")
set(_wrenfall-notify_name "run push payloads through the notification extension")
foreach(_program oxkit wrenfall-notify)
  if(NOT TARGET ${_program})
    continue()
  endif()
  set(_page ${PROJECT_BINARY_DIR}/man/${_program}.1)
  add_custom_command(OUTPUT ${_page}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man
    COMMAND ${OX_HELP2MAN} --no-info --no-discard-stderr --name "${_${_program}_name}"
            --output ${_page} $<TARGET_FILE:${_program}>
    DEPENDS ${_program}
    COMMENT "Manual page ${_program}.1" VERBATIM)
  list(APPEND _pages ${_page})
endforeach()
add_custom_target(ox_manual_pages ALL DEPENDS ${_pages})
install(FILES ${_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT Tools)
