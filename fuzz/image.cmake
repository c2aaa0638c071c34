if(TARGET ox_platform_ui)
  ox_fuzzer(fuzz_image SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_image.cpp DEPS ox_platform_ui)
endif()
