/*
 * Attributed UTF-16 text is stored as the string plus a list of spans whose lengths sum to its
 * length. Each span holds either a shared attribute dictionary or a pending link, which builds its
 * dictionary (a base plus a link attribute) only when read. Pending links live in blocks of slots
 * and URL characters. Each link span holds an aliasing shared_ptr to its block, so a block lives
 * as long as any string uses it. Edits split spans at the range ends, rewrite the spans between,
 * then merge equal neighbours. A RunCursor lets repeated appends from one source resume its span
 * walk.
 */
#include "platform/ui/AttributedString.h"

#include <algorithm>
#include <atomic>

#include <unicode/unistr.h>

#include "platform/core/Exception.h"
#include "platform/core/Format.h"

namespace ox {

struct AttributedString::PendingLink {
    const Dictionary* base = nullptr;  // held by its block
    std::string_view url;  // in its block's characters
    // The dictionary's size with the link key counted once; sameAs compares it first.
    std::size_t size = 0;  // of the dictionary once built
    // Null until first read; once set, it is owned here and freed by the destructor.
    mutable std::atomic<const Dictionary*> built{nullptr};

    PendingLink() = default;
    PendingLink(const PendingLink&) = delete;
    PendingLink& operator=(const PendingLink&) = delete;
    ~PendingLink() { delete built.load(std::memory_order_relaxed); }

    // Readers may race to build: one dictionary is kept, the others dropped.
    const Dictionary& attributes() const {
        // Fast path once built; the acquire load pairs with the exchange's release, so the
        // dictionary's contents are visible.
        if (const Dictionary* d = built.load(std::memory_order_acquire)) return *d;
        auto fresh = std::make_unique<Dictionary>(*base);
        // insert_or_assign replaces a link attribute the base may already hold.
        fresh->insert_or_assign(std::string(NSLinkAttributeName), Value(URL::parseShared(url)));
        const Dictionary* expected = nullptr;
        // Only one exchange can succeed. A loser frees its own copy through unique_ptr and returns
        // the winner's dictionary, which the failed exchange left in expected.
        if (built.compare_exchange_strong(expected, fresh.get(), std::memory_order_acq_rel, std::memory_order_acquire))
            return *fresh.release();
        return *expected;
    }

    // Compares with d without building. d must have the expected size and a URL link whose
    // absolute text equals url, and every other key must be equal in base.
    bool sameAs(const Dictionary& d) const {
        if (const Dictionary* b = built.load(std::memory_order_acquire)) return *b == d;
        if (d.size() != size) return false;  // the common answer, without a key compared
        const auto link = d.find(NSLinkAttributeName);
        if (link == d.end()) return false;
        const URL* u = link->second.url();
        if (!u || u->absoluteString() != url) return false;
        for (const auto& [key, value] : d) {
            if (key == NSLinkAttributeName) continue;
            const auto it = base->find(key);
            if (it == base->end() || !(it->second == value)) return false;
        }
        return true;
    }
};

// Only the text holding the block as its links_ fills it, and only slots and
// characters past those handed out: readers never see a write.
struct AttributedString::LinkBlock {
    std::vector<SharedAttributes> bases;  // the links', each held once while links repeat it
    // Example: a base of three keys without a link gives 4; a base of three keys that already has
    // a link gives 3.
    std::size_t linkedSize = 0;           // of bases.back() with a link
    std::unique_ptr<PendingLink[]> links;
    std::size_t slots = 0, used = 0;
    std::unique_ptr<char[]> chars;
    std::size_t capacity = 0, filled = 0;
};

const Dictionary& AttributedString::Span::dictionary() const {
    return attributes ? *attributes : link->attributes();
}

bool AttributedString::Span::holds(const Dictionary& d) const {
    return attributes ? *attributes == d : link->sameAs(d);
}

// Cheapest checks come first: pointer identity, then URL text before any dictionary is built. A
// mixed pair compares the link against the dictionary through sameAs, without building the link's
// dictionary.
bool AttributedString::same(const Span& a, const Span& b) {
    if (a.attributes && b.attributes) return a.attributes == b.attributes || *a.attributes == *b.attributes;
    if (a.link && b.link) {
        if (a.link == b.link) return true;
        if (a.link->url != b.link->url) return false;
        // The same base and URL mean equal dictionaries; otherwise both get built and compared.
        return a.link->base == b.link->base || a.link->attributes() == b.link->attributes();
    }
    return a.attributes ? b.holds(*a.attributes) : a.holds(*b.attributes);
}

AttributedString::AttributedString(std::u16string text, Dictionary attributes) : text_(std::move(text)) {
    // Empty text gets no span, so every span keeps a positive length.
    if (!text_.empty())
        spans_.push_back({text_.size(), std::make_shared<const Dictionary>(std::move(attributes)), nullptr});
}

AttributedString AttributedString::fromUTF8(std::string_view text, Dictionary attributes) {
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), int32_t(text.size())));
    return AttributedString(std::u16string(u.getBuffer(), std::size_t(u.length())), std::move(attributes));
}

