#include "kit/events/OXEventBus.h"

#include <mutex>

namespace ox {

namespace {

std::uint64_t nextVersion() {
    static std::atomic<std::uint64_t> counter{0};
    return counter.fetch_add(1, std::memory_order_relaxed) + 1;  // 0 means "none held"
}

}  // namespace

struct OXEventBus::State {
    struct ProtocolEntry {
        const Interface* protocol;  // interfaces live for the whole process
        ObserverList observers;
    };
    using Recipients = std::vector<const OXEventObserver*>;

    std::unordered_map<const Class*, ObserverList> classObservers;
    std::unordered_map<std::string, ProtocolEntry> protocolObservers;
    const std::uint64_t version = nextVersion();

    State() = default;
    // A successor starts with its own number and no matches worked out.
    State(const State& other) : classObservers(other.classObservers), protocolObservers(other.protocolObservers) {}
    State& operator=(const State&) = delete;

    // The recipients of an event of class `cls`, in delivery order. The snapshot
    // never changes, so each class's list is worked out once and then read
    // without a lock; when the table is full, the list goes to `scratch`.
    const Recipients& recipients(const Class& cls, Recipients& scratch) const {
        const std::size_t home = (reinterpret_cast<std::uintptr_t>(&cls) >> 4) & (kSlots - 1);
        for (std::size_t n = 0, i = home; n < kSlots; ++n, i = (i + 1) & (kSlots - 1)) {
            const Class* seen = slots_[i].cls.load(std::memory_order_acquire);
            if (seen == &cls) return *slots_[i].list.load(std::memory_order_relaxed);
            if (!seen) break;
        }
        std::lock_guard lock(matchMutex_);
        std::size_t n = 0, i = home;
        for (; n < kSlots; ++n, i = (i + 1) & (kSlots - 1)) {
            const Class* seen = slots_[i].cls.load(std::memory_order_relaxed);
            if (seen == &cls) return *slots_[i].list.load(std::memory_order_relaxed);
            if (!seen) break;
        }
        if (n == kSlots) {
            scratch = match(cls);
            return scratch;
        }
        owned_.push_back(std::make_unique<const Recipients>(match(cls)));
        slots_[i].list.store(owned_.back().get(), std::memory_order_relaxed);
        slots_[i].cls.store(&cls, std::memory_order_release);
        return *owned_.back();
    }

private:
    Recipients match(const Class& cls) const {
        Recipients out;
        // The class chain, one lookup per superclass: the same matches as testing every key.
        if (!classObservers.empty())
            for (const Class* c = &cls; c; c = c->superclass())
                if (auto it = classObservers.find(c); it != classObservers.end())
                    for (const auto& r : it->second) out.push_back(r.get());
        for (const auto& [name, entry] : protocolObservers)
            if (entry.protocol && cls.conformsTo(*entry.protocol))
                for (const auto& r : entry.observers) out.push_back(r.get());
        return out;
    }

