if(TARGET ox_logging)
  ox_benchmark(logging_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/logging_bench.cpp DEPS ox_logging spdlog::spdlog)
endif()
