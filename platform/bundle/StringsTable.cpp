/*
 * Parses a strings table from bytes into key-to-text entries, recording a failure text instead of
 * throwing. Binary property lists and XML-looking text go through the property-list reader and
 * must have a dictionary root whose values are texts. Other input is converted to UTF-8, must be
 * valid UTF-8, and is read by TextParser as the OpenStep-style strings format, with or without
 * outer braces. TextParser writes into the table's entries as it goes, so entries read before a
 * fault stay in the table beside the failure. Its failure text carries the line, and often the
 * column, of the fault.
 */
#include "platform/bundle/StringsTable.h"

#include <cctype>

#include "platform/bundle/internal/PropertyListReader.h"
#include "platform/bundle/internal/TextEncoding.h"
#include "platform/core/Format.h"

namespace ox {

using bundle_detail::appendUTF8;
using bundle_detail::isHighSurrogate;
using bundle_detail::isLowSurrogate;

namespace {

// A single-pass reader over a UTF-8 view in which pos_ only moves forward. The first fault sticks
// because failAt ignores later ones, so each step checks failure_ and stops.
class TextParser {
public:
    // The text must outlive the parser; entries go straight into the caller's map.
    TextParser(std::string_view text, StringsTable::Entries& entries) : s_(text), entries_(entries) {}

    // Absent on success, else the fault with its line.
    std::optional<std::string> run() {
        // Leading space and comments are skipped before deciding whether the file is braced. A
        // braced file must end with '}' followed only by space and comments, while an unbraced one
        // runs to the end of the text. E.g. "{ a = b; } x" fails with "unexpected U+0078 ('x') at
        // column 12 after '}'".
        skipSpaceAndComments();
        if (failure_) return failure_;
        bool braced = peek('{');
        if (braced) {
            ++pos_;
            skipSpaceAndComments();
        }
        while (!failure_ && pos_ < s_.size()) {
            if (braced && peek('}')) {
                ++pos_;
                skipSpaceAndComments();
                if (!failure_ && pos_ < s_.size())
                    fail(stringWithFormat("unexpected %@ at column %d after '}'", characterAt(pos_), placeOf(pos_).second));
                return failure_;
            }
            entry();
            if (!failure_) skipSpaceAndComments();
        }
        // Reaching the end inside braces is a fault, while an unbraced file may simply end.
        if (!failure_ && braced) fail("missing '}' at end of file");
        return failure_;
    }

private:
    bool peek(char c) const { return pos_ < s_.size() && s_[pos_] == c; }

    // The length of the line break at `pos` (CRLF is one), 0 when there is none.
    std::size_t lineBreakAt(std::size_t pos) const {
        if (pos >= s_.size()) return 0;
        if (s_[pos] == '\n') return 1;
        // A lone CR is a break, and CRLF counts once so line numbers are not doubled.
        if (s_[pos] == '\r') return s_.compare(pos, 2, "\r\n") == 0 ? 2 : 1;
        // U+2028 LINE SEPARATOR, U+2029 PARAGRAPH SEPARATOR
        if (s_.compare(pos, 3, "\xE2\x80\xA8") == 0 || s_.compare(pos, 3, "\xE2\x80\xA9") == 0) return 3;
        return 0;
    }

    // Line and column (in characters), both from 1.
    std::pair<int, int> placeOf(std::size_t pos) const {
        // Walks from the start on every call, so the cost is linear in pos; it runs only when a
        // fault is reported. Columns count decoded characters, so "é" takes one column.
        int line = 1, column = 1;
        for (std::size_t i = 0; i < pos && i < s_.size();) {
            if (std::size_t n = lineBreakAt(i)) {
                ++line;
                column = 1;
                i += n;
            } else {
                ++column;
                i += bundle_detail::decodeUTF8At(s_, i).second;
            }
        }
        return {line, column};
    }

    // The character at `pos` for a failure text: "U+FEFF", "U+003B (';')", or the end of the file.
    std::string characterAt(std::size_t pos) const {
        if (pos >= s_.size()) return "the end of the file";
        char32_t c = bundle_detail::decodeUTF8At(s_, pos).first;
        std::string text = stringWithFormat("U+%04X", static_cast<unsigned>(c));
        // Printable ASCII other than space also shows its glyph, so ';' gives "U+003B (';')" and a
        // space gives only "U+0020".
        if (c > 0x20 && c < 0x7F) text += stringWithFormat(" ('%c')", static_cast<char>(c));
        return text;
    }

    // "U+0022 ('"') at line 3, column 1": the obstacle, for faults reported where an entry stopped.
    std::string foundAt(std::size_t pos) const {
        if (pos >= s_.size()) return "found the end of the file";
        auto [line, column] = placeOf(pos);
        return stringWithFormat("found %@ at line %d, column %d", characterAt(pos), line, column);
    }

    void fail(std::string_view what) { failAt(pos_, what); }
    void failAt(std::size_t pos, std::string_view what) {
        if (!failure_) failure_ = stringWithFormat("line %d: %@", placeOf(pos).first, std::string(what));
    }

