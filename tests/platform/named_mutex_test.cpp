#include "platform/named_mutex.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/clock.h"
#include "platform/win32_error.h"

namespace {

using platform::NamedMutex;
using platform::WaitResult;

// A name of its own per test and process, removed afterwards.
class NamedMutexTest : public ::testing::Test {
 protected:
  void SetUp() override {
    name_ = std::string("tarnel_test_") + ::testing::UnitTest::GetInstance()->current_test_info()->name() + "_" +
            std::to_string(getpid());
    NamedMutex::Remove(name_);
  }
  void TearDown() override { NamedMutex::Remove(name_); }

  // Forks a child that takes the mutex, tells the parent, then waits for the
  // parent's word and exits without releasing.
  pid_t ForkHolder(int& release) {
    int toParent[2], toChild[2];
    EXPECT_EQ(pipe(toParent), 0);
    EXPECT_EQ(pipe(toChild), 0);
    pid_t pid = fork();
    if (pid == 0) {
      close(toParent[0]);
      close(toChild[1]);
      auto m = NamedMutex::CreateOrOpen(name_);
      char c = (m && m->Wait(1000) == WaitResult::Obtained) ? 'y' : 'n';
      (void)!write(toParent[1], &c, 1);
      (void)!read(toChild[0], &c, 1);
      _exit(0);  // still the owner
    }
    char c = 0;
    EXPECT_EQ(read(toParent[0], &c, 1), 1);
    EXPECT_EQ(c, 'y');
    close(toParent[0]);
    close(toParent[1]);
    close(toChild[0]);
    release = toChild[1];
    return pid;
  }

  std::string name_;
};

TEST_F(NamedMutexTest, ChildDyingWhileHoldingMakesTheNextWaitAbandonedAndOwned) {
  auto m = NamedMutex::CreateOrOpen(name_);
  ASSERT_TRUE(m);
  EXPECT_EQ(platform::GetLastError(), platform::ERROR_SUCCESS);

  int release = -1;
  pid_t child = ForkHolder(release);
  // While the child holds it, a bounded wait times out.
  EXPECT_EQ(m->Wait(20), WaitResult::Timeout);

  close(release);  // the child exits holding the mutex
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);

  EXPECT_EQ(m->Wait(1000), WaitResult::Abandoned);
  // Owned after the abandoned wait: another process cannot take it.
  std::thread other([&] {
    auto m2 = NamedMutex::CreateOrOpen(name_);
    ASSERT_TRUE(m2);
    EXPECT_EQ(platform::GetLastError(), platform::ERROR_ALREADY_EXISTS);
    EXPECT_EQ(m2->Wait(0), WaitResult::Timeout);
  });
  other.join();
  EXPECT_TRUE(m->Release());
  // And the mutex is whole again: a plain wait obtains it.
  EXPECT_EQ(m->Wait(0), WaitResult::Obtained);
  EXPECT_TRUE(m->Release());
}

TEST_F(NamedMutexTest, OwnerMayTakeItRecursivelyAndMustReleaseEachLevel) {
  auto a = NamedMutex::CreateOrOpen(name_);
  auto b = NamedMutex::CreateOrOpen(name_);  // a second handle, same mutex
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->Wait(0), WaitResult::Obtained);
  EXPECT_EQ(b->Wait(0), WaitResult::Obtained);
  EXPECT_EQ(a->Wait(100), WaitResult::Obtained);

  auto tryFromOtherThread = [&] {
    WaitResult r{};
    std::thread t([&] {
      r = a->Wait(0);
      if (r == WaitResult::Obtained) a->Release();
    });
    t.join();
    return r;
  };
  EXPECT_TRUE(a->Release());
  EXPECT_TRUE(a->Release());
  EXPECT_EQ(tryFromOtherThread(), WaitResult::Timeout);  // one level still held
  EXPECT_TRUE(b->Release());
  EXPECT_EQ(tryFromOtherThread(), WaitResult::Obtained);

  EXPECT_FALSE(a->Release());  // not the owner any more
  EXPECT_EQ(platform::GetLastError(), platform::ERROR_NOT_OWNER);
}

TEST_F(NamedMutexTest, BoundedWaitEndsAtItsBoundOnTheVirtualClockWithoutWallTime) {
  auto clock = std::make_shared<platform::VirtualClock>(0);
  platform::ScopedClock scoped(clock);
  auto m = NamedMutex::CreateOrOpen(name_);
  ASSERT_TRUE(m);

  int release = -1;
  pid_t child = ForkHolder(release);
  auto wallStart = std::chrono::steady_clock::now();
  EXPECT_EQ(m->Wait(10000), WaitResult::Timeout);
  EXPECT_EQ(clock->NowMs(), 10000u);
  EXPECT_LT(std::chrono::steady_clock::now() - wallStart, std::chrono::seconds(2));

  close(release);
  waitpid(child, nullptr, 0);
  EXPECT_EQ(m->Wait(10000), WaitResult::Abandoned);
  EXPECT_TRUE(m->Release());
}

TEST_F(NamedMutexTest, OnTheVirtualClockAShortHoldByAnotherOwnerIsWaitedOut) {
  auto clock = std::make_shared<platform::VirtualClock>(0);
  platform::ScopedClock scoped(clock);
  auto m = NamedMutex::CreateOrOpen(name_);
  ASSERT_TRUE(m);
  std::mutex gate;
  std::condition_variable cv;
  bool held = false;
  std::thread holder([&] {
    ASSERT_EQ(m->Wait(0), WaitResult::Obtained);
    {
      std::lock_guard<std::mutex> g(gate);
      held = true;
    }
    cv.notify_all();
    std::this_thread::sleep_for(std::chrono::milliseconds(40));  // one command's worth
    m->Release();
  });
  {
    std::unique_lock<std::mutex> lk(gate);
    cv.wait(lk, [&] { return held; });
  }
  EXPECT_EQ(m->Wait(10000), WaitResult::Obtained);
  EXPECT_LT(clock->NowMs(), 10000u);
  EXPECT_TRUE(m->Release());
  holder.join();
}

TEST_F(NamedMutexTest, ThreadEndingWhileHoldingAbandonsIt) {
  auto m = NamedMutex::CreateOrOpen(name_);
  ASSERT_TRUE(m);
  std::thread([&] { EXPECT_EQ(m->Wait(0), WaitResult::Obtained); }).join();
  EXPECT_EQ(m->Wait(100), WaitResult::Abandoned);
  EXPECT_TRUE(m->Release());
}

TEST_F(NamedMutexTest, WaiterGetsTheMutexAsSoonAsTheOwnerReleasesIt) {
  auto m = NamedMutex::CreateOrOpen(name_);
  ASSERT_TRUE(m);
  ASSERT_EQ(m->Wait(0), WaitResult::Obtained);
  WaitResult seen = WaitResult::Failed;
  std::thread waiter([&] {
    seen = m->Wait(5000);
    if (seen == WaitResult::Obtained) m->Release();
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_TRUE(m->Release());
  waiter.join();
  EXPECT_EQ(seen, WaitResult::Obtained);
}

TEST(NamedMutex, EmptyNameFails) {
  EXPECT_EQ(NamedMutex::CreateOrOpen(""), nullptr);
  EXPECT_EQ(platform::GetLastError(), platform::ERROR_INVALID_PARAMETER);
}

}  // namespace
