/*
 * Tests the platform clocks. A VirtualClock installed with ScopedClock becomes the clock that
 * platform::Sleep and platform::GetTickCount read, so sleeping moves virtual time forward at once
 * instead of waiting. Callbacks given to Schedule are due a delay after the current virtual time
 * and run while Sleep, Advance or WaitFor carry time past them. WaitFor ends at its deadline or at
 * the event that makes its predicate true. RealClock runs its callbacks on its own timer thread in
 * real time.
 */
#include "platform/clock.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace {

// Starting at 5000, the callbacks are due at 5100, 5100 and 5300, so Sleep(250) reaches 5250 and
// runs only "a" then "b". The cancelled one never runs, and a second Cancel of its handle reports
// false.
TEST(VirtualClock, SleepAdvancesTimeWithoutWaitingAndFiresCallbacksInTimeOrder) {
  auto clock = std::make_shared<platform::VirtualClock>(5000);
  platform::ScopedClock scoped(clock);
  std::string order;
  clock->Schedule(300, [&] { order += "c"; });
  clock->Schedule(100, [&] { order += "a"; });
  clock->Schedule(100, [&] { order += "b"; });  // same time: scheduling order
  auto cancelled = clock->Schedule(200, [&] { order += "x"; });
  EXPECT_TRUE(clock->Cancel(cancelled));

  auto wallStart = std::chrono::steady_clock::now();
  platform::Sleep(250);
  EXPECT_EQ(order, "ab");
  EXPECT_EQ(platform::GetTickCount(), 5250u);
  platform::Sleep(40000);
  EXPECT_EQ(order, "abc");
  EXPECT_EQ(platform::GetTickCount(), 45250u);
  // Forty virtual seconds pass in well under five real ones.
  EXPECT_LT(std::chrono::steady_clock::now() - wallStart, std::chrono::seconds(5));
  EXPECT_FALSE(clock->Cancel(cancelled));
}

// The callback sees NowMs at its own due time, 10. The one it schedules 5 ms later is due at 15
// and still runs inside the same Advance, which then stops at 100.
TEST(VirtualClock, CallbackSeesItsOwnTimeAndMayScheduleMore) {
  platform::VirtualClock clock(0);
  std::vector<uint64_t> seen;
  clock.Schedule(10, [&] {
    seen.push_back(clock.NowMs());
    clock.Schedule(5, [&] { seen.push_back(clock.NowMs()); });
  });
  clock.Advance(100);
  EXPECT_EQ(seen, (std::vector<uint64_t>{10, 15}));
  EXPECT_EQ(clock.NowMs(), 100u);
}

TEST(VirtualClock, BoundedWaitEndsAtDeadlineOrWhenAnEventMeetsTheCondition) {
  platform::VirtualClock clock(0);
  std::mutex m;
  std::condition_variable cv;
  bool flag = false;
  std::unique_lock<std::mutex> lk(m);
  // With nothing scheduled, the predicate never turns true, so WaitFor returns false with time
  // moved to the full deadline.
  EXPECT_FALSE(clock.WaitFor(lk, cv, 5000, [&] { return flag; }));
  EXPECT_EQ(clock.NowMs(), 5000u);

  clock.Schedule(700, [&] {
    std::lock_guard<std::mutex> g(m);  // lk is released while the clock moves
    flag = true;
  });
  EXPECT_TRUE(clock.WaitFor(lk, cv, 5000, [&] { return flag; }));
  // The event at 5000 + 700 sets the flag, so the wait stops there rather than at 10000.
  EXPECT_EQ(clock.NowMs(), 5700u);
}

TEST(VirtualClock, LocalTimeFollowsVirtualTimeAcrossMidnight) {
  platform::VirtualClock clock(0, {2024, 12, 31, 23, 59, 59, 500});
  // 500 ms plus 700 ms carries one second into the new year and leaves 200 ms.
  clock.Advance(700);
  auto t = clock.Now();
  EXPECT_EQ(t.year, 2025);
  EXPECT_EQ(t.month, 1);
  EXPECT_EQ(t.day, 1);
  EXPECT_EQ(t.hour, 0);
  EXPECT_EQ(t.second, 0);
  EXPECT_EQ(t.milliseconds, 200);
}

TEST(RealClock, ScheduledCallbackRunsOnTheTimerThread) {
  platform::RealClock clock;
  std::mutex m;
  std::condition_variable cv;
  bool fired = false;
  clock.Schedule(5, [&] {
    std::lock_guard<std::mutex> g(m);
    fired = true;
    cv.notify_all();
  });
  std::unique_lock<std::mutex> lk(m);
  EXPECT_TRUE(clock.WaitFor(lk, cv, 5000, [&] { return fired; }));
}

}  // namespace
