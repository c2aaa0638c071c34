#pragma once
// Keeps the process from exiting while a session worker still drives its
// transfers: at exit the registry asks every worker to stop (through the wake
// function each registered) and waits until all have left; the workers drop
// what they do (no completions) and end. Each worker registers under a token
// of its own, so a worker on its way out cannot take the entry of the one that
// replaces it for the same session.
// Threading: any thread.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <utility>

namespace ox::detail {

class WorkerRegistry {
public:
    using Token = std::uint64_t;

    static WorkerRegistry& shared() {
        static WorkerRegistry registry;
        return registry;
    }

    WorkerRegistry() = default;
    ~WorkerRegistry() {
        std::unique_lock lock(mutex_);
        stopping_ = true;
        for (auto& [token, wake] : workers_) wake();
        done_.wait(lock, [&] { return workers_.empty(); });
    }
    WorkerRegistry(const WorkerRegistry&) = delete;
    WorkerRegistry& operator=(const WorkerRegistry&) = delete;

    // `wake` makes the worker look at stopping() soon; it is called with the
    // registry's lock held and must not call back into the registry.
    Token enter(std::function<void()> wake) {
        std::lock_guard lock(mutex_);
        const Token token = nextToken_++;
        workers_.emplace(token, std::move(wake));
        return token;
    }
    void leave(Token token) {
        std::lock_guard lock(mutex_);
        workers_.erase(token);
        done_.notify_all();
    }
    bool stopping() {
        std::lock_guard lock(mutex_);
        return stopping_;
    }

private:
    std::mutex mutex_;
    std::condition_variable done_;
    std::map<Token, std::function<void()>> workers_;
    Token nextToken_ = 1;
    bool stopping_ = false;
};

}  // namespace ox::detail
