if(TARGET ox_transformers)
  ox_benchmark(transformers_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/transformers_bench.cpp DEPS ox_transformers)
endif()
