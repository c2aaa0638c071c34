if(TARGET ox_extension AND TARGET wrenfall-notify)
  ox_benchmark(notify_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/notify_bench.cpp
    DEPS ox_extension ox_testing ox_platform_net ox_platform_json ox_platform_notifications ox_platform_bundle
         ox_platform_locale PkgConfig::HTTPLIB)
  target_compile_definitions(notify_bench PRIVATE
    WRENFALL_NOTIFY_PATH="$<TARGET_FILE:wrenfall-notify>"
    WRENFALL_EXAMPLES_DIR="${PROJECT_SOURCE_DIR}/examples")
  add_dependencies(notify_bench wrenfall-notify)
endif()
