#pragma once
// Lazy enumerators over anything that supports batch iteration. An
// OXFastEnumerator wraps a source and can derive enumerators that map each
// element (map), map each element to a collection and concatenate the
// results (flatMap), or concatenate a source of collections (flatten).
// Nothing runs until a consumer walks the enumerator; the work is then done
// batch by batch, at most 16 elements ahead of the consumer, through a
// per-thread walk state.
//
//   auto words = ox::ox_enumerator(ox::Array{"a b", "c"});
//   auto letters = words->flatMap([](const ox::Value& v) { return split(v); });
//   for (const ox::Value& letter : ox::ox_fastEnumerate(letters)) use(letter);
//
// Threading: each thread walking an enumerator gets its own walk state, so
// plain and mapped enumerators may be walked by several threads at once while
// their sources stay unchanged. A flattening enumerator (flatMap, flatten)
// keeps its current inner collection in itself and supports one walk at a
// time across all threads. Nested walks of one enumerator on one thread are
// not supported.

#include <array>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>

#include "kit/collections/OXFastEnumeration.h"
#include "platform/core/Object.h"
#include "platform/core/Value.h"

namespace ox {

class OXFastEnumerator;

// Reads source items from index extra[1] up to extra[0] of the caller's
// state record, writes results to the output (up to capacity), advances
// extra[1] and answers the number written. It may keep further progress in
// the other extra words.
using OXFastEnumeratorOperation = std::function<std::size_t(OXFastEnumerationState& state, const Value* items,
                                                            Value* output, std::size_t capacity)>;

// One thread's walk of one enumerator with an operation.
class OXFastEnumeratorState {
public:
    explicit OXFastEnumeratorState(OXFastEnumerator& enumerator) : enumerator_(&enumerator) {}
    OXFastEnumeratorState(const OXFastEnumeratorState&) = delete;
    OXFastEnumeratorState& operator=(const OXFastEnumeratorState&) = delete;

    // The calling thread's state for the enumerator, made and attached on first use.
    static OXFastEnumeratorState& stateForEnumerator(OXFastEnumerator& enumerator);

    // Zeroes the source state and releases the buffered objects.
    void reset();
    // reset, then detaches (and so frees) this state.
    void destroy();

    const Value* unsafeBuffer() const { return buffer_.data(); }
    Value* strongBuffer() { return buffer_.data(); }
    OXFastEnumerationState& sourceState() { return sourceState_; }
    std::shared_ptr<OXFastEnumerator> enumerator() const;

private:
    std::array<Value, OXFastEnumerationBatchSize> buffer_;
    OXFastEnumerationState sourceState_;
    OXFastEnumerator* enumerator_;  // owns this state
};

class OXFastEnumerator : public Object, public OXFastEnumeration {
    OX_CLASS(OXFastEnumerator, Object)
    struct Token {};

public:
    using Ref = std::shared_ptr<OXFastEnumerator>;
    using Transform = std::function<Value(const Value&)>;

    static Ref make(Value source, OXFastEnumeratorOperation operation = {});
    OXFastEnumerator(Token, Value source, OXFastEnumeratorOperation operation);

    std::size_t countByEnumerating(OXFastEnumerationState& state, Value* buffer, std::size_t count) override;

    // Each element through `transform`, once per element per walk.
    Ref map(Transform transform);
    // For each element, every item of the collection `transform` maps it to.
    Ref flatMap(Transform transform);
    // For a source whose elements are collections: all their items in order.
    Ref flatten();

    // Enumerators are immutable: a copy is the enumerator itself.
    Ref copy() { return std::static_pointer_cast<OXFastEnumerator>(shared_from_this()); }

    const Value& source() const { return source_; }
    const OXFastEnumeratorOperation& operation() const { return operation_; }

private:
    friend class OXFastEnumeratorState;

    Value source_;
    OXFastEnumeratorOperation operation_;
    // Flattening enumerators: the inner collection being delivered.
    std::shared_ptr<std::optional<Value>> innerCollection_;

    std::mutex statesMutex_;
    std::unordered_map<std::thread::id, std::unique_ptr<OXFastEnumeratorState>> states_;
};

// An enumerator with the array as its source and no operation.
OXFastEnumerator::Ref ox_enumerator(Array array);

}  // namespace ox