    // Stops at the first character that is not whitespace, a line break or a comment. An
    // unterminated block comment fails at its opening and leaves pos_ there.
    void skipSpaceAndComments() {
        while (pos_ < s_.size()) {
            char c = s_[pos_];
            if (std::size_t n = lineBreakAt(pos_)) {
                pos_ += n;
            } else if (std::isspace(static_cast<unsigned char>(c))) {
                ++pos_;
            } else if (s_.compare(pos_, 2, "/*") == 0) {
                std::size_t end = s_.find("*/", pos_ + 2);
                if (end == std::string_view::npos) return failAt(pos_, "unterminated comment");
                pos_ = end + 2;
            } else if (s_.compare(pos_, 2, "//") == 0) {
                // A line comment ends at any line break, not only LF: in a
                // CR-only file it would otherwise swallow the rest of the file.
                pos_ += 2;
                while (pos_ < s_.size() && !lineBreakAt(pos_)) ++pos_;
            } else {
                return;
            }
        }
    }

    // Unquoted words may hold letters, digits and _$+/:.-, so a path such as /usr/x or a number
    // such as 1.5 needs no quotes.
    static bool isWordChar(char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || std::string_view("_$+/:.-").find(c) != std::string_view::npos;
    }

    // A quote opens a quoted text. Otherwise the longest run of word characters is taken, stopping
    // before a comment opener, so "a//x" yields "a". With no word character at all, for example
    // '=' where a key belongs, it fails, and `role` names what was expected.
    std::optional<std::string> string(std::string_view role) {
        if (peek('"') || peek('\'')) return quoted();
        std::size_t start = pos_;
        while (pos_ < s_.size() && isWordChar(s_[pos_])) {
            // A comment may follow a word without a space.
            if (s_.compare(pos_, 2, "/*") == 0 || s_.compare(pos_, 2, "//") == 0) break;
            ++pos_;
        }
        if (pos_ == start) {
            fail(pos_ < s_.size()
                     ? stringWithFormat("unexpected %@ at column %d, expected a quoted %@", characterAt(pos_),
                                        placeOf(pos_).second, std::string(role))
                     : stringWithFormat("unexpected end of file, expected a %@", std::string(role)));
            return std::nullopt;
        }
        return std::string(s_.substr(start, pos_ - start));
    }

    // A text in double or single quotes; the other quote stands for itself inside.
    std::optional<std::string> quoted() {
        // Ordinary bytes are copied as they are, so UTF-8 inside the quotes passes unchanged; only
        // escapes are decoded.
        const char quote = s_[pos_];
        std::size_t open = pos_++;
        std::string out;
        // A \U high surrogate waiting for its partner; 0 when none (0 is no surrogate).
        // (A plain value: g++ 12 misreads an optional here as maybe uninitialised.)
        char32_t pendingHigh = 0;
        // Anything other than a \U escape that completes the pair fails while a high surrogate
        // waits, including the closing quote.
        auto flushPending = [&]() -> bool {
            if (pendingHigh) {
                failAt(pos_, "unpaired surrogate in \\U escape");
                return false;
            }
            return true;
        };
        while (pos_ < s_.size()) {
            char c = s_[pos_];
            if (c == quote) {
                if (!flushPending()) return std::nullopt;
                ++pos_;
                return out;
            }
            if (c != '\\') {
                if (!flushPending()) return std::nullopt;
                out += c;
                ++pos_;
                continue;
            }
            std::size_t escape = pos_++;
            // A backslash at the end of the input leaves the loop and fails as an unterminated
            // string at the opening quote.
            if (pos_ >= s_.size()) break;
            char e = s_[pos_++];
            if (e == 'U' || e == 'u') {
                // Up to four hexadecimal digits; with none the letter stands for itself.
                char32_t u = 0;
                int digits = 0;
                // At most four digits are read, so "\U00e9a" gives U+00E9 followed by the letter
                // a.
                for (; digits < 4 && pos_ < s_.size() && std::isxdigit(static_cast<unsigned char>(s_[pos_])); ++digits) {
                    char h = s_[pos_++];
                    u = u << 4 | static_cast<char32_t>(std::isdigit(static_cast<unsigned char>(h)) ? h - '0'
                                                                                                  : (std::tolower(h) - 'a' + 10));
                }
                if (digits == 0) {
                    if (!flushPending()) return std::nullopt;
                    out += e;
                    continue;
                }
                if (pendingHigh) {
                    if (!isLowSurrogate(u)) {
                        failAt(escape, "unpaired surrogate in \\U escape");
                        return std::nullopt;
                    }
                    // E.g. \UD83D then \UDE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
                    appendUTF8(out, 0x10000 + ((pendingHigh - 0xD800) << 10) + (u - 0xDC00));
                    pendingHigh = 0;
                } else if (isHighSurrogate(u)) {
                    pendingHigh = u;
                } else if (isLowSurrogate(u)) {
                    // A low surrogate with no high one before it fails at its backslash.
                    failAt(escape, "unpaired surrogate in \\U escape");
                    return std::nullopt;
                } else {
                    appendUTF8(out, u);
                }
                continue;
            }
            if (!flushPending()) return std::nullopt;
            // Up to three octal digits, encoded as UTF-8 rather than as a raw byte: "\101" gives
            // 'A' and "\377" gives U+00FF as two bytes.
            if (e >= '0' && e <= '7') {
                char32_t v = static_cast<char32_t>(e - '0');
                for (int k = 0; k < 2 && pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '7'; ++k)
                    v = v * 8 + static_cast<char32_t>(s_[pos_++] - '0');
                appendUTF8(out, v);
                continue;
            }
            switch (e) {
            case 'n': out += '\n'; break;
            case 't': out += '\t'; break;
            case 'r': out += '\r'; break;
            case 'a': out += '\a'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'v': out += '\v'; break;
            default: out += e; break;  // \" \\ \' and any other character stand for themselves
            }
        }
        // Reported at the opening quote, since the end of the file says nothing about where the
        // text began.
        failAt(open, "unterminated quoted string");
        return std::nullopt;
    }