    static constexpr std::size_t kSlots = 32;
    struct Slot {
        std::atomic<const Class*> cls{nullptr};
        std::atomic<const Recipients*> list{nullptr};
    };
    mutable Slot slots_[kSlots];
    mutable std::mutex matchMutex_;
    mutable std::vector<std::unique_ptr<const Recipients>> owned_;  // under matchMutex_
};

inline void OXEventObserver::deliver(const ObjectRef& event) const {
    std::shared_ptr<void> target = target_.lock();
    if (!target) return;  // gone since registration: skipped
    if (method_) method_->invoke(*static_cast<Object*>(target.get()), {Value(event)});
    else typed_(target.get(), event);
}

OXEventBus::OXEventBus() : state_(std::make_shared<const State>()), version_(state_->version) {}

const MethodInfo& OXEventBus::verifySelector(std::string_view selector, const ObjectRef& target,
                                             const Class* forClass) {
    const MethodInfo* method = target ? target->objectClass().method(selector) : nullptr;
    OX_PARAMETER_ASSERT(method != nullptr, "Selector %@ not available on target", selector);
    OX_PARAMETER_ASSERT(method->argumentTypes.size() == 1, "Selector %@ must accept exactly one argument", selector);
    OX_PARAMETER_ASSERT(method->argumentTypes[0] == "@",
                        "Selector %@ must accept an object for first parameter, but instead accepts type %s",
                        selector, method->argumentTypes[0]);
    OX_PARAMETER_ASSERT(method->returnType == "v", "Selector %@ must return void", selector);
    const Class* accepted = method->argumentClasses.empty() ? nullptr : method->argumentClasses[0];
    OX_PARAMETER_ASSERT(!accepted || (forClass && forClass->isSubclassOf(*accepted)),
                        "Selector %@ accepts only %@ events, not %@", selector, accepted ? accepted->name() : "",
                        forClass ? forClass->name() : "every class");
    return *method;
}

void OXEventBus::verifyTyped(bool hasObserver, const Class* accepted, const Class* forClass) {
    std::string_view selector = "<typed handler>";
    OX_PARAMETER_ASSERT(hasObserver, "Selector %@ not available on target", selector);
    OX_PARAMETER_ASSERT(!accepted || (forClass && forClass->isSubclassOf(*accepted)),
                        "Selector %@ accepts only %@ events, not %@", selector, accepted ? accepted->name() : "",
                        forClass ? forClass->name() : "every class");
}

void OXEventBus::addObserver(const ObjectRef& observer, std::string_view selector, const Class& forClass) {
    const MethodInfo& method = verifySelector(selector, observer, &forClass);
    add(std::make_shared<const OXEventObserver>(OXEventObserver::Passkey(), observer, std::string(selector), &method,
                                                nullptr),
        &forClass, nullptr);
}

void OXEventBus::addObserver(const ObjectRef& observer, std::string_view selector, const Interface& forProtocol) {
    const MethodInfo& method = verifySelector(selector, observer, nullptr);
    add(std::make_shared<const OXEventObserver>(OXEventObserver::Passkey(), observer, std::string(selector), &method,
                                                nullptr),
        nullptr, &forProtocol);
}

void OXEventBus::add(OXEventObserverRef observer, const Class* forClass, const Interface* forProtocol) {
    std::unique_lock lock(guard_);
    auto next = std::make_shared<State>(*state_);
    if (forClass) {
        next->classObservers[forClass].push_back(std::move(observer));
    } else {
        auto& entry = next->protocolObservers[forProtocol->name()];
        entry.protocol = forProtocol;
        entry.observers.push_back(std::move(observer));
    }
    publish(std::move(next));
}

namespace {
// Drops the observer's records and those of gone observers; true when any went.
bool prune(OXEventBus::ObserverList& list, const std::shared_ptr<const void>& observer) {
    return std::erase_if(list, [&](const OXEventObserverRef& r) {
               return r->isTarget(observer) || !r->target();
           }) > 0;
}
}  // namespace

void OXEventBus::removeObserver(const std::shared_ptr<const void>& observer, const Class& forClass) {
    std::unique_lock lock(guard_);
    auto next = std::make_shared<State>(*state_);
    bool changed = false;
    for (auto& [key, list] : next->classObservers)
        if (key->isSubclassOf(forClass)) changed |= prune(list, observer);
    if (changed) publish(std::move(next));
}

void OXEventBus::removeObserver(const std::shared_ptr<const void>& observer, const Interface& forProtocol) {
    std::unique_lock lock(guard_);
    auto next = std::make_shared<State>(*state_);
    bool changed = false;
    for (auto& [name, entry] : next->protocolObservers)
        if (entry.protocol && entry.protocol->incorporates(forProtocol)) changed |= prune(entry.observers, observer);
    if (changed) publish(std::move(next));
}

void OXEventBus::publish(std::shared_ptr<const State> next) {  // under guard_, exclusively
    const std::uint64_t version = next->version;
    state_ = std::move(next);
    version_.store(version, std::memory_order_release);
}

namespace {

// The snapshot this thread last posted from, kept so that the next post to an
// unchanged bus needs no lock and no reference count. Snapshots replaced while
// a delivery on this thread still walks them are kept until it returns.
struct PostingThread {
    std::uint64_t version = 0;
    std::shared_ptr<const void> state;
    int depth = 0;
    std::vector<std::shared_ptr<const void>> retired;
};

PostingThread& postingThread() {
    thread_local PostingThread t;
    return t;
}

struct Delivering {
    PostingThread& t;
    explicit Delivering(PostingThread& t) : t(t) { ++t.depth; }
    ~Delivering() {
        if (--t.depth == 0 && !t.retired.empty()) t.retired.clear();
    }
    Delivering(const Delivering&) = delete;
    Delivering& operator=(const Delivering&) = delete;
};

}  // namespace

void OXEventBus::post(const ObjectRef& event) {
    if (!event) return;
    PostingThread& t = postingThread();
    // Versions are unique across buses, so a match means t.state is this bus's current snapshot.
    if (t.version != version_.load(std::memory_order_acquire)) {
        std::shared_ptr<const State> current;
        {
            std::shared_lock lock(guard_);
            current = state_;
        }
        if (t.depth > 0 && t.state) t.retired.push_back(std::move(t.state));
        t.version = current->version;
        t.state = std::move(current);
    }
    const State& state = *static_cast<const State*>(t.state.get());
    Delivering delivering(t);
    State::Recipients scratch;
    for (const OXEventObserver* observer : state.recipients(event->objectClass(), scratch)) observer->deliver(event);
}

OXEventBus::ClassObservers OXEventBus::classObservers() const {
    std::shared_lock lock(guard_);
    return state_->classObservers;
}

OXEventBus::ProtocolObservers OXEventBus::protocolObservers() const {
    std::shared_lock lock(guard_);
    ProtocolObservers out;
    for (const auto& [name, entry] : state_->protocolObservers) out.emplace(name, entry.observers);
    return out;
}

}  // namespace ox
