#include "platform/bundle/StringsTable.h"

#include <cctype>

#include "platform/bundle/internal/PropertyListReader.h"
#include "platform/core/Format.h"

namespace ox {

namespace {

void appendUTF8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

bool isHighSurrogate(char32_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool isLowSurrogate(char32_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

// UTF-16 to UTF-8; absent on an unpaired surrogate or an odd byte count.
std::optional<std::string> decodeUTF16(std::span<const std::uint8_t> b, bool bigEndian) {
    if (b.size() % 2) return std::nullopt;
    std::string out;
    out.reserve(b.size());
    for (std::size_t i = 0; i < b.size(); i += 2) {
        char32_t u = bigEndian ? (b[i] << 8 | b[i + 1]) : (b[i + 1] << 8 | b[i]);
        if (isHighSurrogate(u)) {
            if (i + 3 >= b.size()) return std::nullopt;
            char32_t lo = bigEndian ? (b[i + 2] << 8 | b[i + 3]) : (b[i + 3] << 8 | b[i + 2]);
            if (!isLowSurrogate(lo)) return std::nullopt;
            u = 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00);
            i += 2;
        } else if (isLowSurrogate(u)) {
            return std::nullopt;
        }
        appendUTF8(out, u);
    }
    return out;
}

bool isValidUTF8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        auto c = static_cast<unsigned char>(s[i]);
        std::size_t n;
        char32_t cp;
        if (c < 0x80) { ++i; continue; }
        else if ((c & 0xE0) == 0xC0) { n = 1; cp = c & 0x1F; }
        else if ((c & 0xF0) == 0xE0) { n = 2; cp = c & 0x0F; }
        else if ((c & 0xF8) == 0xF0) { n = 3; cp = c & 0x07; }
        else return false;
        if (i + n >= s.size()) return false;
        for (std::size_t k = 1; k <= n; ++k) {
            auto cc = static_cast<unsigned char>(s[i + k]);
            if ((cc & 0xC0) != 0x80) return false;
            cp = cp << 6 | (cc & 0x3F);
        }
        // Overlong forms, surrogates and values past U+10FFFF.
        if ((n == 1 && cp < 0x80) || (n == 2 && cp < 0x800) || (n == 3 && cp < 0x10000) || cp > 0x10FFFF ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += n + 1;
    }
    return true;
}

class TextParser {
public:
    TextParser(std::string_view text, StringsTable::Entries& entries) : s_(text), entries_(entries) {}

    // Absent on success, else the fault with its line.
    std::optional<std::string> run() {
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
                if (!failure_ && pos_ < s_.size()) fail("unexpected text after '}'");
                return failure_;
            }
            entry();
            if (!failure_) skipSpaceAndComments();
        }
        if (!failure_ && braced) fail("missing '}' at end of file");
        return failure_;
    }

private:
    bool peek(char c) const { return pos_ < s_.size() && s_[pos_] == c; }

    int lineAt(std::size_t pos) const {
        int line = 1;
        for (std::size_t i = 0; i < pos && i < s_.size(); ++i)
            if (s_[i] == '\n') ++line;
        return line;
    }

    void fail(std::string_view what) { failAt(pos_, what); }
    void failAt(std::size_t pos, std::string_view what) {
        if (!failure_) failure_ = stringWithFormat("line %d: %@", lineAt(pos), std::string(what));
    }

    void skipSpaceAndComments() {
        while (pos_ < s_.size()) {
            char c = s_[pos_];
            if (std::isspace(static_cast<unsigned char>(c))) {
                ++pos_;
            } else if (s_.compare(pos_, 2, "/*") == 0) {
                std::size_t end = s_.find("*/", pos_ + 2);
                if (end == std::string_view::npos) return failAt(pos_, "unterminated comment");
                pos_ = end + 2;
            } else if (s_.compare(pos_, 2, "//") == 0) {
                std::size_t end = s_.find('\n', pos_);
                pos_ = end == std::string_view::npos ? s_.size() : end + 1;
            } else {
                return;
            }
        }
    }

    static bool isWordChar(char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || std::string_view("_$+/:.-").find(c) != std::string_view::npos;
    }

