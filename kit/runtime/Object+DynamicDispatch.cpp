#include "kit/runtime/Object+DynamicDispatch.h"

#include <array>
#include <atomic>
#include <map>
#include <mutex>
#include <cstdint>
#include <cstring>
#include <span>

#include "kit/runtime/OXWeakProxy.h"
#include "platform/core/Exception.h"

namespace ox {

namespace {

// What a dispatch needs to know of a (class, name) pair: the method, whether its
// arguments are all objects, and the signature cache's "returns nothing" answer.
// None of it changes while the program runs (a swizzle replaces only the
// implementation, which is read at each call), so it is worked out once and
// then found without a lock: readers load a slot; entries are never freed.
struct alignas(64) DispatchEntry {  // one cache line per probe
    const Class* cls;
    std::string selector;
    const MethodInfo* method;
    std::size_t argumentCount;
    bool objectArguments;
    bool isVoid;
};

constexpr std::size_t kDispatchSlots = 512;

std::size_t dispatchSlot(const Class& cls, std::string_view selector) {
    std::size_t h = (reinterpret_cast<std::uintptr_t>(&cls) >> 4) * 31 + selector.size() * 7;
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
bool sameName(std::string_view a, std::string_view b) {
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

const DispatchEntry* findDispatchEntry(const Class& cls, std::string_view selector) {
    const DispatchEntry* e = dispatchSlots[dispatchSlot(cls, selector)].load(std::memory_order_acquire);
    if (e && e->cls == &cls && sameName(e->selector, selector)) return e;
    return nullptr;
}

// Owns every entry; taken only when a pair is met for the first time.
class DispatchEntries {
public:
    // `method` is cls's method of that name.
    const DispatchEntry* add(const Class& cls, std::string_view selector, const MethodInfo& method) {
        bool objectArguments = true;
        for (const std::string& type : method.argumentTypes) objectArguments = objectArguments && type == "@";
        // Asked before taking the lock: the signature cache raises for a missing signature.
        bool isVoid = ox_methodSignatureCache().isVoidMethodOfClass(&cls, selector);
        std::lock_guard lock(mutex_);
        auto [it, added] = entries_.try_emplace(std::pair<const Class*, std::string>(&cls, selector),
                                                DispatchEntry{&cls, std::string(selector), &method,
                                                              method.argumentTypes.size(), objectArguments, isVoid});
        dispatchSlots[dispatchSlot(cls, selector)].store(&it->second, std::memory_order_release);
        return &it->second;
    }

private:
    std::mutex mutex_;
    std::map<std::pair<const Class*, std::string>, DispatchEntry> entries_;  // nodes stay in place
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
    if (e.objectArguments) return;
    for (const std::string& type : m.argumentTypes)
        if (type != "@")
            raiseParameterAssertion("type == \"@\"", "ox_dispatchSelector", "NSObject+DynamicDispatch", __LINE__,
                                    stringWithFormat("Method %@ of class %@ takes an argument that is not an object (%@)",
                                                     m.name, e.cls->name(), type));
}

std::optional<Value> dispatch(Object& receiver, std::string_view selector, std::span<const Value> arguments);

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

// The entry for a pair not met yet; null when the class has no such method.
[[gnu::noinline]] const DispatchEntry* firstDispatch(const Class& cls, std::string_view selector) {
    const MethodInfo* m = cls.method(selector);
    return m ? dispatchEntries().add(cls, selector, *m) : nullptr;
}

// Its own function with a single named result, so that the result is made in
// the caller's place: inside the optional, and that optional in the return slot.
std::optional<Value> call(const DispatchEntry& e, Object& receiver, std::span<const Value> arguments) {
    const MethodInfo& method = *e.method;
    std::optional<Value> result(std::in_place, std::in_place, [&] { return method.invoke(receiver, arguments); });
    if (e.isVoid || result->isNull()) result.reset();
    return result;
}

std::optional<Value> dispatch(Object& receiver, std::string_view selector, std::span<const Value> arguments) {
    if (receiver.isProxy()) [[unlikely]]
        return dispatchToProxy(receiver, selector, arguments);
    const Class& cls = receiver.objectClass();
    const DispatchEntry* e = findDispatchEntry(cls, selector);
    if (!e) [[unlikely]] {
        e = firstDispatch(cls, selector);
        if (!e) return std::nullopt;
    }
    if (e->argumentCount != arguments.size() || !e->objectArguments) [[unlikely]]
        checkObjectArguments(*e, arguments.size());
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
