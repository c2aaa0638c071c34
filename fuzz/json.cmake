ox_fuzzer(fuzz_json SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_json.cpp DEPS ox_platform_json)
