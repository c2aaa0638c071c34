#include "kit/runtime/Object+DynamicDispatch.h"

#include <array>
#include <atomic>
#include <map>
#include <mutex>
#include <cstdint>
#include <cstring>
#include <span>
#include <tuple>
#include <typeinfo>
#include <vector>

#include "kit/runtime/OXWeakProxy.h"
#include "platform/core/Exception.h"

namespace ox {

namespace {

// What a dispatch needs to know of a receiver's type and class and a method
// name: whether the method's arguments are all objects, the signature cache's
// "returns nothing" answer and the method's implementation. Only the
// implementation can change (a swizzle): every entry is then dropped and made
// again on the next call. Entries are found without a lock (readers load a
// slot) and are never freed, since a reader may still hold a dropped one. The
// type, which is no proxy's (isProxy answers for the type), picks the slot: it
// is known before the class, which a virtual call answers.
struct alignas(64) DispatchEntry {  // one cache line per probe
    const Class* cls;
    ImplementationSlot::Binding implementation;
    const MethodInfo* method;
    std::string_view selector;  // the method's own name, which lives as long
    const std::type_info* type;
    // The number of arguments when all are objects, else a count no call has.
    std::uint32_t objectArgumentCount;
    bool isVoid;
};
static_assert(sizeof(DispatchEntry) == 64);

constexpr std::size_t kDispatchSlots = 512;
constexpr std::uint32_t kNotAllObjects = ~std::uint32_t{0};

std::size_t dispatchSlot(const std::type_info& type, std::string_view selector) {
    std::size_t h = (reinterpret_cast<std::uintptr_t>(&type) >> 3) * 31 + selector.size() * 7;
    if (!selector.empty()) h += static_cast<unsigned char>(selector.back()) + 131 * static_cast<unsigned char>(selector.front());
    return h % kDispatchSlots;
}

// Read on every dispatch: a plain array with constant initialization, so that
// finding it costs neither a call nor a one-time guard.
constinit std::array<std::atomic<const DispatchEntry*>, kDispatchSlots> dispatchSlots{};

template <class Word>
Word loadWord(const char* p) {
    Word w;
    std::memcpy(&w, p, sizeof w);
    return w;
}

// Method names are short: compared inline, a word at a time (the last word
// overlapping the one before), rather than through a call into the C library.
[[gnu::always_inline]] inline bool sameName(std::string_view a, std::string_view b) {
    std::size_t n = a.size();
    if (n != b.size()) return false;
    const char* p = a.data();
    const char* q = b.data();
    if (n >= 8) {
        for (std::size_t i = 0; i + 8 < n; i += 8)
            if (loadWord<std::uint64_t>(p + i) != loadWord<std::uint64_t>(q + i)) return false;
        return loadWord<std::uint64_t>(p + n - 8) == loadWord<std::uint64_t>(q + n - 8);
    }
    if (n >= 4)
        return loadWord<std::uint32_t>(p) == loadWord<std::uint32_t>(q) &&
               loadWord<std::uint32_t>(p + n - 4) == loadWord<std::uint32_t>(q + n - 4);
    for (std::size_t i = 0; i < n; ++i)
        if (p[i] != q[i]) return false;
    return true;
}

// The published entry for the receiver and name whose implementation is current, if there is one.
[[gnu::always_inline]] inline const DispatchEntry* findDispatchEntry(const Object& receiver, const Class*& cls,
                                                                     std::string_view selector) {
    const std::type_info& type = typeid(receiver);
    const DispatchEntry* e = dispatchSlots[dispatchSlot(type, selector)].load(std::memory_order_acquire);
    cls = &receiver.objectClass();
    if (e && e->type == &type && e->cls == cls && sameName(e->selector, selector)) return e;
    return nullptr;
}

class DispatchEntries;
DispatchEntries& dispatchEntries();

// Owns every entry; taken only when a receiver's type and a name are met for
// the first time, or again after a swizzle.
class DispatchEntries {
public:
    DispatchEntries() {
        ImplementationSlot::onReplacement([] { dispatchEntries().forget(); });
    }

