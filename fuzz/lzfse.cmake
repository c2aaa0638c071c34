ox_fuzzer(fuzz_lzfse_decode SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_lzfse_decode.cpp DEPS ox_data)
ox_fuzzer(fuzz_bv41_decode SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_bv41_decode.cpp DEPS ox_data)
