#pragma once
// Temporary files that an interrupted write left beside the file it was for.
// A store writes a new version to a temporary file in the same folder and
// renames it into place; a process killed in between leaves the temporary
// file behind, as large as the store, for good. Stores call this when they
// open or write, to clear what dead writers left.
//
// A temporary file is recognised by its name: "<file>.tmp-<pid>-<suffix>", or
// a shortened form "<part of the file's name>.tmp-<pid>-<suffix>" or
// ".tmp-<pid>-<suffix>" (a dot may lead), and it is removed only when no
// process <pid> runs any more. A live writer's file is never touched; a dead
// writer whose number was reused keeps its file until that process is gone too.
//
//   ox::removeStaleTemporaryFiles(preferencesFile);
//
// Threading: any thread.

#include <filesystem>
#include <optional>
#include <string_view>
#include <sys/types.h>

namespace ox {

// The process number in `name` when it names a temporary file of `file` (a
// file name, no folder); absent otherwise.
std::optional<pid_t> temporaryFileOwner(std::string_view name, std::string_view file);

// Removes the temporary files of `file` in its folder whose writer is gone;
// the number removed. Errors (an unreadable folder) leave everything as it is.
std::size_t removeStaleTemporaryFiles(const std::filesystem::path& file);

}  // namespace ox
