/*
 * Checks FrameScheduler's picture timeline against a table of timed steps, using a fixed clock.
 * Each case restarts the scheduler at the clock's zero point with its first step's rate. Each step
 * either uses a picture slot (Advance) or only asks, then compares Remaining with the expected
 * wait. Slots fall on a fixed grid of intervals from the first picture, with no bursts after
 * lateness.
 */
#include "engine/FrameScheduler.h"

#include <gtest/gtest.h>

namespace {

using Clock = FrameScheduler::Clock;
using std::chrono::milliseconds;

// Each step: at `at` ms after the start, the rate in the record, and whether a picture slot
// is used then (Advance) or only asked about; `due` is the expected wait afterwards, in ms.
struct Step {
    const char* description;
    int at;
    int rate;
    bool advance;
    // Can be negative. Take a picture at 0 and then rate 30 asked at 50 ms: the interval is 33.3
    // ms, so the next picture was due 17 ms ago, and the expected wait is -17.
    int due;
};

// A worked case: Advance at 250 ms, when the next is due at once (0). Advance at 251 moves the
// next picture to 350 (99 left), and asking at 260 gives 90.
TEST(FrameScheduler, KeepsAFixedTimelineWithoutBursts) {
    const struct {
        const char* description;
        std::vector<Step> steps;
    } cases[] = {
        {"on time: every 100 ms from the first picture, whatever the work took",
         {{"first picture due at once", 0, 10, false, 0},
          {"took 40 ms", 40, 10, true, 60},
          {"second, woken 1 ms late, took 30 ms", 131, 10, true, 69},
          {"third", 205, 10, true, 95}}},
        {"late by more than an interval: the next at once, then the timeline from there",
         {{"first", 0, 10, false, 0},
          {"took 250 ms", 250, 10, true, 0},
          {"the next taken at once", 251, 10, true, 99},
          {"and not another", 260, 10, false, 90}}},
        {"late by less than an interval: the next comes sooner, the timeline holds",
         {{"first", 0, 10, false, 0},
          {"took 60 ms", 60, 10, true, 40},
          {"next", 100, 10, true, 100}}},
        {"a new rate counts from the last picture",
         {{"first", 0, 10, false, 0},
          {"taken at once", 0, 10, true, 100},
          {"rate 5 asked 50 ms later", 50, 5, false, 150},
          {"rate 30", 50, 30, false, -17}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.description);
        // A default time point with no real clock makes every step an exact offset.
        const Clock::time_point start{};
        FrameScheduler schedule;
        schedule.Restart(start, c.steps.front().rate);
        for (const Step& s : c.steps) {
            SCOPED_TRACE(s.description);
            const Clock::time_point now = start + milliseconds(s.at);
            if (s.advance) schedule.Advance(now, s.rate);
            const auto left =
                std::chrono::duration_cast<milliseconds>(schedule.Remaining(now, s.rate));
            // A 1 ms tolerance covers rounding, such as the 33.3 ms interval at rate 30.
            EXPECT_NEAR(double(left.count()), s.due, 1.0);
        }
    }
}

}  // namespace
