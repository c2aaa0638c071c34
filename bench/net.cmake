# Downloading a 50 MB body: peak memory growth and time beside the curl tool.
if(TARGET ox_platform_net)
  ox_benchmark(net_bench
    SOURCES net_bench.cpp
    DEPS ox_platform_net ox_testing)
endif()
