#pragma once
// File-manager helpers of the kit: the standard directories of the
// application container, existence tests, directory creation, property-list
// files (XML or binary written atomically; XML, binary and OpenStep read),
// raw data files, globbing, backup exclusion, directory size and volume
// capacity. Failures are the kit's error records with the file codes:
//   create directory: 3 something exists (path); 5 creation failed (path, cause)
//   property-list write: 5 (path, cause: the serialiser's or the write's;
//     the OpenStep format cannot be written)
//   property-list read: 4 (path, cause); wrong top-level kind: 4 with
//     "Deserialized property list was expected to be an array, but got NSDictionary"
//   glob: 1 (directory, causes: each 1 with the entry's URL and cause)
//   backup exclusion: 13 "Given URL is not a file URL" (URL); 2 nothing there (URL)
//   directory size: 2 no such directory (URL); 1 entry errors (causes)
//
//   ox::ErrorRef error;
//   if (auto support = ox::ox_applicationSupportDirectory()) ox::ox_writeDictionary(settings, *support + "/s.plist", &error);
//   auto names = ox::ox_globPath(dir, true, [](std::string_view n) { return n.ends_with(".txt"); }, &error);
//
// Walks never follow symbolic links: a link is an entry of its own, and a
// link to a directory is not entered.
//
// Threading: any thread; the standard directories are looked up until found,
// then kept for the process (the first such call's container stays).

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/bundle/PropertyListSerialization.h"
#include "platform/core/Error.h"
#include "platform/core/Value.h"

namespace ox {

// The container's directories, made when missing; absent (asked again on the
// next call) while the container cannot be had, never a path under the root.
std::optional<std::string> ox_documentsDirectory();
std::optional<std::string> ox_cachesDirectory();
std::optional<std::string> ox_applicationSupportDirectory();
std::optional<std::string> ox_libraryDirectory();

// Something that is not a directory (a symbolic link counts as what it names).
bool ox_fileExistsAtPath(const std::string& path);
bool ox_directoryExistsAtPath(const std::string& path);

// Without missing parents.
bool ox_createNewDirectoryAtPath(const std::string& path, ErrorRef* error = nullptr);

bool ox_writePropertyList(const Value& plist, const std::string& path, PropertyListFormat format,
                          ErrorRef* error = nullptr);
bool ox_writeArray(const Array& array, const std::string& path, ErrorRef* error = nullptr);
bool ox_writeArray(const Array& array, const std::string& path, PropertyListFormat format, ErrorRef* error = nullptr);
bool ox_writeDictionary(const Dictionary& dictionary, const std::string& path, ErrorRef* error = nullptr);
bool ox_writeDictionary(const Dictionary& dictionary, const std::string& path, PropertyListFormat format,
                        ErrorRef* error = nullptr);
std::optional<Value> ox_propertyListWithContentsOfFile(const std::string& path, ErrorRef* error = nullptr);
std::optional<Array> ox_arrayWithContentsOfFile(const std::string& path, ErrorRef* error = nullptr);
std::optional<Dictionary> ox_dictionaryWithContentsOfFile(const std::string& path, ErrorRef* error = nullptr);

// Write options: atomic (temporary file, then rename) and without overwriting.
enum OXDataWritingOptions : unsigned { OXDataWritingAtomic = 1, OXDataWritingWithoutOverwriting = 2 };
// Failures are the platform's POSIX-domain records.
bool ox_writeData(const Bytes& data, const std::string& path, unsigned options, ErrorRef* error = nullptr);
std::optional<Bytes> ox_dataWithContentsOfFile(const std::string& path, unsigned options, ErrorRef* error = nullptr);

// Names (last path components) accepted by the predicate, in walk order:
// each directory's entries sorted by name, then (when recursive) those of its
// subdirectories, depth first. Entry errors count only when `error` is given.
std::optional<std::vector<std::string>> ox_globPath(const std::string& path, bool recursively,
                                                    const std::function<bool(std::string_view)>& predicate,
                                                    ErrorRef* error = nullptr);

bool ox_skipBackup(bool skip, const URL& url, ErrorRef* error = nullptr);

// The bytes of every regular file below the directory, each hard-linked file
// once; what could be read is summed even when entries fail.
std::uint64_t ox_sizeOfDirectoryAtPath(const URL& url, ErrorRef* error = nullptr);

// The container volume's capacity (read through the container's nearest existing
// directory before it is made): "NSURLVolumeAvailableCapacityForImportantUsageKey"
// and "NSURLVolumeTotalCapacityKey" (unsigned numbers), or absent after logging
// "Error retrieving device storage information: …" at ERROR.
std::optional<Dictionary> ox_storageDictionary();
std::uint64_t ox_totalStorage();
std::uint64_t ox_freeStorage();

}  // namespace ox
