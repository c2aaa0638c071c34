#pragma once
// The batch iteration protocol shared by the kit's views and enumerators. A
// consumer zeroes a state record and calls countByEnumerating repeatedly;
// each call answers the number of items in the next batch, which itemsPtr
// then points at, and 0 ends the walk. The word at mutationsPtr changes
// whenever the source is changed; the consumer compares it before each
// element and raises when it moved. Arrays (ox::Value holding an ox::Array)
// and dictionaries (their keys) take part directly; objects take part by
// implementing OXFastEnumeration. ox_fastEnumerate wraps the protocol for
// range-for.
//
//   for (const ox::Value& v : ox::ox_fastEnumerate(compound)) use(v);
//
//   ox::OXFastEnumerationState state{};
//   ox::Value buffer[16];
//   while (std::size_t n = ox::ox_countByEnumerating(source, state, buffer, 16))
//       for (std::size_t i = 0; i < n; ++i) use(state.itemsPtr[i]);
//
// Threading: a state record belongs to one walk on one thread; whether one
// source may be walked by several threads at once is the source's to say.

#include <array>
#include <cstddef>
#include <iterator>

#include "platform/core/Object.h"
#include "platform/core/Value.h"

namespace ox {

inline constexpr std::size_t OXFastEnumerationBatchSize = 16;

struct OXFastEnumerationState {
    unsigned long state = 0;                // 0: the walk has not started
    const Value* itemsPtr = nullptr;        // the current batch
    const unsigned long* mutationsPtr = nullptr;
    unsigned long extra[5] = {0, 0, 0, 0, 0};  // the source's own use
};

class OXFastEnumeration {
public:
    virtual ~OXFastEnumeration() = default;
    // Fills the next batch: either into `buffer` (up to `count` slots) or
    // anywhere the source keeps alive until the next call; points
    // state.itemsPtr at it and answers its length, 0 at the end.
    virtual std::size_t countByEnumerating(OXFastEnumerationState& state, Value* buffer, std::size_t count) = 0;
};

// The protocol over any source: an array, a dictionary (its keys) or an
// object implementing OXFastEnumeration. Other values raise the
// invalid-argument exception.
std::size_t ox_countByEnumerating(const Value& source, OXFastEnumerationState& state, Value* buffer,
                                  std::size_t count);

// The object behind a value when it takes part in batch iteration, else null.
OXFastEnumeration* ox_asFastEnumeration(const Value& source);

// The word of sources that never change.
const unsigned long* ox_immutableMutationsPtr();

// A single walk of a source, for range-for. Not copyable: items may live in
// its own buffer.
class OXFastEnumerationRange {
public:
    explicit OXFastEnumerationRange(Value source) : source_(std::move(source)) {}
    OXFastEnumerationRange(const OXFastEnumerationRange&) = delete;
    OXFastEnumerationRange& operator=(const OXFastEnumerationRange&) = delete;

    struct Sentinel {};
    class Iterator {
    public:
        using value_type = Value;
        using difference_type = std::ptrdiff_t;
        Iterator() = default;
        const Value& operator*() const { return *item_; }
        const Value* operator->() const { return item_; }
        // Inline so the per-element step stays in the caller's loop; only a
        // used-up batch leaves it.
        Iterator& operator++() {
            if (*range_->state_.mutationsPtr != range_->mutations_) raiseMutated();
            if (++item_ == end_) nextBatch();
            return *this;
        }
        void operator++(int) { ++*this; }
        bool atEnd() const { return item_ == end_; }
        friend bool operator==(const Iterator& i, Sentinel) { return i.atEnd(); }

    private:
        friend class OXFastEnumerationRange;
        Iterator(OXFastEnumerationRange* range, std::size_t count)
            : range_(range), item_(range->state_.itemsPtr), end_(item_ + count) {}
        void nextBatch() {
            const std::size_t count = range_->fetch();
            item_ = range_->state_.itemsPtr;
            end_ = item_ + count;
        }

        // The batch is cached here rather than read through range_ on every
        // step: the loop body may call anything, which forces those reloads.
        OXFastEnumerationRange* range_ = nullptr;
        const Value* item_ = nullptr;
        const Value* end_ = nullptr;
    };

    // Starts the walk; call once.
    Iterator begin();
    Sentinel end() const { return {}; }

private:
    // The next batch's length; raises when the source moved under it.
    std::size_t fetch();
    [[noreturn]] static void raiseMutated();

    Value source_;
    OXFastEnumeration* enumerable_ = nullptr;  // source_'s object, looked up once
    OXFastEnumerationState state_;
    std::array<Value, OXFastEnumerationBatchSize> buffer_;
    unsigned long mutations_ = 0;
};

inline OXFastEnumerationRange ox_fastEnumerate(Value source) { return OXFastEnumerationRange(std::move(source)); }

}  // namespace ox
