# Warnings and sanitizers apply to our own targets only.
set(OX_WARNINGS -Wall -Wextra)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  # At -O2, g++ 12 reports -Wrestrict inside libstdc++'s own string code and
  # -Wmaybe-uninitialized through std::optional (known false positives). Definite
  # uses of uninitialised values stay errors, and the clang build checks too.
  list(APPEND OX_WARNINGS -Wno-restrict -Wno-maybe-uninitialized)
endif()
if(CMAKE_UNITY_BUILD AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  # g++ takes every source of a unity file for a header and warns when a type
  # holds one of that source's file-private types.
  list(APPEND OX_WARNINGS -Wno-subobject-linkage)
endif()
if(OX_WERROR)
  list(APPEND OX_WARNINGS -Werror)
endif()
# clang 14's function-type check emits label differences that its assembler
# cannot place once coroutine frames are split ("Cannot represent a difference
# across sections"); every other UndefinedBehaviorSanitizer check stays on.
set(OX_NO_FUNCTION_SANITIZER "")
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 15)
  set(OX_NO_FUNCTION_SANITIZER -fno-sanitize=function)
endif()
if(OX_SANITIZE)
  add_compile_options(-fsanitize=address,undefined ${OX_NO_FUNCTION_SANITIZER} -fno-omit-frame-pointer
                      -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
if(OX_FUZZ)
  # Libraries carry coverage instrumentation; only the targets link the fuzzer driver.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined ${OX_NO_FUNCTION_SANITIZER} -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()
if(OX_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()

# Frame pointers in every optimised build as well: the main-thread watchdog
# walks the stalled thread's stack by them (platform/system/MainThreadStack.h),
# and one function without them ends the walk there.
set(OX_FRAME_POINTERS -fno-omit-frame-pointer -mno-omit-leaf-frame-pointer)

# ox_library(NAME [INTERNAL] SOURCES … [DEPS public…] [PRIVATE_DEPS …])
# One library per subsystem folder. Headers are included by their path from the
# repository root: #include "kit/logging/OXLogger.h". Installed, the headers sit
# under <prefix>/include/ox/ with their own include lines rewritten to the ox/
# prefix (cmake/StageHeaders.cmake), so <prefix>/include alone is on users'
# include path; in a build tree, <build>/include/ox links to the sources and
# holds the generated <ox/Version.h>, so that projects using the kit through
# add_subdirectory write <ox/…> the same way. Every library but the INTERNAL
# ones is installed and exported as ox::<name without ox_>, e.g. ox_logging as
# ox::logging.
set(OX_CMAKE_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/ox)
function(ox_library name)
  cmake_parse_arguments(A "INTERNAL" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(${name} ${A_SOURCES})
  target_include_directories(${name} PUBLIC
    $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}> $<BUILD_INTERFACE:${PROJECT_BINARY_DIR}/include>
    $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
  target_compile_features(${name} PUBLIC cxx_std_20)
  target_compile_options(${name} PRIVATE ${OX_WARNINGS} ${OX_FRAME_POINTERS})
  target_link_libraries(${name} PUBLIC ${A_DEPS} PRIVATE ${A_PRIVATE_DEPS})
  if(A_INTERNAL)
    return()
  endif()
  string(REGEX REPLACE "^ox_" "" _export_name ${name})
  set_target_properties(${name} PROPERTIES
    EXPORT_NAME ${_export_name} VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR})
  # Programs that link the library through the installed package compile
  # ox-loaded.cpp (cmake/Install.cmake), which refers to ox_loaded_<name> of
  # every library the program links: a linker run with --as-needed then keeps
  # each one, and its load-time registrations run, whatever the program calls.
  set(_anchor ${CMAKE_CURRENT_BINARY_DIR}/${name}_loaded.cpp)
  file(CONFIGURE OUTPUT ${_anchor} CONTENT
       "extern \"C\" __attribute__((visibility(\"default\"))) void ox_loaded_${_export_name}() {}\n")
  # Apart from the unity groups, which it would otherwise reshuffle.
  set_source_files_properties(${_anchor} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  target_sources(${name} PRIVATE ${_anchor})
  target_compile_definitions(${name} INTERFACE $<INSTALL_INTERFACE:OX_LINKS_${_export_name}>)
  target_sources(${name} INTERFACE $<INSTALL_INTERFACE:$<INSTALL_PREFIX>/${OX_CMAKE_PACKAGE_DIR}/ox-loaded.cpp>)
  add_library(ox::${_export_name} ALIAS ${name})
  if(NOT BUILD_SHARED_LIBS)
    # A static archive gives the linker only the members a program refers to, so
    # the load-time registrations (error code tables, class records) would be left
    # out: every program that links the library takes it whole.
    target_link_options(${name} INTERFACE
      "$<BUILD_INTERFACE:SHELL:-Wl,--whole-archive \"$<TARGET_FILE:${name}>\" -Wl,--no-whole-archive>"
      "$<INSTALL_INTERFACE:SHELL:-Wl,--whole-archive \"$<TARGET_FILE:ox::${_export_name}>\" -Wl,--no-whole-archive>")
  endif()
  set_property(GLOBAL APPEND PROPERTY OX_INSTALLED_LIBRARIES ${name})
endfunction()

# The test binaries whose subject is threads, queues and work in flight: their
# tests also carry the label `concurrency`, and the target ox_threaded_tests
# builds just them (scripts/test runs that set under ThreadSanitizer).
set(OX_CONCURRENCY_TESTS
    ox_platform_dispatch_tests ox_platform_net_tests ox_platform_analytics_tests
    ox_events_tests ox_logging_tests ox_extension_tests ox_wrenfall_notify_tests
    ox_platform_async_tests ox_platform_core_tests ox_concurrency_tests ox_execution_tests ox_ui_tests
    ox_transformers_tests ox_runtime_tests ox_platform_system_tests ox_diagnostics_tests
    ox_wrenfall_push_endpoint_tests)
add_custom_target(ox_threaded_tests)

# ox_tests(NAME LABEL label SOURCES … [DEPS …])
# One test binary per subsystem; every test carries the subsystem's label so
# `ctest -L label` runs that subsystem alone. In the fuzz build the binaries
# are left out of the default build and out of ctest: its instrumentation is
# for the fuzz targets, and test files need not build under it.
set(OX_TEST_COMPILE_OPTIONS "" CACHE STRING
    "Compile options for the test binaries alone (scripts/test: -Og in its g++ build)")
function(ox_tests name)
  cmake_parse_arguments(A "" "LABEL" "SOURCES;DEPS" ${ARGN})
  if(NOT BUILD_TESTING)
    # Stays declared (folders may set its properties) but is never built, so
    # GoogleTest is not needed.
    add_executable(${name} EXCLUDE_FROM_ALL ${A_SOURCES})
    return()
  endif()
  if(OX_FUZZ)
    add_executable(${name} EXCLUDE_FROM_ALL ${A_SOURCES})
    target_link_libraries(${name} PRIVATE ${A_DEPS} ox_testing GTest::gmock GTest::gtest_main)
    return()
  endif()
  add_executable(${name} ${A_SOURCES})
  target_compile_options(${name} PRIVATE ${OX_WARNINGS} ${OX_TEST_COMPILE_OPTIONS})
  target_link_libraries(${name} PRIVATE ${A_DEPS} ox_testing GTest::gmock GTest::gtest_main)
  gtest_discover_tests(${name}
    PROPERTIES LABELS ${A_LABEL} TIMEOUT 300
    DISCOVERY_TIMEOUT 120)
  if(name IN_LIST OX_CONCURRENCY_TESTS)
    add_dependencies(ox_threaded_tests ${name})
    # A second label cannot pass through the discovery's PROPERTIES (the list
    # is flattened); a script read after the discovered tests adds it.
    set(script ${CMAKE_CURRENT_BINARY_DIR}/${name}_concurrency_label.cmake)
    file(WRITE ${script}
         "if(${name}_TESTS)\n  set_tests_properties(\${${name}_TESTS} PROPERTIES LABELS \"${A_LABEL};concurrency\")\nendif()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${script})
  endif()
endfunction()

# ox_program(NAME [EXAMPLE] SOURCES … [DEPS …])
# EXAMPLE: built with the others but never installed.
function(ox_program name)
  cmake_parse_arguments(A "EXAMPLE" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_compile_options(${name} PRIVATE ${OX_WARNINGS} ${OX_FRAME_POINTERS})
  target_compile_definitions(${name} PRIVATE OX_VERSION="${PROJECT_VERSION}")
  target_link_libraries(${name} PRIVATE ${A_DEPS})
  # Installed programs find the libraries beside them, wherever the prefix is moved.
  # The program in the build tree carries the same search path, made to reach
  # <build>/lib by a link beside its folder: a path CMake rewrites at install
  # ends in an empty entry, which the loader reads as the working directory.
  file(RELATIVE_PATH _to_libs /${CMAKE_INSTALL_BINDIR} /${CMAKE_INSTALL_LIBDIR})
  set_target_properties(${name} PROPERTIES INSTALL_RPATH "$ORIGIN/${_to_libs}" BUILD_WITH_INSTALL_RPATH ON)
  get_filename_component(_libs_beside ${CMAKE_CURRENT_BINARY_DIR}/${_to_libs} ABSOLUTE)
  if(NOT EXISTS ${_libs_beside})
    get_filename_component(_beside ${_libs_beside} DIRECTORY)
    file(RELATIVE_PATH _link ${_beside} ${CMAKE_LIBRARY_OUTPUT_DIRECTORY})
    file(CREATE_LINK ${_link} ${_libs_beside} SYMBOLIC)
  endif()
  if(NOT A_EXAMPLE)
    set_property(GLOBAL APPEND PROPERTY OX_INSTALLED_PROGRAMS ${name})
  endif()
endfunction()
