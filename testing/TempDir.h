#pragma once
// A fresh directory under the system's temporary directory, removed with its
// contents when the object goes away.
//
//   ox::testing::TempDir dir;
//   std::ofstream(dir.path() / "a.txt") << "hello";
//
// Threading: one owner; the path may be read from any thread.

#include <filesystem>

namespace ox::testing {

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

}  // namespace ox::testing
