if(TARGET ox_platform_notifications)
  ox_fuzzer(fuzz_attachment_type SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_attachment_type.cpp
    DEPS ox_platform_notifications)
endif()
