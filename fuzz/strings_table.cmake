ox_fuzzer(fuzz_strings_table SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_strings_table.cpp DEPS ox_platform_bundle)