std::string AttributedString::utf8() const {
    std::string out;
    // A read-only alias of text_, converted to UTF-8 without a UTF-16 copy.
    icu::UnicodeString(false, text_.data(), int32_t(text_.size())).toUTF8String(out);
    return out;
}

void AttributedString::checkRange(TextRange range, const char* operation) const {
    // Written as length > size - location so that location + length cannot overflow; location
    // equal to size with length 0 passes.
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
    // Sums span lengths until it reaches the span that contains index, which also gives the
    // effective range.
    std::size_t start = 0;
    for (const auto& span : spans_) {
        if (index < start + span.length) {
            if (effectiveRange) *effectiveRange = {start, span.length};
            return span.dictionary();
        }
        start += span.length;
    }
    fatalError("attribute spans do not cover the text");
}

std::vector<AttributedString::Run> AttributedString::runs() const {
    std::vector<Run> out;
    std::size_t start = 0;
    for (const auto& span : spans_) {
        // Reading dictionary() builds a pending link's dictionary on first use.
        out.push_back({{start, span.length}, span.dictionary()});
        start += span.length;
    }
    return out;
}

// Places a span boundary at position; nothing changes at an existing boundary or at or past the
// end. Example: spans {5, 3} and position 6 give {5, 1, 2}.
void AttributedString::splitAt(std::size_t position) {
    std::size_t start = 0;
    for (std::size_t i = 0; i < spans_.size(); ++i) {
        if (position == start) return;
        if (position < start + spans_[i].length) {
            Span tail{start + spans_[i].length - position, spans_[i].attributes, spans_[i].link};
            spans_[i].length = position - start;
            spans_.insert(spans_.begin() + std::ptrdiff_t(i) + 1, std::move(tail));
            return;
        }
        start += spans_[i].length;
    }
}

// Drops empty spans and joins neighbours that same() finds equal, so no two adjacent spans hold
// equal attributes.
void AttributedString::merge() {
    std::vector<Span> merged;
    for (auto& span : spans_) {
        if (span.length == 0) continue;
        if (!merged.empty() && same(merged.back(), span))
            merged.back().length += span.length;
        else
            merged.push_back(std::move(span));
    }
    spans_ = std::move(merged);
}

void AttributedString::setAttributes(const Dictionary& attributes, TextRange range) {
    checkRange(range, "setAttributes:range:");
    if (range.length == 0) return;
    // After both splits, the range covers whole spans only, so they can be rewritten without
    // touching text outside it.
    splitAt(range.location);
    splitAt(range.end());
    // One dictionary is shared by every span in the range, so merge joins them by pointer.
    const auto shared = std::make_shared<const Dictionary>(attributes);
    std::size_t start = 0;
    for (auto& span : spans_) {
        if (start >= range.location && start < range.end()) {
            span.attributes = shared;
            span.link.reset();
        }
        start += span.length;
    }
    merge();
}

void AttributedString::append(const AttributedString& source, TextRange range, RunCursor& cursor) {
    source.checkRange(range, "appendAttributedString:");
    if (range.length == 0) return;
    if (&source == this) {  // its runs would move under the walk as they grow
        // Appends from a copy so the walk reads spans that do not change; the cursor is reset
        // because it pointed into this string.
        const AttributedString part(*this);
        append(part, range);
        cursor = {};
        return;
    }
    text_.append(source.text_, range.location, range.length);
    const auto& spans = source.spans_;
    // Restarts from the first span when the cursor belongs to another source, is out of range, or
    // lies past this part's start.
    if (cursor.source != &source || cursor.span >= spans.size() || cursor.start > range.location)
        cursor = {&source, 0, 0};
    // Past the runs that end before the part: the next part starts no earlier.
    while (cursor.span < spans.size() && cursor.start + spans[cursor.span].length <= range.location)
        cursor.start += spans[cursor.span++].length;
    std::size_t start = cursor.start;
    for (std::size_t i = cursor.span; i < spans.size() && start < range.end(); ++i) {
        // Clips each span to the part: spans {4, 4} and range {2, 4} give pieces of 2 and 2.
        std::size_t from = std::max(start, range.location), to = std::min(start + spans[i].length, range.end());
        start += spans[i].length;
        appendSpan(to - from, spans[i]);
    }
}

