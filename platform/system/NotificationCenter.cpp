/*
 * Each observation is a shared entry in a list guarded by the center's mutex. post copies the
 * matching entries under that lock, then calls them with it released, so observers may add, cancel
 * or post while they run. Each entry has its own mutex, a count of calls in progress and a
 * cancelled flag. post checks the flag and raises the count before each call; cancel sets the
 * flag, waits for the count to reach zero, then removes the entry. Entries hold the center's state
 * weakly, so a token that outlives its center can still cancel.
 */
#include "platform/system/NotificationCenter.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace ox {

struct NotificationCenter::Token::Entry {
    std::optional<std::string> name;
    Observer observer;
    std::weak_ptr<NotificationCenter::State> center;
    std::mutex mutex;
    std::condition_variable idle;
    int running = 0;         // calls in progress, guarded by `mutex`
    bool cancelled = false;  // guarded by `mutex`
};

namespace {
// Observer calls in progress on this thread. A cancel from inside an observer
// does not wait for calls on other threads: two observers cancelling each
// other from two posting threads would otherwise wait for each other forever.
thread_local int observerDepth = 0;
}  // namespace

struct NotificationCenter::State {
    std::mutex mutex;
    std::vector<std::shared_ptr<Token::Entry>> entries;
};

void NotificationCenter::Token::cancel() {
    if (!entry_) return;
    std::shared_ptr<Entry> entry = std::move(entry_);
    {
        std::unique_lock lock(entry->mutex);
        entry->cancelled = true;
        // Waits only at depth 0. Inside an observer, the flag alone stops later calls, and calls
        // already running on other threads may still finish after cancel returns.
        if (observerDepth == 0) entry->idle.wait(lock, [&] { return entry->running == 0; });
    }
    // The center may already be gone; the entry itself stays alive through the local shared_ptr.
    if (auto state = entry->center.lock()) {
        std::lock_guard lock(state->mutex);
        std::erase(state->entries, entry);
    }
}

NotificationCenter::NotificationCenter() : state_(std::make_shared<State>()) {}

NotificationCenter::~NotificationCenter() = default;

NotificationCenter& NotificationCenter::defaultCenter() {
    // Allocated and never deleted, so the default center stays usable during static destruction.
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
            // Copied under the lock: entries added during this post are not in targets, so this
            // post does not call them.
            if (!e->name || *e->name == name) targets.push_back(e);
        }
    }
    Notification note{std::string(name), std::move(userInfo)};
    for (const auto& e : targets) {
        {
            std::lock_guard lock(e->mutex);
            // Checked for each target, so a cancel made by an earlier observer in this post skips
            // this one.
            if (e->cancelled) continue;
            ++e->running;
        }
        // The destructor also runs when the observer throws, so running cannot stay raised and
        // leave a later cancel waiting forever.
        struct Leave {
            Token::Entry& entry;
            ~Leave() {
                --observerDepth;
                std::lock_guard lock(entry.mutex);
                if (--entry.running == 0) entry.idle.notify_all();
            }
        };
        ++observerDepth;
        Leave leave{*e};
        e->observer(note);
    }
}

}  // namespace ox
