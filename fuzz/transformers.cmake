if(TARGET ox_transformers)
  ox_fuzzer(fuzz_transformers SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_transformers.cpp DEPS ox_transformers ox_platform_json)
endif()
