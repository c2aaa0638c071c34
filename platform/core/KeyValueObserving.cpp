#include "platform/core/KeyValueObserving.h"

#include <algorithm>
#include <atomic>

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
    struct Entry {
        std::uint64_t id;
        std::string key;
        std::shared_ptr<const Observer> observer;
    };
    std::mutex mutex;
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
    if (auto r = registry_.lock()) {
        std::lock_guard lock(r->mutex);
        std::erase_if(r->entries, [this](const Registry::Entry& e) { return e.id == id_; });
        r->count.store(r->entries.size(), std::memory_order_release);
    }
    registry_.reset();
    id_ = 0;
}

KeyValueObservable::KeyValueObservable() : registry_(std::make_shared<Token::Registry>()) {}
KeyValueObservable::KeyValueObservable(const KeyValueObservable&) : KeyValueObservable() {}
KeyValueObservable::~KeyValueObservable() = default;

KeyValueObservable::Token KeyValueObservable::addObserver(std::string key, Observer observer) {
    std::lock_guard lock(registry_->mutex);
    const std::uint64_t id = registry_->nextId++;
    registry_->entries.push_back({id, std::move(key), std::make_shared<const Observer>(std::move(observer))});
    registry_->count.store(registry_->entries.size(), std::memory_order_release);
    return Token(registry_, id);
}

void KeyValueObservable::notify(std::string_view key, KeyValueChange::Kind kind, const IndexSet* indexes,
                                bool prior) {
    if (registry_->count.load(std::memory_order_acquire) == 0) return;
    // Observers are called outside the lock, so they may add or drop registrations.
    std::vector<std::shared_ptr<const Observer>> observers;
    {
        std::lock_guard lock(registry_->mutex);
        for (const auto& e : registry_->entries)
            if (e.key == key) observers.push_back(e.observer);
    }
    if (observers.empty()) return;
    KeyValueChange change{key, kind, indexes ? *indexes : IndexSet(), prior};
    for (const auto& o : observers) (*o)(change);
}

}  // namespace ox
