if(TARGET ox_ui)
  ox_benchmark(ox_ui_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/ui_bench.cpp DEPS ox_ui PNG::PNG ICU::uc ICU::i18n)
endif()
