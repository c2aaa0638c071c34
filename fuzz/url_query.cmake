if(TARGET ox_storage)
  ox_fuzzer(fuzz_url_query SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_url_query.cpp DEPS ox_storage)
endif()
