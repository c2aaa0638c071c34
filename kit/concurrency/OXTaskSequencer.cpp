#include "kit/concurrency/OXTaskSequencer.h"

namespace ox {

Task<bool> OXTaskSequencer::isExecuting() const {
    std::lock_guard lock(mutex_);
    co_return isExecuting_;
}

void OXTaskSequencer::submit(Job job) {
    {
        std::lock_guard lock(mutex_);
        if (isExecuting_) {
            tasks_.push_back(std::move(job));
            return;
        }
        isExecuting_ = true;
    }
    // Idle: the operation starts right here, saving a hop to a queue.
    detachEagerly(drive(shared_from_this(), std::move(job)));
}

Task<> OXTaskSequencer::drive(std::shared_ptr<OXTaskSequencer> self, Job job) {
    co_await std::move(job.run);  // never throws: the outcome is kept for the submitter
    std::optional<Job> next;
    {
        // Marking this one finished and taking the next is one step, so no later
        // submission can overtake a waiting one.
        std::lock_guard lock(self->mutex_);
        if (self->tasks_.empty()) {
            self->isExecuting_ = false;
        } else {
            next.emplace(std::move(self->tasks_.front()));
            self->tasks_.pop_front();
        }
    }
    job.deliver();
    // Queued, not run here: a chain of operations that finish at once would otherwise nest.
    if (next) detach(drive(std::move(self), std::move(*next)));
}

}  // namespace ox
