if(TARGET ox_platform_dispatch)
  ox_benchmark(ox_dispatch_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/dispatch_bench.cpp DEPS ox_platform_dispatch)
endif()
