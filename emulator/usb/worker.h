// A thread that runs jobs one after another, in the order they came. Its
// owner may go away while a job still runs (a read the emulator holds): the
// thread keeps its queue alive itself and ends after that job.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace kavemu::usb {

class Worker {
 public:
  Worker() : queue_(std::make_shared<Queue>()) { std::thread(Run, queue_).detach(); }
  ~Worker() { Stop(); }
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;

  void Post(std::function<void()> job) {
    std::lock_guard<std::mutex> lock(queue_->mutex);
    queue_->jobs.push_back(std::move(job));
    queue_->changed.notify_one();
  }

  // Jobs not yet started are dropped; the thread ends after the one it runs.
  void Stop() {
    std::lock_guard<std::mutex> lock(queue_->mutex);
    queue_->stop = true;
    queue_->jobs.clear();
    queue_->changed.notify_one();
  }

 private:
  struct Queue {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::function<void()>> jobs;
    bool stop = false;
  };

  static void Run(std::shared_ptr<Queue> queue) {
    std::unique_lock<std::mutex> lock(queue->mutex);
    for (;;) {
      queue->changed.wait(lock, [&] { return queue->stop || !queue->jobs.empty(); });
      if (queue->stop) return;
      std::function<void()> job = std::move(queue->jobs.front());
      queue->jobs.pop_front();
      lock.unlock();
      job();
      job = nullptr;
      lock.lock();
    }
  }

  std::shared_ptr<Queue> queue_;
};

}  // namespace kavemu::usb
