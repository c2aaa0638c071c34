#pragma once
// One localized string table as stored in a bundle (<language>.lproj/<Table>.strings),
// read from the file's bytes. Three forms are understood: an XML or binary
// property list whose root dictionary maps keys to texts, and the classic text
// form of `"key" = "value";` lines with /* */ and // comments, where texts are
// in double or single quotes with the escapes \" \' \\ \n \t \r \a \b \f \v,
// octal \ooo and \Uxxxx (one to four hexadecimal digits of a UTF-16 unit; pairs
// make one character), unquoted words of letters, digits and _$+/:.- and
// `"key";` meaning the key is its own value. Lines end at LF, CR, CRLF, U+2028
// or U+2029, for // comments and for the line numbers of failures alike. The
// text form is UTF-8 (optionally with a BOM) or UTF-16 with a BOM. Later
// duplicates win.
//
// A malformed file is not all-or-nothing: the entries before the fault are kept
// and failure() says what went wrong and where, naming the character that
// stopped the reading ("line 3: unexpected U+FEFF at column 1, expected a
// quoted key").
//
//   ox::StringsTable t = ox::StringsTable::parse(bytes);
//   if (const std::string* v = t.find("Show me")) use(*v);
//   if (t.failure()) report(*t.failure());
//
// Threading: immutable after parse; read from any thread.

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace ox {

class StringsTable {
public:
    using Entries = std::map<std::string, std::string, std::less<>>;

    static StringsTable parse(std::span<const std::uint8_t> bytes);

    const Entries& entries() const { return entries_; }
    // Null when the key has no entry.
    const std::string* find(std::string_view key) const;
    // Absent when the whole file was read.
    const std::optional<std::string>& failure() const { return failure_; }

private:
    Entries entries_;
    std::optional<std::string> failure_;
};

}  // namespace ox
