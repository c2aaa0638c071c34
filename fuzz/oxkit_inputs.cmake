# oxkit is a program: its random command's source is compiled in here, so the
# fuzz build needs the libraries it uses, not apps/.
if(TARGET ox_random AND EXISTS ${PROJECT_SOURCE_DIR}/apps/oxkit/RandomCommand.cpp)
  ox_fuzzer(fuzz_oxkit_inputs SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_oxkit_inputs.cpp
    ${PROJECT_SOURCE_DIR}/apps/oxkit/RandomCommand.cpp DEPS ox_random ox_data ox_errors)
  # Both sources keep file-private helpers of their own.
  set_target_properties(fuzz_oxkit_inputs PROPERTIES UNITY_BUILD OFF)
endif()
