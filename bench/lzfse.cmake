if(TARGET ox_data)
  ox_benchmark(lzfse_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/lzfse_bench.cpp
    DEPS ox_data PkgConfig::LZ4 ZLIB::ZLIB)
  target_compile_definitions(lzfse_bench PRIVATE OX_TESTDATA_DIR="${PROJECT_SOURCE_DIR}/testing/data")
endif()
