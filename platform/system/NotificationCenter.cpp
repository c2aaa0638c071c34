#include "platform/system/NotificationCenter.h"

#include <algorithm>
#include <mutex>
#include <thread>
#include <vector>

namespace ox {

struct NotificationCenter::Token::Entry {
    std::optional<std::string> name;
    Observer observer;
    std::weak_ptr<NotificationCenter::State> center;
    // Held while the observer runs, so cancel() can wait for a call in progress.
    std::recursive_mutex running;
    bool cancelled = false;  // guarded by `running`
};

struct NotificationCenter::State {
    std::mutex mutex;
    std::vector<std::shared_ptr<Token::Entry>> entries;
};

void NotificationCenter::Token::cancel() {
    if (!entry_) return;
    std::shared_ptr<Entry> entry = std::move(entry_);
    {
        // Waits for a call in progress on another thread; a recursive mutex lets
        // an observer cancel itself.
        std::lock_guard running(entry->running);
        entry->cancelled = true;
    }
    if (auto state = entry->center.lock()) {
        std::lock_guard lock(state->mutex);
        std::erase(state->entries, entry);
    }
}

NotificationCenter::NotificationCenter() : state_(std::make_shared<State>()) {}

NotificationCenter::~NotificationCenter() = default;

NotificationCenter& NotificationCenter::defaultCenter() {
    static auto* center = new NotificationCenter();
    return *center;
}

NotificationCenter::Token NotificationCenter::addObserver(std::optional<std::string> name, Observer observer) {
    auto entry = std::make_shared<Token::Entry>();
    entry->name = std::move(name);
    entry->observer = std::move(observer);
    entry->center = state_;
    {
        std::lock_guard lock(state_->mutex);
        state_->entries.push_back(entry);
    }
    return Token(std::move(entry));
}

void NotificationCenter::post(std::string_view name, Dictionary userInfo) {
    std::vector<std::shared_ptr<Token::Entry>> targets;
    {
        std::lock_guard lock(state_->mutex);
        for (const auto& e : state_->entries) {
            if (!e->name || *e->name == name) targets.push_back(e);
        }
    }
    Notification note{std::string(name), std::move(userInfo)};
    for (const auto& e : targets) {
        std::lock_guard running(e->running);
        if (!e->cancelled) e->observer(note);
    }
}

}  // namespace ox
