/*
 * Queues connection jobs between the threads that offer them and those that run them, under one
 * lock. Answers are limited per sender, sends by the queue's length alone. Each job taken must be
 * reported to Finished, or it stays counted as running and an answer's sender stays busy.
 */
#include "peer_engine/connect_jobs.h"

namespace peer_engine {

ConnectJobs::ConnectJobs(uint32_t capacity, uint32_t answerIntervalMs)
    : capacity_(capacity), intervalMs_(answerIntervalMs) {}

// The caller holds lock_. Erasing invalidates iterators, so a sender is looked up only after this.
void ConnectJobs::ForgetIdleSenders(uint64_t now) {
  for (auto it = senders_.begin(); it != senders_.end();) {
    if (!it->second.busy && now - it->second.acceptedAt >= intervalMs_) {
      it = senders_.erase(it);
    } else {
      ++it;
    }
  }
}

bool ConnectJobs::OfferAnswer(uint32_t address, std::function<void()> run, uint64_t now) {
  platform::CriticalSectionLock hold(lock_);
  // Senders are remembered only while busy or within the interval; so the table stays
  // about as small as the queue however many addresses a flood uses.
  if (senders_.size() >= 2 * capacity_) ForgetIdleSenders(now);
  auto known = senders_.find(address);
  // With an interval of 1000, a sender accepted at 5000 and finished at 5300 is refused at 5900
  // and may be accepted at 6000. A refusal leaves acceptedAt alone, so repeated offers do not
  // prolong the wait.
  const bool tooSoon = known != senders_.end() && (known->second.busy || now - known->second.acceptedAt < intervalMs_);
  if (tooSoon || queue_.size() >= capacity_ || senders_.size() >= 2 * capacity_) {
    ++dropped_;
    return false;
  }
  senders_[address] = Sender{true, now};
  queue_.push_back(ConnectJob{address, true, std::move(run)});
  return true;
}

bool ConnectJobs::OfferSend(uint32_t address, std::function<void()> run) {
  platform::CriticalSectionLock hold(lock_);
  if (queue_.size() >= capacity_) {
    ++dropped_;
    return false;
  }
  queue_.push_back(ConnectJob{address, false, std::move(run)});
  return true;
}

bool ConnectJobs::Take(ConnectJob* job) {
  platform::CriticalSectionLock hold(lock_);
  if (queue_.empty()) return false;
  *job = std::move(queue_.front());
  queue_.pop_front();
  ++running_;
  return true;
}

void ConnectJobs::Finished(const ConnectJob& job) {
  platform::CriticalSectionLock hold(lock_);
  if (running_ > 0) --running_;
  if (!job.answer) return;
  auto known = senders_.find(job.address);
  // The sender may be gone, as Clear can run while its job does.
  if (known != senders_.end()) known->second.busy = false;
}

// Jobs already taken are not stopped: running_ keeps its value, so Outstanding counts them until
// Finished.
void ConnectJobs::Clear() {
  platform::CriticalSectionLock hold(lock_);
  queue_.clear();
  senders_.clear();
}

uint32_t ConnectJobs::Queued() {
  platform::CriticalSectionLock hold(lock_);
  return static_cast<uint32_t>(queue_.size());
}

uint32_t ConnectJobs::Outstanding() {
  platform::CriticalSectionLock hold(lock_);
  return static_cast<uint32_t>(queue_.size()) + running_;
}

uint32_t ConnectJobs::Dropped() {
  platform::CriticalSectionLock hold(lock_);
  return dropped_;
}

}  // namespace peer_engine