void AttributedString::appendSpan(std::size_t length, const Span& span) {
    // Extends the last span when its attributes match; otherwise adds a span sharing the same
    // dictionary or link.
    if (!spans_.empty() && same(spans_.back(), span))
        spans_.back().length += length;
    else
        spans_.push_back({length, span.attributes, span.link});
}

void AttributedString::append(std::u16string_view text, Dictionary attributes) {
    if (text.empty()) return;
    if (!spans_.empty() && spans_.back().holds(attributes)) {  // no dictionary to share
        text_.append(text);
        spans_.back().length += text.size();
        return;
    }
    append(text, std::make_shared<const Dictionary>(std::move(attributes)));
}

void AttributedString::append(std::u16string_view text, std::shared_ptr<const Dictionary> attributes) {
    if (text.empty()) return;
    // A null dictionary becomes an empty one, so every attribute span has a dictionary.
    if (!attributes) attributes = std::make_shared<const Dictionary>();
    text_.append(text);
    appendSpan(text.size(), Span{0, std::move(attributes), nullptr});
}

bool AttributedString::appendLink(std::u16string_view text, const std::shared_ptr<const Dictionary>& base,
                                  std::string_view url) {
    // A non-absolute URL is rejected before anything changes; empty text with a valid URL succeeds
    // and adds nothing.
    if (!URL::isAbsolute(url)) return false;
    if (text.empty()) return true;
    static const SharedAttributes none = std::make_shared<const Dictionary>();
    const SharedAttributes& held = base ? base : none;
    // A new block is needed when there is none, no slot is free, or the URL characters do not fit;
    // an old block stays alive through the spans that point into it.
    if (!links_ || links_->used == links_->slots || links_->capacity - links_->filled < url.size()) {
        // Small at first (most texts hold a link or two), larger as links keep coming.
        const std::size_t slots = links_ ? std::min<std::size_t>(links_->slots * 4, 64) : 4;
        auto block = std::make_shared<LinkBlock>();
        block->links = std::make_unique<PendingLink[]>(slots);
        block->slots = slots;
        block->capacity = std::max(url.size(), slots * 64);
        // Left uninitialised; only the filled prefix is ever read.
        block->chars = std::make_unique_for_overwrite<char[]>(block->capacity);
        links_ = std::move(block);
    }
    PendingLink& link = links_->links[links_->used++];
    char* chars = links_->chars.get() + links_->filled;
    std::copy(url.begin(), url.end(), chars);
    links_->filled += url.size();
    // Consecutive links with the same base share one entry. That entry keeps the base alive while
    // PendingLink::base points at it.
    if (links_->bases.empty() || links_->bases.back() != held) {
        links_->bases.push_back(held);
        links_->linkedSize = held->size() + (held->find(NSLinkAttributeName) == held->end());
    }
    link.base = held.get();
    link.size = links_->linkedSize;
    link.url = std::string_view(chars, url.size());
    text_.append(text);
    // Aliasing constructor: it owns the whole block but points at this slot.
    appendSpan(text.size(), Span{0, nullptr, std::shared_ptr<const PendingLink>(links_, &link)});
    return true;
}

void AttributedString::replaceCharacters(TextRange range, const AttributedString& replacement) {
    checkRange(range, "replaceCharactersInRange:withAttributedString:");
    // Splitting at both ends makes the range exactly a run of whole spans, which the loop below
    // drops and replaces.
    splitAt(range.location);
    splitAt(range.end());
    std::vector<Span> spans;
    std::size_t start = 0;
    bool inserted = false;
    for (auto& span : spans_) {
        std::size_t spanStart = start;
        start += span.length;
        // The replacement's spans go before the first span that starts at or after the range. When
        // the range ends the text, no span qualifies and the insertion after the loop places them
        // last.
        if (!inserted && spanStart >= range.location) {
            spans.insert(spans.end(), replacement.spans_.begin(), replacement.spans_.end());
            inserted = true;
        }
        // Spans inside the range are dropped; the rest keep their order.
        if (spanStart < range.location || spanStart >= range.end()) spans.push_back(std::move(span));
    }
    if (!inserted) spans.insert(spans.end(), replacement.spans_.begin(), replacement.spans_.end());
    spans_ = std::move(spans);
    text_.replace(range.location, range.length, replacement.text_);
    // The replacement's ends may equal their new neighbours, so merge joins them.
    merge();
}

}  // namespace ox
