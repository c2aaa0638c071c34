/*
 * Implements lazy enumerators. One without an operation passes batch iteration straight to its
 * source. One with an operation reads source batches into the caller's buffer and runs the
 * operation, which writes results into a per-thread walk state's 16-slot buffer that the caller
 * reads through itemsPtr. The walk state is looked up once per walk, its address kept in extra[4],
 * and freed when the source runs dry. flatMap holds the current inner collection in a shared
 * optional that the enumerator also keeps, so each new walk can clear it.
 */
#include "kit/collections/OXFastEnumerator.h"

#include <algorithm>
#include <utility>

namespace ox {

// ---- walk states ----

OXFastEnumeratorState& OXFastEnumeratorState::stateForEnumerator(OXFastEnumerator& enumerator) {
    // Every thread walking this enumerator shares the map, so lookup and insertion run under the
    // mutex. The returned reference stays valid because the unique_ptr holds the state at a fixed
    // address until destroy removes it.
    std::lock_guard lock(enumerator.statesMutex_);
    auto& slot = enumerator.states_[std::this_thread::get_id()];
    if (!slot) slot = std::make_unique<OXFastEnumeratorState>(enumerator);
    return *slot;
}

void OXFastEnumeratorState::reset() {
    sourceState_ = OXFastEnumerationState{};
    for (Value& v : buffer_) v = Value();
}

void OXFastEnumeratorState::destroy() {
    reset();
    OXFastEnumerator* owner = enumerator_;
    std::unique_ptr<OXFastEnumeratorState> self;
    {
        std::lock_guard lock(owner->statesMutex_);
        auto it = owner->states_.find(std::this_thread::get_id());
        // The entry is moved out while the lock is held, so the state is freed only after the lock
        // is released.
        if (it != owner->states_.end() && it->second.get() == this) {
            self = std::move(it->second);
            owner->states_.erase(it);
        }
    }
    // `self` frees this state on the way out; nothing may touch it afterwards.
}

std::shared_ptr<OXFastEnumerator> OXFastEnumeratorState::enumerator() const {
    return std::static_pointer_cast<OXFastEnumerator>(enumerator_->shared_from_this());
}

namespace {

// Walks `collection` from its start, skipping the state.extra[2] items
// delivered earlier, and appends the rest to output[n..capacity). Answers the
// new n; equal to capacity when the collection may hold more.
std::size_t resumeInnerCollection(const Value& collection, OXFastEnumerationState& state, Value* output, std::size_t n,
                                  std::size_t capacity) {
    std::array<Value, OXFastEnumerationBatchSize> slots;
    OXFastEnumerationState innerState;
    std::size_t position = 0;
    // The inner walk's state is local, so each call restarts the walk from the beginning and
    // counts off extra[2] earlier items. With extra[2] at 18 and 16-item batches, the first batch
    // is skipped whole and copying starts at index 2 of the second.
    while (std::size_t m = ox_countByEnumerating(collection, innerState, slots.data(), slots.size())) {
        if (position + m <= state.extra[2]) {
            position += m;
            continue;
        }
        for (std::size_t t = state.extra[2] > position ? state.extra[2] - position : 0; t < m; ++t) {
            output[n++] = innerState.itemsPtr[t];
            ++state.extra[2];
            if (n == capacity) return n;
        }
        position += m;
    }
    return n;
}

}  // namespace

// ---- enumerators ----

OXFastEnumerator::Ref OXFastEnumerator::make(Value source, OXFastEnumeratorOperation operation) {
    return std::make_shared<OXFastEnumerator>(Token{}, std::move(source), std::move(operation));
}

OXFastEnumerator::OXFastEnumerator(Token, Value source, OXFastEnumeratorOperation operation)
    : source_(std::move(source)), operation_(std::move(operation)) {}

std::size_t OXFastEnumerator::countByEnumerating(OXFastEnumerationState& state, Value* buffer, std::size_t count) {
    // Without an operation, the caller's state record is the source's own, so its batches and
    // mutation word pass straight through.
    if (!operation_) return ox_countByEnumerating(source_, state, buffer, count);

    // The walk's state is found once per walk; later calls read it from extra[4].
    OXFastEnumeratorState& walk = state.state == 0 ? OXFastEnumeratorState::stateForEnumerator(*this)
                                                   : *reinterpret_cast<OXFastEnumeratorState*>(state.extra[4]);
    OXFastEnumerationState& sourceState = walk.sourceState();
    if (state.state == 0) {
        state.extra[4] = reinterpret_cast<unsigned long>(&walk);
        walk.reset();
        // Source items go into the caller's buffer and results into the walk's buffer, so the
        // operation never overwrites the items it is reading.
        const std::size_t n = ox_countByEnumerating(source_, sourceState, buffer, count);
        state.state = 1;
        state.itemsPtr = walk.unsafeBuffer();
        state.mutationsPtr = sourceState.mutationsPtr ? sourceState.mutationsPtr : ox_immutableMutationsPtr();
        state.extra[0] = n;
        state.extra[1] = 0;
        // An abandoned walk can leave an inner collection set. Clearing it makes the new walk
        // start from the first element's collection.
        if (innerCollection_) innerCollection_->reset();
    }
    for (;;) {
        if (state.extra[0] == 0) {
            // A zero-length source batch ends the walk and frees the per-thread state, so a
            // finished walk leaves nothing attached.
            walk.destroy();
            return 0;
        }
        if (state.extra[1] == state.extra[0]) {
            state.extra[0] = ox_countByEnumerating(source_, sourceState, buffer, count);
            state.extra[1] = 0;
            continue;
        }
        // A zero result, for instance from flatMap meeting only empty collections, loops back to
        // fetch the next source batch instead of ending the walk.
        const std::size_t r = operation_(state, sourceState.itemsPtr, walk.strongBuffer(), OXFastEnumerationBatchSize);
        if (r > 0) return r;
    }
}

OXFastEnumerator::Ref OXFastEnumerator::map(Transform transform) {
    auto operation = [transform = std::move(transform)](OXFastEnumerationState& state, const Value* items,
                                                        Value* output, std::size_t capacity) {
        std::size_t i = 0;
        // A 40-item source batch gives 16, 16 and 8 over three calls, with extra[1] going 0, 16,
        // 32, 40.
        std::size_t j = state.extra[1];
        while (i < capacity && j < state.extra[0]) output[i++] = transform(items[j++]);
        state.extra[1] = j;
        return i;
    };
    return make(Value(shared_from_this()), std::move(operation));
}

OXFastEnumerator::Ref OXFastEnumerator::flatMap(Transform transform) {
    auto inner = std::make_shared<std::optional<Value>>();
    auto operation = [transform = std::move(transform), inner](OXFastEnumerationState& state, const Value* items,
                                                               Value* output, std::size_t capacity) {
        std::size_t a = state.extra[1];
        std::size_t n = 0;
        if (capacity == 0 || a >= state.extra[0]) {
            state.extra[1] = a;
            return n;
        }
        for (;;) {
            // Each element is transformed once. A collection left part-delivered by a full output
            // is reused on the next call.
            if (!*inner) *inner = transform(items[a]);
            // extra[2] items of the current collection went out in earlier calls.
            if (const Array* array = (*inner)->array()) {
                // Arrays are read in place, so resuming one skips straight to its next item.
                const std::size_t delivered = state.extra[2];
                if (delivered < array->size()) {
                    const std::size_t k = std::min(array->size() - delivered, capacity - n);
                    std::copy_n(array->data() + delivered, k, output + n);
                    n += k;
                    state.extra[2] = delivered + k;
                }
            } else {
                n = resumeInnerCollection(**inner, state, output, n, capacity);
            }
            // A full output leaves a and extra[2] as they are, so the next call resumes
            // mid-collection. If the collection ended exactly here, that call copies nothing and
            // moves on.
            if (n == capacity) {
                state.extra[1] = a;
                return n;
            }
            inner->reset();
            state.extra[2] = 0;
            // Empty collections are passed over within one call. For elements 40, 0, 3 the calls
            // give 16, 16, then 8 + 0 + 3 = 11.
            if (++a >= state.extra[0]) break;
        }
        state.extra[1] = a;
        return n;
    };
    Ref flattening = make(Value(shared_from_this()), std::move(operation));
    flattening->innerCollection_ = std::move(inner);
    return flattening;
}

OXFastEnumerator::Ref OXFastEnumerator::flatten() {
    return flatMap([](const Value& collection) { return collection; });
}

OXFastEnumerator::Ref ox_enumerator(Array array) { return OXFastEnumerator::make(Value(std::move(array))); }

OX_REGISTER_CLASS(OXFastEnumerator, c) {}

}  // namespace ox
