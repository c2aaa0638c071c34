#include "platform/core/MethodImplementation.h"

#include <charconv>
#include <mutex>
#include <vector>

#include "platform/core/Exception.h"

namespace ox {

namespace {

// Every implementation ever installed, kept so that a reader of a replaced
// one never sees it freed; swizzling is rare, so they add up to little.
struct Implementations {
    // Serializes replacements; held while the caller's hook makes the successor.
    std::recursive_mutex replacing;
    // Guards `kept` only, never held around other code: class records install
    // their first implementations under their one-time guards, which a hook
    // running under `replacing` may be waiting for.
    std::mutex keeping;
    std::vector<const void*> kept;  // every record installed: never freed, and seen as reachable by leak checks
    std::vector<void (*)()> listeners;  // guarded by `keeping` too
};

Implementations& implementations() {
    static Implementations* all = new Implementations;  // outlives every call that may still run
    return *all;
}

}  // namespace

const ImplementationSlot::Installed* ImplementationSlot::keep(const Installed* record) {
    auto& all = implementations();
    std::lock_guard lock(all.keeping);
    all.kept.push_back(record);
    return record;
}

void ImplementationSlot::onReplacement(void (*listener)()) {
    auto& all = implementations();
    std::lock_guard lock(all.keeping);
    all.listeners.push_back(listener);
}

const Implementation& ImplementationSlot::replace(
    const std::function<Implementation(const Implementation& previous)>& make) const {
    auto& all = implementations();
    std::lock_guard lock(all.replacing);
    const Installed* previous = current_.load(std::memory_order_acquire);
    if (!previous) raiseAssertion("previous", "ImplementationSlot::replace", "MethodImplementation", __LINE__,
                                  "a method without an implementation cannot be replaced");
    Implementation next = make(previous->implementation);
    if (!next) raiseAssertion("next", "ImplementationSlot::replace", "MethodImplementation", __LINE__,
                              "the replacement implementation is empty");
    auto* record = new Installed{[](const Installed& self, Receiver r, std::span<const Value> a) {
                                     return self.implementation(r, a);
                                 },
                                 std::move(next)};
    current_.store(keep(record), std::memory_order_release);
    std::vector<void (*)()> listeners;
    {
        std::lock_guard keepingLock(all.keeping);
        listeners = all.listeners;
    }
    for (auto* listener : listeners) listener();
    return previous->implementation;
}

std::size_t sizeOfTypeEncoding(std::string_view e) {
    if (e.size() == 1) {
        switch (e[0]) {
            case 'v': return 0;
            case 'B': case 'c': case 'C': return 1;
            case 's': case 'S': return 2;
            case 'i': case 'I': case 'f': return 4;
            case 'q': case 'Q': case 'd': case '@': case '*': return 8;
            default: return 0;
        }
    }
    if (e == "^v") return sizeof(void*);
    // "{?=[<n>C]}", the encoding of a plain structure of n bytes
    constexpr std::string_view head = "{?=[", tail = "C]}";
    if (e.size() > head.size() + tail.size() && e.starts_with(head) && e.ends_with(tail)) {
        std::string_view digits = e.substr(head.size(), e.size() - head.size() - tail.size());
        std::size_t n = 0;
        auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
        if (ec == std::errc() && end == digits.data() + digits.size()) return n;
    }
    return 0;
}

Value MethodSignature::zeroFilledResult() const {
    if (returnType.size() == 1) {
        switch (returnType[0]) {
            case 'B': return Value(false);
            case 'c': case 's': case 'i': case 'q': return Value(0LL);
            case 'C': case 'S': case 'I': case 'Q': return Value(0ULL);
            case 'f': case 'd': return Value(0.0);
            default: return Value();  // nothing, objects, text
        }
    }
    if (returnType.starts_with("{")) return Value(Bytes(methodReturnLength(), 0));
    return Value();
}

}  // namespace ox
