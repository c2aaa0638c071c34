if(TARGET ox_platform_json)
  ox_benchmark(json_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/json_bench.cpp
    DEPS ox_platform_json nlohmann_json::nlohmann_json)
endif()
