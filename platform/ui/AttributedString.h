#pragma once
// Styled text: UTF-16 text with attribute runs. Every position and range counts
// UTF-16 units, as the phone's strings do. Attributes are a dictionary from
// attribute name to value; a link is the NSLinkAttributeName attribute holding
// a URL.
//
//   auto s = ox::AttributedString::fromUTF8("See docs", {{"font", "Body"}});
//   s.setAttributes({{ox::NSLinkAttributeName, ox::URL("https://example.com")}}, {4, 4});
//   s.attributesAtIndex(5);  // the link only
//
// Ranges outside the text raise NSRangeException (a programming error), as the
// phone does; nothing reads past the text.
//
// Runs share their attribute dictionaries: a dictionary is never changed once
// a run holds it, so copying runs (appending a part of another text, splitting
// a run) copies a pointer, not a map. A link appended with appendLink keeps
// its URL as text until its attributes are first read: a text with a thousand
// links builds no URL or dictionary for those nobody looks at.
//
// Threading: a value; one writer at a time, any number of readers.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/Value.h"

namespace ox {

inline constexpr std::string_view NSLinkAttributeName = "NSLink";

struct TextRange {
    std::size_t location = 0, length = 0;
    std::size_t end() const { return location + length; }
    friend bool operator==(const TextRange&, const TextRange&) = default;
};

class AttributedString {
public:
    struct Run {
        TextRange range;
        Dictionary attributes;
        friend bool operator==(const Run&, const Run&) = default;
    };

    AttributedString() = default;
    // A copy reads the links it shares with its source but appends its own.
    AttributedString(const AttributedString& other) : text_(other.text_), spans_(other.spans_) {}
    AttributedString& operator=(const AttributedString& other) {
        if (this != &other) {
            text_ = other.text_;
            spans_ = other.spans_;
            links_.reset();
        }
        return *this;
    }
    AttributedString(AttributedString&&) noexcept = default;
    AttributedString& operator=(AttributedString&&) noexcept = default;
    explicit AttributedString(std::u16string text, Dictionary attributes = {});
    // Invalid UTF-8 becomes U+FFFD.
    static AttributedString fromUTF8(std::string_view text, Dictionary attributes = {});

    const std::u16string& string() const { return text_; }
    std::string utf8() const;
    std::size_t length() const { return text_.size(); }

    // The attributes at `index` (< length) and, when asked, the whole run they cover.
    const Dictionary& attributesAtIndex(std::size_t index, TextRange* effectiveRange = nullptr) const;
    // Runs in order, neighbours with equal attributes merged; none for the empty text.
    std::vector<Run> runs() const;

    void setAttributes(const Dictionary& attributes, TextRange range);
    void replaceCharacters(TextRange range, const AttributedString& replacement);
    // Appending costs the appended part only, so a text can be built piece by piece.
    void append(const AttributedString& other) { append(other, {0, other.length()}); }
    void append(const AttributedString& source, TextRange range) {  // a part of `source`
        RunCursor cursor;
        append(source, range, cursor);
    }
    // Where a walk over a source's runs stands: parts of one source appended
    // front to back with the same cursor walk its runs once in all. A cursor
    // past the part asked for, or left by another source, starts over; it is
    // void once its source changes.
    struct RunCursor {
        const AttributedString* source = nullptr;
        std::size_t span = 0, start = 0;
    };
    void append(const AttributedString& source, TextRange range, RunCursor& cursor);
    void append(std::u16string_view text, Dictionary attributes);
    // The same dictionary may be handed to many appends; it must not change afterwards.
    void append(std::u16string_view text, std::shared_ptr<const Dictionary> attributes);
    // `text` with `base`'s attributes and the link attribute holding the URL
    // `url`; false, appending nothing, when `url` is no absolute URL
    // (URL::isAbsolute). `base` must not change afterwards.
    bool appendLink(std::u16string_view text, const std::shared_ptr<const Dictionary>& base, std::string_view url);
    // Room for `length` units in `runs` runs, for a text built piece by piece.
    void reserve(std::size_t length, std::size_t runs = 0) {
        text_.reserve(length);
        spans_.reserve(runs);
    }

    friend bool operator==(const AttributedString& l, const AttributedString& r) {
        return l.text_ == r.text_ && l.runs() == r.runs();
    }

private:
    using SharedAttributes = std::shared_ptr<const Dictionary>;
    struct PendingLink;  // a link whose dictionary is built on first read
    struct LinkBlock;    // storage that links appended one after another share
    struct Span {
        std::size_t length;
        SharedAttributes attributes;              // null for a pending link
        std::shared_ptr<const PendingLink> link;  // set when attributes is null
        const Dictionary& dictionary() const;
        bool holds(const Dictionary& d) const;  // without building a pending link's
    };
    static bool same(const Span& a, const Span& b);
    void appendSpan(std::size_t length, const Span& span);
    void checkRange(TextRange range, const char* operation) const;
    void splitAt(std::size_t position);  // a span boundary at position
    void merge();                         // no empty spans, no equal neighbours

    std::u16string text_;
    std::vector<Span> spans_;  // lengths add up to text_.size()
    std::shared_ptr<LinkBlock> links_;  // where appendLink puts the next link; never a copy's
};

}  // namespace ox
