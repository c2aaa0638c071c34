# kit/data decoders: one target per decoder, all from one driver.
foreach(_target IN ITEMS HEX BASE64 XZ DEFLATE DECRYPT SECURE_FILE)
  string(TOLOWER ${_target} _name)
  ox_fuzzer(fuzz_data_${_name} SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_data_decoders.cpp DEPS ox_data)
  target_compile_definitions(fuzz_data_${_name} PRIVATE OX_FUZZ_TARGET=OX_FUZZ_${_target})
endforeach()
