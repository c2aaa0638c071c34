/*
 * Provides batch iteration over Values: arrays, dictionaries and objects implementing
 * OXFastEnumeration. ox_countByEnumerating points to or fills the next batch and returns its size,
 * with zero ending the walk. OXFastEnumerationRange drives it for range-for loops, keeping state_
 * and buffer_ across batches. After the first batch it compares the mutation counter to catch a
 * source changed during the walk.
 */
#include "kit/collections/OXFastEnumeration.h"

#include <string>

#include "kit/collections/internal/OXCollectionSupport.h"
#include "platform/core/Exception.h"
#include "platform/core/Format.h"

namespace ox {

namespace {
// Never changes, so arrays and dictionaries walked here never report a mutation.
const unsigned long kNeverMutated = 0;
}

const unsigned long* ox_immutableMutationsPtr() { return &kNeverMutated; }

// Gives nullptr for non-object values and for objects lacking the interface.
OXFastEnumeration* ox_asFastEnumeration(const Value& source) {
    if (source.kind() != Value::Kind::Object) return nullptr;
    return dynamic_cast<OXFastEnumeration*>(source.object().get());
}

std::size_t ox_countByEnumerating(const Value& source, OXFastEnumerationState& state, Value* buffer,
                                  std::size_t count) {
    if (const Array* array = source.array()) {
        // The whole array is one batch, read in place.
        if (state.state != 0) return 0;
        state.state = 1;
        state.mutationsPtr = ox_immutableMutationsPtr();
        // itemsPtr points into the array itself, so buffer stays unused.
        state.itemsPtr = array->data();
        return array->size();
    }
    if (const Dictionary* dictionary = source.dictionary()) {
        // Keys are copied out, `count` at a time; extra[0] is the next position.
        if (state.state == 0) {
            state.state = 1;
            state.mutationsPtr = ox_immutableMutationsPtr();
        }
        auto it = dictionary->begin();
        // Example with count 16 and 20 keys: the first call copies 16 and sets extra[0]=16; the
        // second skips 16 and copies 4; the third copies 0.
        std::advance(it, static_cast<std::ptrdiff_t>(state.extra[0]));
        std::size_t n = 0;
        for (; it != dictionary->end() && n < count; ++it) buffer[n++] = Value(it->first);
        state.extra[0] += n;
        state.itemsPtr = buffer;
        return n;
    }
    if (OXFastEnumeration* enumerable = ox_asFastEnumeration(source))
        return enumerable->countByEnumerating(state, buffer, count);
    // Any other kind of Value cannot be walked and raises an invalid argument.
    throw Exception(std::string(NSInvalidArgumentException),
                    stringWithFormat("*** %@ does not support batch iteration", source));
}

OXFastEnumerationRange::Iterator OXFastEnumerationRange::begin() {
    // Resets the state so each begin() restarts from the first batch.
    state_ = OXFastEnumerationState{};
    enumerable_ = ox_asFastEnumeration(source_);
    const std::size_t count = enumerable_ ? enumerable_->countByEnumerating(state_, buffer_.data(), buffer_.size())
                                          : ox_countByEnumerating(source_, state_, buffer_.data(), buffer_.size());
    // The counter is read only once a batch exists, and later batches are compared against it.
    if (count > 0) mutations_ = *state_.mutationsPtr;
    return Iterator(this, count);
}

std::size_t OXFastEnumerationRange::fetch() {
    const std::size_t count = enumerable_ ? enumerable_->countByEnumerating(state_, buffer_.data(), buffer_.size())
                                          : ox_countByEnumerating(source_, state_, buffer_.data(), buffer_.size());
    // A changed source may have moved or freed the batch: check before reading on.
    if (count > 0 && *state_.mutationsPtr != mutations_) raiseMutated();
    return count;
}

void OXFastEnumerationRange::raiseMutated() { detail::raiseMutatedWhileEnumerating(); }

}  // namespace ox
