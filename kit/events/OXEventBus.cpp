#include "kit/events/OXEventBus.h"

#include <algorithm>
#include <mutex>

namespace ox {

namespace {

std::uint64_t nextVersion() {
    static std::atomic<std::uint64_t> counter{0};
    return counter.fetch_add(1, std::memory_order_relaxed) + 1;  // 0 means "none held"
}

// Operations on a list between two passes over it: in proportion to its size, so
// that the passes cost each operation a constant share.
template <class List>
std::size_t compactionPeriod(const List& list) {
    return std::max<std::size_t>(list.entries.size() / 2, 16);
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
    auto append = [&out](const Registrations& list) {
        for (const Registration& r : list.entries)
            if (list.holds(r)) out.push_back(r.record);
    };
    // The class chain, one lookup per superclass: the same matches as testing every key.
    if (!classObservers_.empty())
        for (const Class* c = &cls; c; c = c->superclass())
            if (auto it = classObservers_.find(c); it != classObservers_.end()) append(it->second);
    for (const auto& [name, entry] : protocolObservers_)
        if (entry.protocol && cls.conformsTo(*entry.protocol)) append(entry.registrations);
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
    Registrations* list;
    if (forClass) {
        list = &classObservers_[forClass];
    } else {
        auto& entry = protocolObservers_[forProtocol->name()];
        entry.protocol = forProtocol;
        list = &entry.registrations;
    }
    const std::uint64_t number = nextNumber_++;
    if (indexed_) index_.emplace(observer->target_, Held{list, forClass, forProtocol, number});
    list->entries.push_back(Registration{std::move(observer), number});
    if (list->sweptBelow && ++list->sinceCompaction >= compactionPeriod(*list)) compact(*list);
    dropped = std::move(matches_);
    changed();
}

void OXEventBus::buildIndex() {
    for (auto& [key, list] : classObservers_)
        for (const Registration& r : list.entries)
            if (r.record) index_.emplace(r.record->target_, Held{&list, key, nullptr, r.number});
    for (auto& [name, entry] : protocolObservers_)
        for (const Registration& r : entry.registrations.entries)
            if (r.record) index_.emplace(r.record->target_, Held{&entry.registrations, nullptr, entry.protocol, r.number});
    indexed_ = true;
}

void OXEventBus::compact(Registrations& list) {
    std::erase_if(list.entries, [&](const Registration& r) {
        if (list.holds(r)) return false;
        if (r.record && indexed_) {  // a gone observer's: its place in the index goes too
            auto [it, end] = index_.equal_range(r.record->target_);
            while (it != end && it->second.number != r.number) ++it;
            index_.erase(it);
        }
        return true;
    });
    list.blanks = 0;
    list.sinceCompaction = 0;
}

// `sweptKeys(visit)` calls visit with every list under the removal's keys;
// `chosen(held)` tells whether a registration is under one of them.
template <class Swept, class Chosen>
bool OXEventBus::remove(const std::shared_ptr<const void>& observer, Swept sweptKeys, Chosen chosen) {
    std::vector<Registrations*> swept;
    sweptKeys([&](Registrations& list) {
        list.sweptBelow = nextNumber_;
        swept.push_back(&list);
    });
    if (observer) {
        if (!indexed_) buildIndex();
        for (auto [it, end] = index_.equal_range(observer); it != end;) {
            const Held& h = it->second;
            if (!chosen(h)) {
                ++it;
                continue;
            }
            auto& entries = h.list->entries;
            auto at = std::lower_bound(entries.begin(), entries.end(), h.number,
                                       [](const Registration& r, std::uint64_t n) { return r.number < n; });
            at->record.reset();
            ++h.list->blanks;
            it = index_.erase(it);
        }
    }
    // Gone observers' records are out of every list at once (holds() no longer
    // counts them); their memory goes with the next pass over the list, at once
    // when the removal is for gone observers alone.
    for (Registrations* list : swept)
        if (!observer || list->blanks > list->entries.size() / 2 || ++list->sinceCompaction >= compactionPeriod(*list))
            compact(*list);
    return !swept.empty();
}

void OXEventBus::removeObserver(const std::shared_ptr<const void>& observer, const Class& forClass) {
    std::shared_ptr<Matches> dropped;
    std::unique_lock lock(guard_);
    const bool any = remove(
        observer,
        [&](auto visit) {
            for (auto& [key, list] : classObservers_)
                if (key->isSubclassOf(forClass)) visit(list);
        },
        [&](const Held& h) { return h.forClass && h.forClass->isSubclassOf(forClass); });
    if (!any) return;
    dropped = std::move(matches_);
    changed();
}

void OXEventBus::removeObserver(const std::shared_ptr<const void>& observer, const Interface& forProtocol) {
    std::shared_ptr<Matches> dropped;
    std::unique_lock lock(guard_);
    const bool any = remove(
        observer,
        [&](auto visit) {
            for (auto& [name, entry] : protocolObservers_)
                if (entry.protocol && entry.protocol->incorporates(forProtocol)) visit(entry.registrations);
        },
        [&](const Held& h) { return h.forProtocol && h.forProtocol->incorporates(forProtocol); });
    if (!any) return;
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
    ClassObservers out;
    for (const auto& [key, list] : classObservers_) {
        ObserverList& records = out[key];
        for (const Registration& r : list.entries)
            if (list.holds(r)) records.push_back(r.record);
    }
    return out;
}

OXEventBus::ProtocolObservers OXEventBus::protocolObservers() const {
    std::shared_lock lock(guard_);
    ProtocolObservers out;
    for (const auto& [name, entry] : protocolObservers_) {
        ObserverList& records = out[name];
        for (const Registration& r : entry.registrations.entries)
            if (entry.registrations.holds(r)) records.push_back(r.record);
    }
    return out;
}

}  // namespace ox
