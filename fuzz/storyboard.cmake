if(TARGET ox_platform_ui)
  ox_fuzzer(fuzz_storyboard SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_storyboard.cpp DEPS ox_platform_ui)
endif()
