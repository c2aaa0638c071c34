if(TARGET ox_platform_archive)
  ox_benchmark(archive_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/archive_bench.cpp
    DEPS ox_platform_archive PkgConfig::PLIST)
endif()
