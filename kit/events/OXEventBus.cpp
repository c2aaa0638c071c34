#include "kit/events/OXEventBus.h"

#include <mutex>

namespace ox {

namespace {

std::uint64_t nextVersion() {
    static std::atomic<std::uint64_t> counter{0};
    return counter.fetch_add(1, std::memory_order_relaxed) + 1;  // 0 means "none held"
}

}  // namespace

// The recipients of each event class posted since the last change, in delivery
// order. A list, once stored, never changes, so it is read without a lock; it
// holds its records strongly, so a removal during a delivery cannot free them.
struct OXEventBus::Matches {
    const std::uint64_t version = nextVersion();

    Matches() = default;
    Matches(const Matches&) = delete;
    Matches& operator=(const Matches&) = delete;

    const Recipients* find(const Class& cls) const {
        for (std::size_t n = 0, i = home(cls); n < kSlots; ++n, i = (i + 1) & (kSlots - 1)) {
            const Class* seen = slots_[i].cls.load(std::memory_order_acquire);
            if (seen == &cls) return slots_[i].list.load(std::memory_order_relaxed);
            if (!seen) break;
        }
        return nullptr;
    }

    // Under the bus's guard (shared or exclusive), with these the bus's current
    // matches. When the table is full, the list goes to `scratch`.
    const Recipients& findOrAdd(const OXEventBus& bus, const Class& cls, Recipients& scratch) {
        std::lock_guard lock(mutex_);
        std::size_t n = 0, i = home(cls);
        for (; n < kSlots; ++n, i = (i + 1) & (kSlots - 1)) {
            const Class* seen = slots_[i].cls.load(std::memory_order_relaxed);
            if (seen == &cls) return *slots_[i].list.load(std::memory_order_relaxed);
            if (!seen) break;
        }
        if (n == kSlots) {
            scratch = bus.match(cls);
            return scratch;
        }
        owned_.push_back(std::make_unique<const Recipients>(bus.match(cls)));
        slots_[i].list.store(owned_.back().get(), std::memory_order_relaxed);
        slots_[i].cls.store(&cls, std::memory_order_release);
        return *owned_.back();
    }

private:
    static constexpr std::size_t kSlots = 32;
    static std::size_t home(const Class& cls) { return (reinterpret_cast<std::uintptr_t>(&cls) >> 4) & (kSlots - 1); }
    struct Slot {
        std::atomic<const Class*> cls{nullptr};
        std::atomic<const Recipients*> list{nullptr};
    };
    Slot slots_[kSlots];
    std::mutex mutex_;
    std::vector<std::unique_ptr<const Recipients>> owned_;  // under mutex_
};

OXEventBus::Recipients OXEventBus::match(const Class& cls) const {
    Recipients out;
    // The class chain, one lookup per superclass: the same matches as testing every key.
    if (!classObservers_.empty())
        for (const Class* c = &cls; c; c = c->superclass())
            if (auto it = classObservers_.find(c); it != classObservers_.end())
                out.insert(out.end(), it->second.begin(), it->second.end());
    for (const auto& [name, entry] : protocolObservers_)
        if (entry.protocol && cls.conformsTo(*entry.protocol))
            out.insert(out.end(), entry.observers.begin(), entry.observers.end());
    return out;
}

inline void OXEventObserver::deliver(const ObjectRef& event) const {
    std::shared_ptr<void> target = target_.lock();
    if (!target) return;  // gone since registration: skipped
    if (method_) method_->invoke(*static_cast<Object*>(target.get()), {Value(event)});
    else typed_(target.get(), event);
}

// Separately allocated, so that a posting thread's weak reference keeps no more
// than the control block once the bus has dropped them.
OXEventBus::OXEventBus() : matches_(new Matches), version_(matches_->version) {}

const MethodInfo& OXEventBus::verifySelector(std::string_view selector, const ObjectRef& target,
                                             const Class* forClass) {
    const MethodInfo* method = target ? target->objectClass().method(selector) : nullptr;
    OX_PARAMETER_ASSERT(method != nullptr, "Selector %@ not available on target", selector);
    OX_PARAMETER_ASSERT(method->argumentTypes.size() == 1, "Selector %@ must accept exactly one argument", selector);
    // "@" is also the code of text, errors, URLs and other boxed kinds, which an event cannot be handed as.
    const std::string& kind = method->argumentKinds[0];
    OX_PARAMETER_ASSERT(kind == "object",
                        "Selector %@ must accept an object for first parameter, but instead accepts type %s",
                        selector, kind.empty() ? method->argumentTypes[0] : method->argumentTypes[0] + " (" + kind + ")");
    OX_PARAMETER_ASSERT(method->returnType == "v", "Selector %@ must return void", selector);
    const Class* accepted = method->argumentClasses[0];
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
    std::shared_ptr<Matches> dropped;  // freed outside the guard
    std::unique_lock lock(guard_);
    if (forClass) {
        classObservers_[forClass].push_back(std::move(observer));
    } else {
        auto& entry = protocolObservers_[forProtocol->name()];
        entry.protocol = forProtocol;
        entry.observers.push_back(std::move(observer));
    }
    dropped = std::move(matches_);
    changed();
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
    std::shared_ptr<Matches> dropped;
    std::unique_lock lock(guard_);
    bool pruned = false;
    for (auto& [key, list] : classObservers_)
        if (key->isSubclassOf(forClass)) pruned |= prune(list, observer);
    if (!pruned) return;
    dropped = std::move(matches_);
    changed();
}

void OXEventBus::removeObserver(const std::shared_ptr<const void>& observer, const Interface& forProtocol) {
    std::shared_ptr<Matches> dropped;
    std::unique_lock lock(guard_);
    bool pruned = false;
    for (auto& [name, entry] : protocolObservers_)
        if (entry.protocol && entry.protocol->incorporates(forProtocol)) pruned |= prune(entry.observers, observer);
    if (!pruned) return;
    dropped = std::move(matches_);
    changed();
}

void OXEventBus::changed() {
    matches_.reset(new Matches);
    version_.store(matches_->version, std::memory_order_release);
}

namespace {

// The matches this thread last posted from, held weakly: the next post to an
// unchanged bus then needs neither the guard nor a walk, and a bus that is gone
// or changed leaves nothing behind but a control block.
struct PostingThread {
    std::uint64_t version = 0;
    std::weak_ptr<void> matches;
};

PostingThread& postingThread() {
    thread_local PostingThread t;
    return t;
}

}  // namespace

void OXEventBus::post(const ObjectRef& event) {
    if (!event) return;
    const Class& cls = event->objectClass();
    PostingThread& t = postingThread();
    // Versions are unique across buses, so a match means t.matches are this bus's current ones.
    std::shared_ptr<Matches> matches;
    const Recipients* recipients = nullptr;
    if (t.version == version_.load(std::memory_order_acquire)) {
        matches = std::static_pointer_cast<Matches>(t.matches.lock());
        if (matches) recipients = matches->find(cls);
    }
    Recipients scratch;
    if (!recipients) {
        std::shared_lock lock(guard_);
        matches = matches_;
        recipients = &matches->findOrAdd(*this, cls, scratch);
        t.version = matches->version;
        t.matches = matches;
    }
    for (const OXEventObserverRef& observer : *recipients) observer->deliver(event);
}

OXEventBus::ClassObservers OXEventBus::classObservers() const {
    std::shared_lock lock(guard_);
    return classObservers_;
}

OXEventBus::ProtocolObservers OXEventBus::protocolObservers() const {
    std::shared_lock lock(guard_);
    ProtocolObservers out;
    for (const auto& [name, entry] : protocolObservers_) out.emplace(name, entry.observers);
    return out;
}

}  // namespace ox
