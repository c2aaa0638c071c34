#include "kit/storage/OXPath.h"

#include <cctype>
#include <functional>

#include "kit/logging/OXNullability.h"
#include "kit/storage/internal/BaseDirectories.h"
#include "platform/archive/KeyedUnarchiver.h"
#include "platform/core/Format.h"

namespace ox {

namespace {

// What a URL path may hold unencoded (RFC 3986 pchar plus "/").
bool pathCharacter(unsigned char c) {
    // Every other byte is encoded, including "%", "?", "#", space and each byte of non-ASCII
    // UTF-8, so "100%" becomes "100%25".
    return std::isalnum(c) || std::string_view("/-._~!$&'()*+,;=:@").find(static_cast<char>(c)) != std::string_view::npos;
}

// Encodes one byte at a time as "%" followed by the high and low nibble in upper-case hex, so a
// space (0x20) becomes "%20".
std::string percentEncodePath(std::string_view path) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : path) {
        if (pathCharacter(c)) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

// Joins with exactly one "/": trailing slashes come off base (a lone "/" is kept) and leading
// slashes off rest. ("/dir/", "/file") gives "/dir/file", ("/", "a") gives "/a", and ("/x", "")
// gives "/x". An empty base returns rest unchanged, which is how the none base resolves to the
// relative path alone.
std::string joinPathComponents(std::string_view base, std::string_view rest) {
    if (base.empty()) return std::string(rest);
    std::string out(base);
    while (out.size() > 1 && out.back() == '/') out.pop_back();
    std::string_view tail = rest;
    while (!tail.empty() && tail.front() == '/') tail.remove_prefix(1);
    if (tail.empty()) return out;
    if (out != "/") out += '/';
    out += tail;
    return out;
}

}  // namespace

// Normalising here makes "a/b" and "/a/b" equal and gives them the same hash.
OXPath::OXPath(OXPathBaseDirectory baseDirectory, std::string_view relativePath)
    : baseDirectory_(baseDirectory), relativePath_(absolutePathWithPath(relativePath)) {}

OXPath::Ref OXPath::pathWithBaseDirectory(OXPathBaseDirectory baseDirectory, std::string_view relativePath) {
    return std::make_shared<const OXPath>(baseDirectory, relativePath);
}

// At most one slash is added: "" becomes "/", and "//x" is kept as it is.
std::string OXPath::absolutePathWithPath(std::string_view path) {
    if (!path.empty() && path.front() == '/') return std::string(path);
    return "/" + std::string(path);
}

OXPath::Ref OXPath::pathWithPath(std::string_view path) { return pathWithBaseDirectory(OXPathBaseDirectoryNone, path); }

// The result always has base none and the URL's file path as its relative path.
OXPath::Ref OXPath::pathWithFileURL(const URL& url) {
    if (!url.isFileURL() || url.path().empty()) return nullptr;
    return pathWithPath(url.filePath());
}

OXPath::Ref OXPath::pathWithRelativeURL(const URL& url) {
    // The scheme is compared as raw text, case included. The ':' check refuses a longer scheme
    // that merely shares the prefix.
    const std::string& text = url.absoluteString();
    // The scheme must match exactly, as written.
    if (text.compare(0, OXPathURLScheme.size(), OXPathURLScheme) != 0 || text.size() <= OXPathURLScheme.size() ||
        text[OXPathURLScheme.size()] != ':') {
        return nullptr;
    }
    if (url.host().empty() || url.path().empty()) return nullptr;
    // The name as written: URL lower-cases the host it keeps, and a user or
    // port beside the name makes it another name.
    std::string_view rest = std::string_view(text).substr(OXPathURLScheme.size() + 1);
    if (!rest.starts_with("//")) return nullptr;
    rest.remove_prefix(2);
    // The name runs up to the first "/", "?" or "#". So "x@documents" or "documents:1" stays whole
    // and matches no entry in the table.
    std::string name(rest.substr(0, rest.find_first_of("/?#")));
    // The lookup is exact and case-sensitive, which is why "Documents" is refused.
    std::optional<std::uint64_t> base = baseDirectoryToName().keyForObject(name);
    if (!base) return nullptr;
    // The relative path comes from filePath(), which the round-trip test shows to be the decoded
    // path.
    return pathWithBaseDirectory(*base, url.filePath());
}

OXPath::Ref OXPath::temporaryPathWithExtension(std::string_view extension) {
    // "/" + a 36-character UUID + "." + extension, which is 41 characters for "png". An empty
    // extension still leaves the trailing ".".
    return pathWithBaseDirectory(OXPathBaseDirectoryTemp, "/" + UUID().string() + "." + std::string(extension));
}

// Absent comes from storage_detail while the container's directory cannot be obtained. none and
// any number outside the table give "", so they resolve to the relative path alone.
std::optional<std::string> OXPath::baseDirectoryPath() const {
    using storage_detail::BaseDirectory;
    switch (baseDirectory_) {
    case OXPathBaseDirectoryTemp: return storage_detail::baseDirectory(BaseDirectory::Temporary);
    case OXPathBaseDirectoryDocuments: return storage_detail::baseDirectory(BaseDirectory::Documents);
    case OXPathBaseDirectoryMainBundle: return storage_detail::baseDirectory(BaseDirectory::MainBundle);
    case OXPathBaseDirectoryCaches: return storage_detail::baseDirectory(BaseDirectory::Caches);
    case OXPathBaseDirectoryApplicationSupport: return storage_detail::baseDirectory(BaseDirectory::ApplicationSupport);
    case OXPathBaseDirectoryLibrary: return storage_detail::baseDirectory(BaseDirectory::Library);
    default: return std::string();
    }
}

std::string OXPath::path() const {
    std::optional<std::string> base = baseDirectoryPath();
    // An absent base gives an empty path, never the relative path taken from the root.
    return base ? joinPathComponents(*base, relativePath_) : std::string();
}

URL OXPath::url() const {
    std::string p = path();
    // An empty path gives an empty URL instead of a file URL.
    return p.empty() ? URL() : URL::fileURL(p);
}

std::optional<URL> OXPath::relativeURL() const {
    // A number outside the table has no name, so url stays empty and the nullability line is
    // logged.
    std::optional<std::string> name = baseDirectoryToName().objectForKeyedSubscript(baseDirectory_);
    std::optional<URL> url;
    // relativePath_ already begins with "/", so documents plus "/a b" yields
    // "…://documents/a%20b". A parse failure also leaves url empty.
    if (name) url = URL::parse(std::string(OXPathURLScheme) + "://" + *name + percentEncodePath(relativePath_));
    if (!url) OXLogNullability();
    return url;
}

OXPath::Ref OXPath::pathByAppendingPathComponent(std::string_view component) const {
    // The base is kept and the constructor normalises the joined result again.
    return pathWithBaseDirectory(baseDirectory_, joinPathComponents(relativePath_, component));
}

OXPath::Ref OXPath::pathByAppendingPathExtension(std::string_view extension) const {
    std::string relative = relativePath_;
    while (relative.size() > 1 && relative.back() == '/') relative.pop_back();
    return pathWithBaseDirectory(baseDirectory_, relative + "." + std::string(extension));
}

std::string OXPath::description() const {
    return stringWithFormat("<%@: %p, path: %@>", std::string(staticClass().name()), static_cast<const void*>(this),
                            path());
}

// Equal paths always hash alike, because isEqual compares exactly the two fields mixed here.
std::size_t OXPath::hash() const { return baseDirectory_ ^ std::hash<std::string>()(relativePath_); }

bool OXPath::isEqual(const Object& other) const {
    if (this == &other) return true;
    // Any object that is not an OXPath compares unequal.
    auto* p = dynamic_cast<const OXPath*>(&other);
    return p && p->baseDirectory_ == baseDirectory_ && p->relativePath_ == relativePath_;
}

// Used in both directions: number to name in relativeURL, and name to number in
// pathWithRelativeURL.
const OXBidirectionalMap<std::uint64_t, std::string>& OXPath::baseDirectoryToName() {
    // A function-local static is a once-guard: built by the first caller, read without locks.
    static const OXBidirectionalMap<std::uint64_t, std::string> table{
        {OXPathBaseDirectoryNone, "none"},
        {OXPathBaseDirectoryTemp, "temp"},
        {OXPathBaseDirectoryDocuments, "documents"},
        {OXPathBaseDirectoryMainBundle, "mainbundle"},
        {OXPathBaseDirectoryCaches, "caches"},
        {OXPathBaseDirectoryApplicationSupport, "applicationsupport"},
        {OXPathBaseDirectoryLibrary, "library"},
    };
    return table;
}

void OXPath::encodeWithCoder(KeyedArchiver& coder) const {
    // Only the relative URL is stored, so the archive never holds the container's absolute path.
    std::optional<URL> url = relativeURL();
    if (!url) {
        // Fails the whole archive for a base number outside the table.
        coder.failWithReason("OXPath with base directory " + std::to_string(baseDirectory_) + " has no relative URL");
        return;
    }
    coder.encodeObject(Value(*url), "relativeURL");
}

std::shared_ptr<OXPath> OXPath::initWithCoder(KeyedUnarchiver& coder) {
    // Expects a URL under "relativeURL". A coder failure or any other kind of value yields null.
    Value url = coder.decodeObjectOfClass("NSURL", "relativeURL");
    if (coder.failed() || !url.url()) return nullptr;
    // Decoding goes through pathWithRelativeURL, so archived data must meet the same scheme and
    // name rules.
    Ref path = pathWithRelativeURL(*url.url());
    if (!path) return nullptr;
    // Builds a new non-const object from the parsed fields, because this method returns a mutable
    // pointer.
    return std::make_shared<OXPath>(path->baseDirectory(), path->relativePath());
}

// Declares secure coding and decodability so a keyed unarchiver can build OXPath from its class
// name.
OX_REGISTER_CLASS(OXPath, c) {
    c.adopts<NSSecureCoding>();
    c.decodable();
}

}  // namespace ox
