# Keyed archives from outside (binary and XML): the secure unarchiver, with the kit's enumeration classes allowed.
if(TARGET ox_platform_archive AND TARGET ox_foundation)
  ox_fuzzer(fuzz_keyed_unarchiver SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_keyed_unarchiver.cpp
    DEPS ox_platform_archive ox_foundation PkgConfig::PLIST)
endif()
