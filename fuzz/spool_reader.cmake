if(TARGET ox_platform_analytics)
  ox_fuzzer(fuzz_spool_reader SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_spool_reader.cpp DEPS ox_platform_analytics)
endif()
