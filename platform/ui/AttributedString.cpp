#include "platform/ui/AttributedString.h"

#include <algorithm>

#include <unicode/unistr.h>

#include "platform/core/Exception.h"
#include "platform/core/Format.h"

namespace ox {

AttributedString::AttributedString(std::u16string text, Dictionary attributes) : text_(std::move(text)) {
    if (!text_.empty()) spans_.push_back({text_.size(), std::make_shared<const Dictionary>(std::move(attributes))});
}

AttributedString AttributedString::fromUTF8(std::string_view text, Dictionary attributes) {
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), int32_t(text.size())));
    return AttributedString(std::u16string(u.getBuffer(), std::size_t(u.length())), std::move(attributes));
}

std::string AttributedString::utf8() const {
    std::string out;
    icu::UnicodeString(false, text_.data(), int32_t(text_.size())).toUTF8String(out);
    return out;
}

void AttributedString::checkRange(TextRange range, const char* operation) const {
    if (range.location > text_.size() || range.length > text_.size() - range.location)
        throw Exception(std::string(NSRangeException),
                        stringWithFormat("%s: range {%zu, %zu} out of bounds; string length %zu", operation,
                                         range.location, range.length, text_.size()));
}

const Dictionary& AttributedString::attributesAtIndex(std::size_t index, TextRange* effectiveRange) const {
    if (index >= text_.size())
        throw Exception(std::string(NSRangeException),
                        stringWithFormat("attributesAtIndex: index %zu out of bounds; string length %zu", index,
                                         text_.size()));
    std::size_t start = 0;
    for (const auto& span : spans_) {
        if (index < start + span.length) {
            if (effectiveRange) *effectiveRange = {start, span.length};
            return *span.attributes;
        }
        start += span.length;
    }
    fatalError("attribute spans do not cover the text");
}

std::vector<AttributedString::Run> AttributedString::runs() const {
    std::vector<Run> out;
    std::size_t start = 0;
    for (const auto& span : spans_) {
        out.push_back({{start, span.length}, *span.attributes});
        start += span.length;
    }
    return out;
}

void AttributedString::splitAt(std::size_t position) {
    std::size_t start = 0;
    for (std::size_t i = 0; i < spans_.size(); ++i) {
        if (position == start) return;
        if (position < start + spans_[i].length) {
            Span tail{start + spans_[i].length - position, spans_[i].attributes};
            spans_[i].length = position - start;
            spans_.insert(spans_.begin() + std::ptrdiff_t(i) + 1, std::move(tail));
            return;
        }
        start += spans_[i].length;
    }
}

void AttributedString::merge() {
    std::vector<Span> merged;
    for (auto& span : spans_) {
        if (span.length == 0) continue;
        if (!merged.empty() && same(merged.back().attributes, span.attributes))
            merged.back().length += span.length;
        else
            merged.push_back(std::move(span));
    }
    spans_ = std::move(merged);
}

void AttributedString::setAttributes(const Dictionary& attributes, TextRange range) {
    checkRange(range, "setAttributes:range:");
    if (range.length == 0) return;
    splitAt(range.location);
    splitAt(range.end());
    const auto shared = std::make_shared<const Dictionary>(attributes);
    std::size_t start = 0;
    for (auto& span : spans_) {
        if (start >= range.location && start < range.end()) span.attributes = shared;
        start += span.length;
    }
    merge();
}

void AttributedString::append(const AttributedString& source, TextRange range, RunCursor& cursor) {
    source.checkRange(range, "appendAttributedString:");
    if (range.length == 0) return;
    if (&source == this) {  // its runs would move under the walk as they grow
        const AttributedString part(*this);
        append(part, range);
        cursor = {};
        return;
    }
    text_.append(source.text_, range.location, range.length);
    const auto& spans = source.spans_;
    if (cursor.source != &source || cursor.span >= spans.size() || cursor.start > range.location)
        cursor = {&source, 0, 0};
    // Past the runs that end before the part: the next part starts no earlier.
    while (cursor.span < spans.size() && cursor.start + spans[cursor.span].length <= range.location)
        cursor.start += spans[cursor.span++].length;
    std::size_t start = cursor.start;
    for (std::size_t i = cursor.span; i < spans.size() && start < range.end(); ++i) {
        std::size_t from = std::max(start, range.location), to = std::min(start + spans[i].length, range.end());
        start += spans[i].length;
        appendSpan(to - from, spans[i].attributes);
    }
}

void AttributedString::appendSpan(std::size_t length, SharedAttributes attributes) {
    if (!spans_.empty() && same(spans_.back().attributes, attributes))
        spans_.back().length += length;
    else
        spans_.push_back({length, std::move(attributes)});
}

void AttributedString::append(std::u16string_view text, Dictionary attributes) {
    if (text.empty()) return;
    if (!spans_.empty() && *spans_.back().attributes == attributes) {  // no dictionary to share
        text_.append(text);
        spans_.back().length += text.size();
        return;
    }
    append(text, std::make_shared<const Dictionary>(std::move(attributes)));
}

void AttributedString::append(std::u16string_view text, std::shared_ptr<const Dictionary> attributes) {
    if (text.empty()) return;
    if (!attributes) attributes = std::make_shared<const Dictionary>();
    text_.append(text);
    appendSpan(text.size(), std::move(attributes));
}

void AttributedString::replaceCharacters(TextRange range, const AttributedString& replacement) {
    checkRange(range, "replaceCharactersInRange:withAttributedString:");
    splitAt(range.location);
    splitAt(range.end());
    std::vector<Span> spans;
    std::size_t start = 0;
    bool inserted = false;
    for (auto& span : spans_) {
        std::size_t spanStart = start;
        start += span.length;
        if (!inserted && spanStart >= range.location) {
            spans.insert(spans.end(), replacement.spans_.begin(), replacement.spans_.end());
            inserted = true;
        }
        if (spanStart < range.location || spanStart >= range.end()) spans.push_back(std::move(span));
    }
    if (!inserted) spans.insert(spans.end(), replacement.spans_.begin(), replacement.spans_.end());
    spans_ = std::move(spans);
    text_.replace(range.location, range.length, replacement.text_);
    merge();
}

}  // namespace ox
