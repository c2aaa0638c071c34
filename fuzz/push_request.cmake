# wrenfall-notify is a program: its push request checks are compiled in here, so
# the fuzz build needs the libraries they use, not apps/.
if(TARGET ox_platform_json AND EXISTS ${PROJECT_SOURCE_DIR}/apps/wrenfall-notify/PushRequest.cpp)
  ox_fuzzer(fuzz_push_request SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_push_request.cpp
    ${PROJECT_SOURCE_DIR}/apps/wrenfall-notify/PushRequest.cpp DEPS ox_platform_core ox_platform_json OpenSSL::Crypto)
endif()
