#pragma once
// A second thread for work that splits in two: the owner posts one job, does its own half, then
// waits for the job. The thread lives as long as the object and sleeps between jobs.
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

class HelperThread {
  public:
    HelperThread();
    // Ends the thread after the job under way, if any.
    ~HelperThread();
    HelperThread(const HelperThread&) = delete;
    HelperThread& operator=(const HelperThread&) = delete;

    // Runs the job on the helper thread; one job at a time: Wait before the next Post.
    // Owner's thread.
    void Post(std::function<void()> job);
    // Returns when the posted job has ended (at once when none is posted). Everything the job
    // wrote is visible to the caller afterwards.
    void Wait();

  private:
    void Loop();

    std::mutex mutex_;
    std::condition_variable changed_;
    std::function<void()> job_;
    bool busy_ = false;
    bool quit_ = false;
    std::thread thread_;  // last: starts after the members it uses
};
