# What `cmake --install` puts where, the exported targets for find_package, the
# pkg-config file; scripts/package makes the Debian packages from them. Components: Runtime (the
# shared libraries), Development (headers, link libraries, package files) and
# Tools (the programs with their data, manual pages and completions).
include(CMakePackageConfigHelpers)

get_property(_ox_libraries GLOBAL PROPERTY OX_INSTALLED_LIBRARIES)
get_property(_ox_programs GLOBAL PROPERTY OX_INSTALLED_PROGRAMS)

# Libraries find each other beside themselves, in the build tree (<build>/lib)
# as installed: built with that search path, none is rewritten at install,
# so none carries the empty entry CMake leaves in a path it will rewrite.
set_target_properties(${_ox_libraries} PROPERTIES INSTALL_RPATH "$ORIGIN" BUILD_WITH_INSTALL_RPATH ON)

# The umbrella: every library of the kit and the platform layer (not the
# extension), as ox-kit.pc; each one's registrations run in the program.
set(_ox_kit_libraries ${_ox_libraries})
list(REMOVE_ITEM _ox_kit_libraries ox_extension)
add_library(ox_kit INTERFACE)
target_link_libraries(ox_kit INTERFACE ${_ox_kit_libraries})
set_target_properties(ox_kit PROPERTIES EXPORT_NAME kit)
add_library(ox::kit ALIAS ox_kit)

install(TARGETS ${_ox_libraries} ox_kit EXPORT oxTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Runtime NAMELINK_COMPONENT Development
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Development
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT Runtime)

# Headers keep their repository paths under include/ox: kit/logging/OXLogger.h
# is installed as include/ox/kit/logging/OXLogger.h, its include lines rewritten
# to the ox/ prefix, so users put <prefix>/include alone on their include path.
# The public headers are those outside internal/ folders and the internal ones
# they include; test support is left out. cmake/StageHeaders.cmake writes the
# installed copies into <build>/installed-include at every build.
set(_ox_folders "")
set(_ox_header_globs "")
foreach(_lib IN LISTS _ox_libraries)
  get_target_property(_dir ${_lib} SOURCE_DIR)
  file(RELATIVE_PATH _folder ${PROJECT_SOURCE_DIR} ${_dir})
  list(APPEND _ox_folders ${_folder})
  list(APPEND _ox_header_globs ${_dir}/*.h)
endforeach()
file(GLOB_RECURSE _ox_headers CONFIGURE_DEPENDS ${_ox_header_globs})
set(OX_STAGED_INCLUDE_DIR ${PROJECT_BINARY_DIR}/installed-include)
add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/installed-include.stamp
  COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${PROJECT_SOURCE_DIR} "-DFOLDERS=${_ox_folders}"
          -DDESTINATION=${OX_STAGED_INCLUDE_DIR} -P ${PROJECT_SOURCE_DIR}/cmake/StageHeaders.cmake
  COMMAND ${CMAKE_COMMAND} -E touch ${PROJECT_BINARY_DIR}/installed-include.stamp
  DEPENDS ${_ox_headers} ${PROJECT_SOURCE_DIR}/cmake/StageHeaders.cmake
  COMMENT "Staging the headers to install" VERBATIM)
add_custom_target(ox_installed_headers ALL DEPENDS ${PROJECT_BINARY_DIR}/installed-include.stamp)
install(DIRECTORY ${OX_STAGED_INCLUDE_DIR}/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT Development)

# <ox/Version.h>: the kit's version for the preprocessor.
configure_file(cmake/Version.h.in ${PROJECT_BINARY_DIR}/include/ox/Version.h @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/include/ox/Version.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/ox COMPONENT Development)

# Compiled into every target that links an installed library (see ox_library):
# one reference to each library the target links, chosen by the OX_LINKS_<name>
# definitions those libraries carry.
set(_ox_loaded "// Compiled into every program or library that links the kit through find_package(ox).
// The kit's libraries register classes, value transformers and error codes when
// they are loaded. A program that only looks these up by name refers to no
// symbol of theirs, and a linker run with --as-needed (as distributions build
// their packages) would leave them out: each reference below keeps one linked
// library needed, whatever the program calls and whatever the link flags.
#define OX_KEEP_LOADED(name) \\
    extern \"C\" __attribute__((visibility(\"default\"))) void ox_loaded_##name(); \\
    [[gnu::used]] static void (*const ox_keep_loaded_##name)() = &ox_loaded_##name;
")
foreach(_lib IN LISTS _ox_libraries)
  get_target_property(_name ${_lib} EXPORT_NAME)
  string(APPEND _ox_loaded "#ifdef OX_LINKS_${_name}\nOX_KEEP_LOADED(${_name})\n#endif\n")
endforeach()
file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/ox-loaded.cpp CONTENT "${_ox_loaded}")
install(FILES ${PROJECT_BINARY_DIR}/ox-loaded.cpp DESTINATION ${OX_CMAKE_PACKAGE_DIR} COMPONENT Development)

install(EXPORT oxTargets NAMESPACE ox:: DESTINATION ${OX_CMAKE_PACKAGE_DIR} COMPONENT Development)
if(BUILD_SHARED_LIBS)
  set(OX_STATIC "")
else()
  set(OX_STATIC ON)
endif()
# Components are the exported names: find_package(ox COMPONENTS logging storage).
set(OX_COMPONENTS kit)
foreach(_lib IN LISTS _ox_libraries)
  get_target_property(_name ${_lib} EXPORT_NAME)
  list(APPEND OX_COMPONENTS ${_name})
endforeach()
list(SORT OX_COMPONENTS)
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
  # Needed whatever the program calls (the load-time registrations), also when
  # the program is linked with --as-needed.
  set(OX_PC_LIBS "-L\${libdir} -Wl,--push-state,--no-as-needed${_pc_libs} -Wl,--pop-state")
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
  docs/wrenfall-notify.md docs/oxkit.md docs/using-the-kit.md
  DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/wrenfall-tools COMPONENT Tools)
# The pages show their pictures from images/ beside them.
install(DIRECTORY docs/images DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/wrenfall-tools COMPONENT Tools)
