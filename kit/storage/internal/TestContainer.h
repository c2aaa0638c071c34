#pragma once
// Test support for kit/storage: one container for the whole test program,
// chosen before the standard directories are first looked up (they are kept
// for the process).

#include <filesystem>

namespace ox::storage_test {

const std::filesystem::path& container();

}  // namespace ox::storage_test
