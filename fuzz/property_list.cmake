ox_fuzzer(fuzz_property_list SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_property_list.cpp DEPS ox_platform_bundle)
