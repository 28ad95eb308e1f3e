#pragma once

// Ends the test program with a message when a step has not finished in time, so that a hang
// fails the test by name instead of stalling the run until ctest gives up on it.

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

namespace brommel_test
{
    class Watchdog
    {
    public:
        explicit Watchdog (std::string what, std::chrono::seconds limit = std::chrono::seconds (10))
            : thread ([this, what = std::move (what), limit]
              {
                  std::unique_lock<std::mutex> lock (mutex);
                  if (! finished.wait_for (lock, limit, [this] { return done; }))
                  {
                      std::fprintf (stderr, "\nwatchdog: \"%s\" did not finish within %lld s\n", what.c_str(),
                                    (long long) limit.count());
                      std::fflush (stderr);
                      std::abort();
                  }
              })
        {
        }

        ~Watchdog()
        {
            {
                const std::lock_guard<std::mutex> lock (mutex);
                done = true;
            }
            finished.notify_one();
            thread.join();
        }

        Watchdog (const Watchdog&) = delete;
        Watchdog& operator= (const Watchdog&) = delete;

    private:
        std::mutex mutex;
        std::condition_variable finished;
        bool done = false;
        std::thread thread; // last, so that it starts once the members it waits on exist
    };
}
