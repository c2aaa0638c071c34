/*
 * Reads the old text form of property lists into Values. A single Parser moves one cursor through
 * a view of the text, turning braces into dictionaries, parentheses into arrays, angle brackets
 * into data, and quoted or bare words into texts. A braceless top level of `key = value;` pairs,
 * as in strings files, is read as one dictionary. Only the first failure reason is kept, and it is
 * reported with the byte offset where reading stopped.
 */
#include <cctype>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/bundle/internal/PropertyListReader.h"
#include "platform/bundle/internal/TextEncoding.h"
#include "platform/core/NestingDepth.h"

namespace ox::bundle_detail {

namespace {

// Holds a view of the text, not a copy, so the bytes must outlive the Parser. The cursor at_ moves
// only forward, except where document() rewinds after a trial read.
class Parser {
public:
    explicit Parser(std::string_view text) : s_(text) {}

    // Tries the braceless form first: it reads one text and, if '=' follows, rewinds and reads the
    // whole input as entries up to the end. Otherwise it rewinds and reads a single value, which
    // must fill the text apart from trailing space and comments.
    std::optional<Value> document() {
        skip();
        if (at_ == s_.size()) return fail("empty property list");
        // A strings-file top level: key = value; … without braces.
        std::size_t mark = at_;
        if (s_[at_] != '{' && s_[at_] != '(' && s_[at_] != '<') {
            std::optional<std::string> key = string();
            skip();
            if (key && at_ < s_.size() && s_[at_] == '=') {
                at_ = mark;
                // A close of '\0' means no closing character. Depth 1 counts this top dictionary
                // as the first level.
                auto d = entries('\0', 1);
                if (!d) return std::nullopt;
                return Value(std::move(*d));
            }
            at_ = mark;
            // fail() keeps only the first reason, so a reason left by the trial key read would
            // otherwise hide the real one.
            why_.clear();
        }
        std::optional<Value> v = value(1);
        if (!v) return std::nullopt;
        skip();
        if (at_ != s_.size()) return fail("unexpected text after the property list");
        return v;
    }

    // Meaningful only after a failure. The offset is at_ in bytes of the text after any removed
    // byte order mark.
    std::string why() const { return why_ + " at offset " + std::to_string(at_); }

private:
    // Inner calls fail first and outer callers pass the nullopt on, so keeping the first reason
    // reports the deepest cause. Returning nullopt lets any optional-returning method write
    // `return fail(...)`.
    std::nullopt_t fail(std::string why) {
        if (why_.empty()) why_ = std::move(why);
        return std::nullopt;
    }

    void skip() {
        while (at_ < s_.size()) {
            char c = s_[at_];
            if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
                ++at_;
            } else if (s_.substr(at_, 2) == "//") {
                std::size_t end = s_.find('\n', at_);
                at_ = end == std::string_view::npos ? s_.size() : end + 1;
            } else if (s_.substr(at_, 2) == "/*") {
                std::size_t end = s_.find("*/", at_ + 2);
                at_ = end == std::string_view::npos ? s_.size() : end + 2;
            } else {
                break;
            }
        }
    }

    static bool bare(char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$' ||
               c == '+' || c == '/' || c == ':' || c == '.' || c == '-';
    }

    // Reads either a quoted text in ' or ", which ends at the same quote, or a run of bare()
    // characters. A NUL, whether raw or produced by an escape, fails the whole read.
    std::optional<std::string> string() {
        if (at_ >= s_.size()) return fail("text expected");
        char quote = s_[at_];
        if (quote != '"' && quote != '\'') {
            std::size_t start = at_;
            while (at_ < s_.size() && bare(s_[at_])) ++at_;
            if (at_ == start) return fail("text expected");
            return std::string(s_.substr(start, at_ - start));
        }
        ++at_;
        std::string out;
        while (at_ < s_.size() && s_[at_] != quote) {
            char c = s_[at_++];
            if (c == '\0') return fail("a text holds a NUL character");
            if (c != '\\') {
                out += c;
                continue;
            }
            // A backslash as the last byte ends the loop, which then reports an unterminated text.
            if (at_ >= s_.size()) break;
            char e = s_[at_++];
            std::uint32_t cp = 0;
            switch (e) {
            case 'n': out += '\n'; continue;
            case 't': out += '\t'; continue;
            case 'r': out += '\r'; continue;
            case 'a': out += '\a'; continue;
            case 'b': out += '\b'; continue;
            case 'f': out += '\f'; continue;
            case 'v': out += '\v'; continue;
            case 'U':
            case 'u':
                for (int i = 0; i < 4; ++i) {
                    if (at_ >= s_.size() || !std::isxdigit(static_cast<unsigned char>(s_[at_]))) return fail("malformed \\u escape");
                    char h = s_[at_++];
                    // h | 0x20 maps 'A'–'F' onto 'a'–'f', so 'B' gives 'b' - 'a' + 10 = 11.
                    cp = cp * 16 + static_cast<std::uint32_t>(h <= '9' ? h - '0' : (h | 0x20) - 'a' + 10);
                }
                break;
            default:
                // Up to three octal digits are read: \101 is 65, or 'A'. The result is appended as
                // a single byte, not encoded as UTF-8.
                if (e >= '0' && e <= '7') {
                    cp = static_cast<std::uint32_t>(e - '0');
                    for (int i = 0; i < 2 && at_ < s_.size() && s_[at_] >= '0' && s_[at_] <= '7'; ++i) {
                        cp = cp * 8 + static_cast<std::uint32_t>(s_[at_++] - '0');
                    }
                    if (cp == 0) return fail("a text holds a NUL character");
                    out += static_cast<char>(cp);
                    continue;
                }
                // Any other escaped character stands for itself, so \\, \" and \' give \, " and '.
                out += e;
                continue;
            }
            if (cp == 0) return fail("a text holds a NUL character");
            appendUTF8(out, static_cast<char32_t>(cp));
        }
        if (at_ >= s_.size()) return fail("unterminated quoted text");
        ++at_;
        return out;
    }

