if(TARGET ox_storage)
  ox_fuzzer(fuzz_key_value_json SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_key_value_json.cpp
    DEPS ox_storage ox_platform_json)
endif()
