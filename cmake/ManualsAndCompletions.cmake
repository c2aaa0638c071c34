# Manual pages and bash, zsh and fish completions, written at build time by
# each program from its own option table (the hidden --generate option), so
# they cannot drift from what it accepts. Pages install gzip-compressed, as
# Debian wants them. Included at the end, once the programs' targets exist.
if(NOT (TARGET oxkit OR TARGET wrenfall-notify))
  return()
endif()
find_program(OX_GZIP gzip)
set(_generated ${PROJECT_BINARY_DIR}/generated)
set(_outputs)
set(_programs)
foreach(_program oxkit wrenfall-notify)
  if(NOT TARGET ${_program})
    continue()
  endif()
  list(APPEND _programs ${_program})
  set(_files ${_generated}/man/${_program}.1 ${_generated}/bash/${_program} ${_generated}/zsh/_${_program}
             ${_generated}/fish/${_program}.fish)
  set(_page ${_generated}/man/${_program}.1)
  if(OX_GZIP)
    list(APPEND _files ${_generated}/man/${_program}.1.gz)
    set(_page ${_generated}/man/${_program}.1.gz)
  endif()
  add_custom_command(OUTPUT ${_files}
    COMMAND ${CMAKE_COMMAND} -DPROGRAM=$<TARGET_FILE:${_program}> -DNAME=${_program} -DOUT=${_generated}
            -DGZIP=${OX_GZIP} -P ${PROJECT_SOURCE_DIR}/cmake/GenerateProgramDocs.cmake
    DEPENDS ${_program} ${PROJECT_SOURCE_DIR}/cmake/GenerateProgramDocs.cmake
    COMMENT "Manual page and completions of ${_program}" VERBATIM)
  list(APPEND _outputs ${_files})
  install(FILES ${_page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT Tools)
  install(FILES ${_generated}/bash/${_program} DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
          COMPONENT Tools)
  install(FILES ${_generated}/zsh/_${_program} DESTINATION ${CMAKE_INSTALL_DATADIR}/zsh/site-functions COMPONENT Tools)
  install(FILES ${_generated}/fish/${_program}.fish DESTINATION ${CMAKE_INSTALL_DATADIR}/fish/vendor_completions.d
          COMPONENT Tools)
endforeach()
add_custom_target(ox_manual_pages ALL DEPENDS ${_outputs})

if(BUILD_TESTING AND TARGET oxkit AND TARGET wrenfall-notify)
  add_test(NAME completion
    COMMAND bash ${PROJECT_SOURCE_DIR}/apps/completion/completion_test.sh ${_generated}
            $<TARGET_FILE:oxkit> $<TARGET_FILE:wrenfall-notify>)
  set_tests_properties(completion PROPERTIES LABELS apps)
endif()
