if(TARGET ox_data)
  ox_benchmark(data_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/data_bench.cpp
    DEPS ox_data OpenSSL::Crypto ZLIB::ZLIB LibLZMA::LibLZMA PkgConfig::LZ4)
endif()
