// Chooses the main bundle for the keychain tests. Apart from them because the
// bundle header and the archive header (reached through the kit's enumeration
// classes) cannot share a source file.
#include <filesystem>
#include <optional>

#include "platform/bundle/Bundle.h"

namespace ox::testing {

void chooseMainBundle(std::optional<std::filesystem::path> path) { Bundle::setMainBundlePath(std::move(path)); }

}  // namespace ox::testing
