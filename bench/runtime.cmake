if(TARGET ox_runtime)
  ox_benchmark(ox_runtime_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/runtime_bench.cpp DEPS ox_runtime)
endif()
