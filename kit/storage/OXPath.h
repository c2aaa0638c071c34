#pragma once
// A reference to a file that survives the container moving: a base directory
// chosen from a fixed table plus a path relative to it (always beginning with
// "/"), resolved to an absolute path on each use. Its portable text form is
// the relative URL com.orrimax.path://<base name><relative path>, which is also
// what keyed archives keep (one entry, "relativeURL").
//
//   auto p = ox::OXPath::pathWithBaseDirectory(ox::OXPathBaseDirectoryDocuments, "Projects/a.json");
//   p->path();          // "<container>/Documents/Projects/a.json"
//   p->relativeURL();   // com.orrimax.path://documents/Projects/a.json
//   auto back = ox::OXPath::pathWithRelativeURL(*p->relativeURL());
//
// Base directories: 0 none (the relative path stands alone), 1 temp (the
// container's tmp), 2 documents, 3 mainbundle, 4 caches, 5 applicationsupport,
// 6 library. A number outside the table resolves like none and has no name, so
// such a path has no relative URL (the kit's nullability line is logged).
// Creating a path never fails with an error: impossible input gives null.
//
// Threading: immutable; share freely. The directory table and the standard
// directories are built once per process.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "kit/collections/OXBidirectionalMap.h"
#include "platform/archive/KeyedArchiver.h"
#include "platform/core/Object.h"
#include "platform/core/Value.h"

namespace ox {

using OXPathBaseDirectory = std::uint64_t;
inline constexpr OXPathBaseDirectory OXPathBaseDirectoryNone = 0;
inline constexpr OXPathBaseDirectory OXPathBaseDirectoryTemp = 1;
inline constexpr OXPathBaseDirectory OXPathBaseDirectoryDocuments = 2;
inline constexpr OXPathBaseDirectory OXPathBaseDirectoryMainBundle = 3;
inline constexpr OXPathBaseDirectory OXPathBaseDirectoryCaches = 4;
inline constexpr OXPathBaseDirectory OXPathBaseDirectoryApplicationSupport = 5;
inline constexpr OXPathBaseDirectory OXPathBaseDirectoryLibrary = 6;

inline constexpr std::string_view OXPathURLScheme = "com.orrimax.path";

class KeyedUnarchiver;

class OXPath : public Object, public NSSecureCoding {
    OX_CLASS(OXPath, Object)
public:
    using Ref = std::shared_ptr<const OXPath>;

    OXPath(OXPathBaseDirectory baseDirectory, std::string_view relativePath);

    static Ref pathWithBaseDirectory(OXPathBaseDirectory baseDirectory, std::string_view relativePath);
    // The text itself when it begins with "/", else "/" + text.
    static std::string absolutePathWithPath(std::string_view path);
    static Ref pathWithPath(std::string_view path);
    // Null unless a file URL with a path.
    static Ref pathWithFileURL(const URL& url);
    // Null unless scheme com.orrimax.path and a known base name as host, both
    // exactly as written (case included), and a path.
    static Ref pathWithRelativeURL(const URL& url);
    // temp + "/<new UUID>.<extension>"
    static Ref temporaryPathWithExtension(std::string_view extension);

    OXPathBaseDirectory baseDirectory() const { return baseDirectory_; }
    const std::string& relativePath() const { return relativePath_; }
    // "" for none (and numbers outside the table); absent while the
    // container's directories cannot be had.
    std::optional<std::string> baseDirectoryPath() const;
    // Empty (it names no file) and an empty URL while the base directory is
    // absent: never the relative path taken from the root.
    std::string path() const;
    URL url() const;
    std::optional<URL> relativeURL() const;

    Ref pathByAppendingPathComponent(std::string_view component) const;
    Ref pathByAppendingPathExtension(std::string_view extension) const;

    std::string description() const override;
    std::size_t hash() const override;
    bool isEqual(const Object& other) const override;

    // Number → name, built once.
    static const OXBidirectionalMap<std::uint64_t, std::string>& baseDirectoryToName();

    void encodeWithCoder(KeyedArchiver& coder) const override;
    static std::shared_ptr<OXPath> initWithCoder(KeyedUnarchiver& coder);
    static bool supportsSecureCoding() { return true; }

private:
    OXPathBaseDirectory baseDirectory_;
    std::string relativePath_;
};

}  // namespace ox
