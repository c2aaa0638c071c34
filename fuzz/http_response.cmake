if(TARGET ox_platform_net)
  ox_fuzzer(fuzz_http_response SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_http_response.cpp DEPS ox_platform_net)
endif()
