#pragma once
// Bounds one test case in time: a case that has not finished when the time is up ends the test process, naming
// the case. For code that could block for ever (opening a pipe), where a failure must not become a stuck run.
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

namespace velmora::test {

class Watchdog {
public:
    Watchdog(std::string caseName, int seconds)
        : name(std::move(caseName)),
          thread([this, seconds] {
              std::unique_lock<std::mutex> lock(mutex);
              if (!done.wait_for(lock, std::chrono::seconds(seconds), [this] { return finished; })) {
                  std::cerr << "HUNG: " << name << " did not finish within " << seconds << " s" << std::endl;
                  std::_Exit(3);
              }
          })
    {
    }
    ~Watchdog()
    {
        {
            const std::lock_guard<std::mutex> lock(mutex);
            finished = true;
        }
        done.notify_all();
        thread.join();
    }
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

private:
    std::string name;
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    std::thread thread;
};

} // namespace velmora::test
