#pragma once
// The application's own data directory (its "container"): a home holding
// Library, Library/Application Support, Library/Caches, Documents and tmp. The
// current container is chosen from OX_CONTAINER, unless a program or test sets a
// path, and defaults to $XDG_DATA_HOME/wrenfall (~/.local/share/wrenfall). Its
// directories are created by current() whenever one is missing.
//
//   if (auto c = ox::ApplicationContainer::current(&error)) {
//       std::filesystem::path marker = c->applicationSupport() / "intentional_quit";
//   }
//   ox::ApplicationContainer::setContainerPath(tempDir);  // tests
//
// Threading: any thread.

#include <filesystem>
#include <optional>

#include "platform/core/Error.h"
#include "platform/core/FileDescriptor.h"

namespace ox {

class ApplicationContainer {
public:
    explicit ApplicationContainer(std::filesystem::path home) : home_(std::move(home)) {}

    // The current container with its directories in place; absent (and an error)
    // when they cannot be created.
    static std::optional<ApplicationContainer> current(ErrorRef* error = nullptr);
    // Chooses the container for the whole process; absent goes back to
    // OX_CONTAINER or the default.
    static void setContainerPath(std::optional<std::filesystem::path> path);
    // The home current() uses, whether or not it exists yet.
    static std::filesystem::path containerPath();

    const std::filesystem::path& home() const { return home_; }
    std::filesystem::path library() const { return home_ / "Library"; }
    std::filesystem::path applicationSupport() const { return home_ / "Library" / "Application Support"; }
    std::filesystem::path caches() const { return home_ / "Library" / "Caches"; }
    std::filesystem::path documents() const { return home_ / "Documents"; }
    std::filesystem::path tmp() const { return home_ / "tmp"; }

    // Creates whichever directories are missing; false (and an error) when one
    // cannot be made or a file stands in its place.
    bool createDirectories(ErrorRef* error = nullptr) const;

    // `dir` (home() or a folder below it) opened, and made where missing,
    // without following a symbolic link below the home: files made, renamed
    // or removed relative to it stay in the container even when a link is
    // swapped in for the folder afterwards. Empty (and an error: ELOOP for a
    // link in its place) otherwise.
    FileDescriptor openDirectory(const std::filesystem::path& dir, ErrorRef* error = nullptr) const;

private:
    std::filesystem::path home_;
};

}  // namespace ox