    // Reads hexadecimal digits up to '>', two per byte, with whitespace allowed anywhere between
    // them; for example, <0a 1B> gives 0x0A 0x1B. A half value of -1 means no digit is pending, so
    // an odd digit count fails.
    std::optional<Bytes> data() {
        ++at_;  // '<'
        Bytes out;
        int half = -1;
        while (at_ < s_.size() && s_[at_] != '>') {
            char c = s_[at_++];
            if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
            if (!std::isxdigit(static_cast<unsigned char>(c))) return fail("malformed data");
            int d = c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
            if (half < 0) {
                half = d;
            } else {
                out.push_back(static_cast<std::uint8_t>(half << 4 | d));
                half = -1;
            }
        }
        if (at_ >= s_.size() || half >= 0) return fail("malformed data");
        ++at_;
        return out;
    }

    // Entries up to `close` ('\0': the end of the text).
    std::optional<Dictionary> entries(char close, std::size_t depth) {
        // Each entry needs a key, '=', a value and ';'. insert_or_assign makes later duplicates
        // win, and any failure drops the whole partial dictionary.
        Dictionary d;
        for (;;) {
            skip();
            // With a closing character, only that character ends the loop. With '\0', only the end
            // of the text does, so a stray '}' is then read as a key and fails as text expected.
            if (close ? (at_ < s_.size() && s_[at_] == close) : at_ == s_.size()) break;
            if (at_ == s_.size()) return fail("unterminated dictionary");
            std::optional<std::string> key = string();
            if (!key) return std::nullopt;
            skip();
            if (at_ >= s_.size() || s_[at_] != '=') return fail("'=' expected");
            ++at_;
            skip();
            std::optional<Value> v = value(depth + 1);
            if (!v) return std::nullopt;
            skip();
            if (at_ >= s_.size() || s_[at_] != ';') return fail("';' expected");
            ++at_;
            d.insert_or_assign(std::move(*key), std::move(*v));
        }
        // Steps over the closing character; the braceless form has none.
        if (close) ++at_;
        return d;
    }

    // Dispatches on the first character. Only '{' and '(' are checked against the depth limit, and
    // the check comes before the bracket is consumed, so a container at depth kMaximumNestingDepth
    // + 1 is refused.
    std::optional<Value> value(std::size_t depth) {
        skip();
        if (at_ >= s_.size()) return fail("value expected");
        char c = s_[at_];
        if (c == '{' || c == '(') {
            if (depth > kMaximumNestingDepth) {
                return fail("the property list nests deeper than " + std::to_string(kMaximumNestingDepth) + " levels");
            }
            ++at_;
            if (c == '{') {
                auto d = entries('}', depth);
                if (!d) return std::nullopt;
                return Value(std::move(*d));
            }
            Array a;
            skip();
            // Commas separate elements. A trailing comma before ')' is accepted, because the loop
            // checks again for ')' after skipping.
            while (at_ < s_.size() && s_[at_] != ')') {
                std::optional<Value> e = value(depth + 1);
                if (!e) return std::nullopt;
                a.push_back(std::move(*e));
                skip();
                if (at_ < s_.size() && s_[at_] == ',') {
                    ++at_;
                    skip();
                } else if (at_ < s_.size() && s_[at_] != ')') {
                    return fail("',' or ')' expected");
                }
            }
            if (at_ >= s_.size()) return fail("unterminated array");
            ++at_;
            return Value(std::move(a));
        }
        if (c == '<') {
            auto b = data();
            if (!b) return std::nullopt;
            return Value(std::move(*b));
        }
        auto s = string();
        if (!s) return std::nullopt;
        return Value(std::move(*s));
    }

    std::string_view s_;
    std::size_t at_ = 0;
    std::string why_;
};

}  // namespace

// Removes one leading UTF-8 byte order mark before parsing. why may be null, and it is written
// only when parsing fails.
std::optional<Value> readOpenStepPropertyList(std::span<const std::uint8_t> bytes, std::string* why) {
    std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    Parser p(text);
    std::optional<Value> v = p.document();
    if (!v && why) *why = p.why();
    return v;
}

}  // namespace ox::bundle_detail
