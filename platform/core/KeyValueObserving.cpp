#include "platform/core/KeyValueObserving.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <thread>
#include <utility>

namespace ox {

IndexSet IndexSet::range(std::size_t first, std::size_t count) {
    IndexSet s;
    s.indexes_.reserve(count);
    for (std::size_t i = 0; i < count; ++i) s.indexes_.push_back(first + i);
    return s;
}

void IndexSet::add(std::size_t index) {
    auto it = std::lower_bound(indexes_.begin(), indexes_.end(), index);
    if (it == indexes_.end() || *it != index) indexes_.insert(it, index);
}

bool IndexSet::contains(std::size_t index) const {
    return std::binary_search(indexes_.begin(), indexes_.end(), index);
}

std::string IndexSet::description() const {
    std::string out = "[";
    for (std::size_t i = 0; i < indexes_.size();) {
        std::size_t j = i;
        while (j + 1 < indexes_.size() && indexes_[j + 1] == indexes_[j] + 1) ++j;
        if (i) out += ", ";
        out += std::to_string(indexes_[i]);
        if (j > i) out += "-" + std::to_string(indexes_[j]);
        i = j + 1;
    }
    return out + "]";
}

struct KeyValueObservable::Token::Registry {
    // Shared with notifications in flight, so a registration dropped while a
    // notification is under way is seen before its observer would be called.
    struct Slot {
        Observer observer;
        bool live = true;                   // guarded by Registry::mutex
        std::vector<std::thread::id> calls;  // threads inside the observer now
    };
    struct Entry {
        std::uint64_t id;
        std::string key;
        std::shared_ptr<Slot> slot;
    };
    std::mutex mutex;
    std::condition_variable callEnded;
    std::vector<Entry> entries;
    std::uint64_t nextId = 1;
    // Lets unobserved changes skip the lock.
    std::atomic<std::size_t> count{0};
};

KeyValueObservable::Token& KeyValueObservable::Token::operator=(Token&& other) noexcept {
    if (this != &other) {
        reset();
        registry_ = std::move(other.registry_);
        id_ = other.id_;
        other.id_ = 0;
    }
    return *this;
}

void KeyValueObservable::Token::reset() {
    auto r = registry_.lock();
    registry_.reset();
    const std::uint64_t id = std::exchange(id_, 0);
    if (!r) return;
    std::shared_ptr<Registry::Slot> slot;
    {
        std::unique_lock lock(r->mutex);
        auto it = std::find_if(r->entries.begin(), r->entries.end(),
                               [id](const Registry::Entry& e) { return e.id == id; });
        if (it == r->entries.end()) return;
        slot = std::move(it->slot);
        r->entries.erase(it);
        r->count.store(r->entries.size(), std::memory_order_release);
        slot->live = false;
        // A call on this thread is the one dropping the registration: waiting for
        // it would never end. Calls on other threads finish before reset returns.
        const auto self = std::this_thread::get_id();
        r->callEnded.wait(lock, [&] {
            return std::all_of(slot->calls.begin(), slot->calls.end(), [&](std::thread::id t) { return t == self; });
        });
    }
    // The observer (and what it captured) goes outside the lock.
    slot.reset();
}

KeyValueObservable::KeyValueObservable() : registry_(std::make_shared<Token::Registry>()) {}
KeyValueObservable::KeyValueObservable(const KeyValueObservable&) : KeyValueObservable() {}
KeyValueObservable::~KeyValueObservable() = default;

KeyValueObservable::Token KeyValueObservable::addObserver(std::string key, Observer observer) {
    auto slot = std::make_shared<Token::Registry::Slot>();
    slot->observer = std::move(observer);
    std::lock_guard lock(registry_->mutex);
    const std::uint64_t id = registry_->nextId++;
    registry_->entries.push_back({id, std::move(key), std::move(slot)});
    registry_->count.store(registry_->entries.size(), std::memory_order_release);
    return Token(registry_, id);
}

void KeyValueObservable::notify(std::string_view key, KeyValueChange::Kind kind, const IndexSet* indexes,
                                bool prior) {
    if (registry_->count.load(std::memory_order_acquire) == 0) return;
    // Held for the whole notification: an observer may destroy this object.
    const std::shared_ptr<Token::Registry> registry = registry_;
    // Observers are called outside the lock, so they may add or drop registrations.
    std::vector<std::shared_ptr<Token::Registry::Slot>> slots;
    {
        std::lock_guard lock(registry->mutex);
        for (const auto& e : registry->entries)
            if (e.key == key) slots.push_back(e.slot);
    }
    if (slots.empty()) return;
    KeyValueChange change{key, kind, indexes ? *indexes : IndexSet(), prior};
    const auto self = std::this_thread::get_id();
    for (const auto& slot : slots) {
        {
            std::lock_guard lock(registry->mutex);
            if (!slot->live) continue;
            slot->calls.push_back(self);
        }
        struct EndCall {
            Token::Registry& registry;
            Token::Registry::Slot& slot;
            std::thread::id self;
            ~EndCall() {
                {
                    std::lock_guard lock(registry.mutex);
                    slot.calls.erase(std::find(slot.calls.begin(), slot.calls.end(), self));
                }
                registry.callEnded.notify_all();
            }
        } end{*registry, *slot, self};
        slot->observer(change);
    }
}

}  // namespace ox
