if(TARGET ox_ui)
  ox_benchmark(ox_animation_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/animation_bench.cpp DEPS ox_ui)
endif()