    std::optional<std::string> string(std::string_view role) {
        if (peek('"')) return quoted();
        std::size_t start = pos_;
        while (pos_ < s_.size() && isWordChar(s_[pos_])) {
            // A comment may follow a word without a space.
            if (s_.compare(pos_, 2, "/*") == 0 || s_.compare(pos_, 2, "//") == 0) break;
            ++pos_;
        }
        if (pos_ == start) {
            fail(pos_ < s_.size() ? stringWithFormat("expected a quoted %@", std::string(role))
                                  : stringWithFormat("unexpected end of file, expected a %@", std::string(role)));
            return std::nullopt;
        }
        return std::string(s_.substr(start, pos_ - start));
    }

    std::optional<std::string> quoted() {
        std::size_t open = pos_++;
        std::string out;
        // A \U high surrogate waiting for its partner; 0 when none (0 is no surrogate).
        // (A plain value: g++ 12 misreads an optional here as maybe uninitialised.)
        char32_t pendingHigh = 0;
        auto flushPending = [&]() -> bool {
            if (pendingHigh) {
                failAt(pos_, "unpaired surrogate in \\U escape");
                return false;
            }
            return true;
        };
        while (pos_ < s_.size()) {
            char c = s_[pos_];
            if (c == '"') {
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
            if (pos_ >= s_.size()) break;
            char e = s_[pos_++];
            if (e == 'U' || e == 'u') {
                char32_t u = 0;
                for (int k = 0; k < 4; ++k) {
                    if (pos_ >= s_.size() || !std::isxdigit(static_cast<unsigned char>(s_[pos_]))) {
                        failAt(escape, "\\U needs four hexadecimal digits");
                        return std::nullopt;
                    }
                    char h = s_[pos_++];
                    u = u << 4 | static_cast<char32_t>(std::isdigit(static_cast<unsigned char>(h)) ? h - '0'
                                                                                                  : (std::tolower(h) - 'a' + 10));
                }
                if (pendingHigh) {
                    if (!isLowSurrogate(u)) {
                        failAt(escape, "unpaired surrogate in \\U escape");
                        return std::nullopt;
                    }
                    appendUTF8(out, 0x10000 + ((pendingHigh - 0xD800) << 10) + (u - 0xDC00));
                    pendingHigh = 0;
                } else if (isHighSurrogate(u)) {
                    pendingHigh = u;
                } else if (isLowSurrogate(u)) {
                    failAt(escape, "unpaired surrogate in \\U escape");
                    return std::nullopt;
                } else {
                    appendUTF8(out, u);
                }
                continue;
            }
            if (!flushPending()) return std::nullopt;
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
        failAt(open, "unterminated quoted string");
        return std::nullopt;
    }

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
            return failAt(keyEnd, stringWithFormat("expected '=' after the key \"%@\"", *key));
        }
        if (!peek(';')) return failAt(entryEnd, stringWithFormat("expected ';' after the entry \"%@\"", *key));
        ++pos_;
        entries_.insert_or_assign(std::move(*key), std::move(value));
    }

    std::string_view s_;
    std::size_t pos_ = 0;
    StringsTable::Entries& entries_;
    std::optional<std::string> failure_;
};

bool looksLikeXML(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    text = text.substr(i);
    return text.starts_with("<?xml") || text.starts_with("<!DOCTYPE") || text.starts_with("<plist");
}

}  // namespace

const std::string* StringsTable::find(std::string_view key) const {
    auto it = entries_.find(key);
    return it == entries_.end() ? nullptr : &it->second;
}

StringsTable StringsTable::parse(std::span<const std::uint8_t> bytes) {
    StringsTable table;
    auto fromPropertyList = [&](std::span<const std::uint8_t> data) {
        std::optional<Value> root = bundle_detail::readPropertyList(data);
        const Dictionary* dict = root ? root->dictionary() : nullptr;
        if (!dict) {
            table.failure_ = root ? "the property list's root is not a dictionary" : "not a valid property list";
            return;
        }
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
    std::string text;
    if (raw.starts_with("\xFF\xFE") || raw.starts_with("\xFE\xFF")) {
        std::optional<std::string> decoded = decodeUTF16(bytes.subspan(2), raw[0] == '\xFE');
        if (!decoded) {
            table.failure_ = "malformed UTF-16 text";
            return table;
        }
        text = std::move(*decoded);
    } else {
        text = raw.starts_with("\xEF\xBB\xBF") ? raw.substr(3) : raw;
        if (!isValidUTF8(text)) {
            table.failure_ = "the text is neither UTF-8 nor UTF-16 with a byte order mark";
            return table;
        }
    }
    if (looksLikeXML(text)) {
        fromPropertyList(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
        return table;
    }
    table.failure_ = TextParser(text, table.entries_).run();
    return table;
}

}  // namespace ox