    // `method` is cls's method of that name.
    const DispatchEntry* add(const std::type_info& type, const Class& cls, std::string_view selector,
                             const MethodInfo& method) {
        Key key(&type, &cls, method.name);
        std::unique_lock lock(mutex_);
        auto it = entries_.find(key);
        if (it == entries_.end()) {
            // Asked without the lock: the signature cache raises for a missing signature.
            lock.unlock();
            bool isVoid = ox_methodSignatureCache().isVoidMethodOfClass(&cls, selector);
            lock.lock();
            auto objectArgumentCount = static_cast<std::uint32_t>(method.argumentTypes.size());
            for (const std::string& argumentType : method.argumentTypes)
                if (argumentType != "@") objectArgumentCount = kNotAllObjects;
            // Taken under the lock, so that a swizzle's forget() comes wholly before or after.
            auto* e = new DispatchEntry{&cls, method.invoke.binding(), &method, method.name,
                                        &type, objectArgumentCount,     isVoid};
            made_.push_back(e);
            it = entries_.insert_or_assign(key, e).first;
        }
        dispatchSlots[dispatchSlot(type, selector)].store(it->second, std::memory_order_release);
        return it->second;
    }

    // After a swizzle: calls find no entry until one is made with the new implementation.
    void forget() {
        std::lock_guard lock(mutex_);
        for (auto& slot : dispatchSlots) slot.store(nullptr, std::memory_order_release);
        entries_.clear();
    }

private:
    std::mutex mutex_;
    using Key = std::tuple<const std::type_info*, const Class*, std::string_view>;
    std::map<Key, const DispatchEntry*> entries_;  // the current one of each
    std::vector<const DispatchEntry*> made_;       // every entry, dropped ones too
};

DispatchEntries& dispatchEntries() {
    static auto* entries = new DispatchEntries;  // entries are read for the whole process
    return *entries;
}

[[gnu::noinline]] void checkObjectArguments(const DispatchEntry& e, std::size_t given) {
    const MethodInfo& m = *e.method;
    if (m.argumentTypes.size() != given)
        raiseParameterAssertion("method.argumentTypes.size() == given", "ox_dispatchSelector", "NSObject+DynamicDispatch",
                                __LINE__,
                                stringWithFormat("Method %@ of class %@ takes %lu arguments, not %lu", m.name,
                                                 e.cls->name(), m.argumentTypes.size(), given));
    for (const std::string& type : m.argumentTypes)
        if (type != "@")
            raiseParameterAssertion("type == \"@\"", "ox_dispatchSelector", "NSObject+DynamicDispatch", __LINE__,
                                    stringWithFormat("Method %@ of class %@ takes an argument that is not an object (%@)",
                                                     m.name, e.cls->name(), type));
}

inline std::optional<Value> dispatch(Object& receiver, std::string_view selector, std::span<const Value> arguments);

// Kept out of the common path, so that it stays short.
[[gnu::noinline]] std::optional<Value> dispatchToProxy(Object& receiver, std::string_view selector,
                                                       std::span<const Value> arguments) {
    if (auto* proxy = dynamic_cast<OXWeakProxy*>(&receiver)) {
        ObjectRef target = proxy->target();  // kept alive for the call
        if (!target) return std::nullopt;
        return dispatch(*target, selector, arguments);
    }
    if (!receiver.respondsToSelector(selector)) return std::nullopt;
    Value result = sendMessage(receiver, selector, arguments);
    if (result.isNull()) return std::nullopt;
    return result;
}

// A call the cache cannot take: on a proxy, on a receiver and name not met yet
// or not since a swizzle, or with arguments that do not fit.
[[gnu::noinline]] std::optional<Value> dispatchSlowly(Object& receiver, const Class& cls, std::string_view selector,
                                                      std::span<const Value> arguments, const DispatchEntry* e);

// Its own function with a single named result, so that the result is made in
// the caller's place: inside the optional, and that optional in the return slot.
std::optional<Value> call(const DispatchEntry& e, Object& receiver, std::span<const Value> arguments) {
    std::optional<Value> result(std::in_place, std::in_place,
                                [&] { return e.implementation(Receiver{&receiver, nullptr}, arguments); });
    if (e.isVoid || result->isNull()) result.reset();
    return result;
}

// Inlined into each entry point: a call met before makes no calls but the
// receiver's objectClass() and the method's.
[[gnu::always_inline]] inline std::optional<Value> dispatch(Object& receiver, std::string_view selector,
                                                            std::span<const Value> arguments) {
    const Class* cls;
    const DispatchEntry* e = findDispatchEntry(receiver, cls, selector);
    if (!e || e->objectArgumentCount != arguments.size()) [[unlikely]]
        return dispatchSlowly(receiver, *cls, selector, arguments, e);
    return call(*e, receiver, arguments);
}

std::optional<Value> dispatchSlowly(Object& receiver, const Class& cls, std::string_view selector,
                                    std::span<const Value> arguments, const DispatchEntry* e) {
    if (receiver.isProxy()) return dispatchToProxy(receiver, selector, arguments);
    if (!e) {
        const MethodInfo* m = cls.method(selector);
        if (!m) return std::nullopt;
        e = dispatchEntries().add(typeid(receiver), cls, selector, *m);
    }
    if (e->objectArgumentCount != arguments.size()) checkObjectArguments(*e, arguments.size());
    return call(*e, receiver, arguments);
}

std::optional<Value> prefixedValue(const Value& receiver, std::string_view prefix, std::string_view keyPath) {
    std::string path(prefix);
    if (!keyPath.empty()) {
        char first = keyPath.front();
        path += (first >= 'a' && first <= 'z') ? static_cast<char>(first - 'a' + 'A') : first;
        path.append(keyPath.substr(1));
    }
    return valueForKeyPath(receiver, path);
}

}  // namespace

OXMethodSignatureCache& ox_methodSignatureCache() { return OXMethodSignatureCache::shared(); }

bool ox_isVoidMethod(const Object& receiver, std::string_view selector) {
    const Class* cls = &receiver.objectClass();
    if (receiver.isProxy())
        if (auto* proxy = dynamic_cast<const OXWeakProxy*>(&receiver)) cls = proxy->proxiedClass();
    return ox_methodSignatureCache().isVoidMethodOfClass(cls, selector);
}

std::optional<Value> ox_dispatchSelector(Object& receiver, std::string_view selector) {
    return dispatch(receiver, selector, {});
}

std::optional<Value> ox_dispatchSelector(Object& receiver, std::string_view selector, const Value& object) {
    return dispatch(receiver, selector, std::span<const Value>(&object, 1));
}

std::optional<Value> ox_dispatchSelector(Object& receiver, std::string_view selector, const Value& object,
                                         const Value& other) {
    const std::array<Value, 2> arguments{object, other};
    return dispatch(receiver, selector, arguments);
}

void addToSet(const Value& receiver, Set& set) {
    if (!receiver.isNull()) set.insert(receiver);
}

void addToArray(const Value& receiver, Array& array) {
    if (!receiver.isNull()) array.push_back(receiver);
}

void setInDictionary(const Value& receiver, Dictionary& dictionary, std::string key) {
    if (!receiver.isNull()) dictionary.insert_or_assign(std::move(key), receiver);
}

std::optional<Value> ox_minValueForKeyPath(const Value& receiver, std::string_view keyPath) {
    return prefixedValue(receiver, "min", keyPath);
}

std::optional<Value> ox_maxValueForKeyPath(const Value& receiver, std::string_view keyPath) {
    return prefixedValue(receiver, "max", keyPath);
}

std::optional<Value> ox_defaultValueForKeyPath(const Value& receiver, std::string_view keyPath) {
    return prefixedValue(receiver, "default", keyPath);
}

}  // namespace ox
