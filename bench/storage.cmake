if(TARGET ox_storage)
  ox_benchmark(storage_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/storage_bench.cpp
    DEPS ox_storage ox_platform_keychain ox_platform_bundle SQLite::SQLite3 PkgConfig::CURL)
endif()
