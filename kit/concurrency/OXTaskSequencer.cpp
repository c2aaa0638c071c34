#include "kit/concurrency/OXTaskSequencer.h"

namespace ox {

void OXTaskSequencer::submit(Job job) {
    isolation_.assertIsolated("OXTaskSequencer::submit");
    tasks_.push_back(std::move(job));
    if (!isExecuting_) startNextJob();
}

void OXTaskSequencer::startNextJob() {
    isolation_.assertIsolated("OXTaskSequencer::startNextJob");
    if (tasks_.empty()) return;
    isExecuting_ = true;
    Job job = std::move(tasks_.front());
    tasks_.pop_front();
    detach(drive(shared_from_this(), std::move(job)), isolation_.queue());
}

Task<> OXTaskSequencer::drive(std::shared_ptr<OXTaskSequencer> self, Job job) {
    co_await std::move(job.run);  // never throws: the outcome is kept for the submitter
    // The operation may have moved the task elsewhere; the bookkeeping belongs on our queue.
    if (!self->isolation_.isCurrent()) co_await switchTo(self->isolation_.queue());
    self->isExecuting_ = false;
    self->startNextJob();
    // Only now: a submitter that resumes sees the sequencer past its operation.
    job.deliver();
}

}  // namespace ox
