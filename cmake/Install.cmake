# What `cmake --install` puts where, the exported targets for find_package, the
# pkg-config file; scripts/package makes the Debian packages from them. Components: Runtime (the
# shared libraries), Development (headers, link libraries, package files) and
# Tools (the programs with their data, manual pages and completions).
include(CMakePackageConfigHelpers)

get_property(_ox_libraries GLOBAL PROPERTY OX_INSTALLED_LIBRARIES)
get_property(_ox_kit_libraries GLOBAL PROPERTY OX_KIT_LIBRARIES)
get_property(_ox_programs GLOBAL PROPERTY OX_INSTALLED_PROGRAMS)
set(OX_CMAKE_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/ox)

# Libraries find each other beside themselves.
set_target_properties(${_ox_libraries} PROPERTIES INSTALL_RPATH "$ORIGIN")

# The umbrella: every kit library (and through them the platform layer).
add_library(ox_kit INTERFACE)
target_link_libraries(ox_kit INTERFACE ${_ox_kit_libraries})
set_target_properties(ox_kit PROPERTIES EXPORT_NAME kit)
add_library(ox::kit ALIAS ox_kit)

install(TARGETS ${_ox_libraries} ox_kit EXPORT oxTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Runtime NAMELINK_COMPONENT Development
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Development
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT Runtime)

# Headers keep their repository paths under include/ox: kit/logging/OXLogger.h
# is installed as include/ox/kit/logging/OXLogger.h.
foreach(_lib IN LISTS _ox_libraries)
  get_target_property(_dir ${_lib} SOURCE_DIR)
  file(RELATIVE_PATH _folder ${PROJECT_SOURCE_DIR} ${_dir})
  install(DIRECTORY ${_dir}/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/ox/${_folder} COMPONENT Development
    FILES_MATCHING PATTERN "*.h" PATTERN "*_test*.h" EXCLUDE)
endforeach()

install(EXPORT oxTargets NAMESPACE ox:: DESTINATION ${OX_CMAKE_PACKAGE_DIR} COMPONENT Development)
if(BUILD_SHARED_LIBS)
  set(OX_STATIC "")
else()
  set(OX_STATIC ON)
endif()
configure_package_config_file(cmake/oxConfig.cmake.in ${PROJECT_BINARY_DIR}/oxConfig.cmake
  INSTALL_DESTINATION ${OX_CMAKE_PACKAGE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/oxConfigVersion.cmake COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/oxConfig.cmake ${PROJECT_BINARY_DIR}/oxConfigVersion.cmake
  DESTINATION ${OX_CMAKE_PACKAGE_DIR} COMPONENT Development)

# pkg-config: one umbrella file, ox-kit.pc, for the kit and the platform layer.
set(_pc_libs "")
foreach(_lib IN LISTS _ox_libraries)
  if(NOT _lib STREQUAL "ox_extension")
    string(APPEND _pc_libs " -l${_lib}")
  endif()
endforeach()
if(BUILD_SHARED_LIBS)
  set(OX_PC_LIBS "-L\${libdir}${_pc_libs}")
  set(OX_PC_REQUIRES_PRIVATE "")
else()
  set(OX_PC_LIBS "-L\${libdir} -Wl,--whole-archive${_pc_libs} -Wl,--no-whole-archive -pthread")
  set(OX_PC_REQUIRES_PRIVATE "Requires.private: libcrypto zlib liblzma liblz4 libplist-2.0 icu-uc icu-i18n libcurl libpng16 libjpeg sqlite3")
endif()
# Relative to the .pc file, so an install moved to another prefix still works.
file(RELATIVE_PATH OX_PC_PREFIX /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
configure_file(cmake/ox-kit.pc.in ${PROJECT_BINARY_DIR}/ox-kit.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/ox-kit.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT Development)

# Programs and what they read at run time, found relative to the program.
if(_ox_programs)
  install(TARGETS ${_ox_programs} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT Tools)
endif()
if(TARGET wrenfall-notify)
  install(DIRECTORY examples/WrenfallNotify.bundle examples/payloads
    DESTINATION ${CMAKE_INSTALL_DATADIR}/wrenfall COMPONENT Tools)
endif()
include(cmake/ManualsAndCompletions.cmake)
# What the Debian packages hold, built without the tests (scripts/package).
add_custom_target(ox_package_contents)
add_dependencies(ox_package_contents ${_ox_libraries} ${_ox_programs})
if(TARGET ox_manual_pages)
  add_dependencies(ox_package_contents ox_manual_pages)
endif()
install(FILES LICENSE DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/libox COMPONENT Runtime)
install(FILES LICENSE README.md CHANGELOG.md docs/architecture.md
  DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/wrenfall-tools COMPONENT Tools)
