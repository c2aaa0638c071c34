if(TARGET ox_random)
  ox_benchmark(ox_random_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/random_bench.cpp DEPS ox_random)
endif()
