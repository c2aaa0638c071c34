#pragma once

#include <filesystem>
#include <optional>

namespace wrfnotify {

// The folder with the sample bundle (WrenfallNotify.bundle) and the demo payloads
// (payloads/), found from the running program's own location: <bin>/../share/wrenfall
// once installed, the "examples" link beside the program in a build tree. Absent
// when neither is there.
std::optional<std::filesystem::path> dataDirectory();

}  // namespace wrfnotify