    // The grammar is key ['=' value] ';'. A key followed directly by ';' maps to itself, so
    // "hello;" gives hello → hello. A repeated key keeps its last value through insert_or_assign.
    void entry() {
        std::optional<std::string> key = string("key");
        if (!key) return;
        // Faults are reported where the entry stopped, not where the next one starts.
        std::size_t keyEnd = pos_, entryEnd = pos_;
        skipSpaceAndComments();
        if (failure_) return;
        std::string value;
        if (peek('=')) {
            ++pos_;
            skipSpaceAndComments();
            if (failure_) return;
            std::optional<std::string> v = string("value");
            if (!v) return;
            value = std::move(*v);
            entryEnd = pos_;
            skipSpaceAndComments();
            if (failure_) return;
        } else if (peek(';')) {
            value = *key;
        } else {
            return failAt(keyEnd, stringWithFormat("expected '=' after the key \"%@\", %@", *key, foundAt(pos_)));
        }
        if (!peek(';'))
            return failAt(entryEnd, stringWithFormat("expected ';' after the entry \"%@\", %@", *key, foundAt(pos_)));
        ++pos_;
        entries_.insert_or_assign(std::move(*key), std::move(value));
    }

    std::string_view s_;
    std::size_t pos_ = 0;
    StringsTable::Entries& entries_;
    std::optional<std::string> failure_;
};

// XML is recognised by its first token after ASCII whitespace: a declaration, a DOCTYPE or a bare
// <plist element.
bool looksLikeXML(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    text = text.substr(i);
    return text.starts_with("<?xml") || text.starts_with("<!DOCTYPE") || text.starts_with("<plist");
}

}  // namespace

// Takes a string_view key without building a string; the pointer stays valid while the table is
// unchanged.
const std::string* StringsTable::find(std::string_view key) const {
    auto it = entries_.find(key);
    return it == entries_.end() ? nullptr : &it->second;
}

// The binary magic is checked on the raw bytes before any decoding, because binary data is not
// text. Everything else goes through textAsUTF8, which returns nothing for malformed UTF-16.
StringsTable StringsTable::parse(std::span<const std::uint8_t> bytes) {
    StringsTable table;
    auto fromPropertyList = [&](std::span<const std::uint8_t> data) {
        std::string why;
        std::optional<Value> root = bundle_detail::readPropertyList(data, &why);
        const Dictionary* dict = root ? root->dictionary() : nullptr;
        if (!dict) {
            // A failed read keeps the reader's reason, and a non-dictionary root gets its own
            // message.
            table.failure_ = root ? "the property list's root is not a dictionary" : why;
            return;
        }
        // Values that are not text are skipped and only the first is named in the failure; the
        // text values are still loaded.
        for (const auto& [key, value] : *dict) {
            if (const std::string* s = value.string()) {
                table.entries_.emplace(key, *s);
            } else if (!table.failure_) {
                table.failure_ = stringWithFormat("the value for \"%@\" is not a text", key);
            }
        }
    };

    std::string_view raw(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (raw.starts_with("bplist")) {
        fromPropertyList(bytes);
        return table;
    }
    std::optional<std::string> decoded = bundle_detail::textAsUTF8(bytes);
    if (!decoded) {
        table.failure_ = "malformed UTF-16 text";
        return table;
    }
    std::string text = std::move(*decoded);
    if (!bundle_detail::isValidUTF8(text)) {
        table.failure_ = "the text is neither UTF-8 nor UTF-16 with a byte order mark";
        return table;
    }
    if (looksLikeXML(text)) {
        // The converted UTF-8 text is handed to the reader, so UTF-16 XML is read in its converted
        // form.
        fromPropertyList(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
        return table;
    }
    // The parser's fault, or nullopt on success, becomes the table's failure, and entries read
    // before a fault remain.
    table.failure_ = TextParser(text, table.entries_).run();
    return table;
}

}  // namespace ox
