#include "kit/concurrency/OXTaskSequencer.h"

namespace ox {

void OXTaskSequencer::submit(Task<> job) {
    isolation_.assertIsolated("OXTaskSequencer::submit");
    tasks_.push_back(std::move(job));
    if (!isExecuting_) startNextJob();
}

void OXTaskSequencer::startNextJob() {
    isolation_.assertIsolated("OXTaskSequencer::startNextJob");
    if (tasks_.empty()) return;
    isExecuting_ = true;
    Task<> job = std::move(tasks_.front());
    tasks_.pop_front();
    detach(drive(shared_from_this(), std::move(job)), isolation_.queue());
}

Task<> OXTaskSequencer::drive(std::shared_ptr<OXTaskSequencer> self, Task<> job) {
    co_await std::move(job);  // never throws: the job hands its error to the submitter
    // The operation may have moved the task elsewhere; the bookkeeping belongs on our queue.
    if (!self->isolation_.isCurrent()) co_await switchTo(self->isolation_.queue());
    self->isExecuting_ = false;
    self->startNextJob();
}

}  // namespace ox
