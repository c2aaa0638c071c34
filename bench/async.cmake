if(TARGET ox_concurrency)
  ox_benchmark(async_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/async_bench.cpp DEPS ox_concurrency ox_platform_async)
endif()
