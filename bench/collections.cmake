if(TARGET ox_collections)
  ox_benchmark(collections_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/collections_bench.cpp DEPS ox_collections)
endif()
