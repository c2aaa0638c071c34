if(TARGET ox_extension)
  ox_fuzzer(fuzz_payload SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_payload.cpp DEPS ox_extension ox_platform_json)
endif()
