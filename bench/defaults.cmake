if(TARGET ox_platform_storage)
  ox_benchmark(ox_defaults_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/defaults_bench.cpp
    DEPS ox_platform_storage PkgConfig::PLIST)
endif()
