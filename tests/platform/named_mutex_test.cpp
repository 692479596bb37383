#include "platform/named_mutex.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/clock.h"
#include "platform/paths.h"
#include "support/private_runtime.h"
#include "platform/win32_error.h"

namespace {

using platform::NamedMutex;
using platform::WaitResult;

// A name of its own per test and process, removed afterwards.
class NamedMutexTest : public ::testing::Test {
 protected:
  testsupport::PrivateRuntimeDirectory runtime_;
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

// A creator killed part-way leaves the object file without a finished
// mutex: with the size not yet set, or sized but not initialised. The next
// opener takes the set-up lock the dead creator held, builds the mutex and
// says so; it neither waits nor fails.
TEST_F(NamedMutexTest, AnObjectLeftHalfCreatedByAKilledCreatorIsRebuilt) {
  for (bool sized : {false, true}) {
    SCOPED_TRACE(sized ? "killed after sizing the object" : "killed before sizing it");
    NamedMutex::Remove(name_);
    const std::string path = NamedMutex::ObjectName(name_);
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t creator = fork();
    ASSERT_GE(creator, 0);
    if (creator == 0) {
      // The creator's first steps: the file made exclusively, the set-up lock.
      int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
      if (fd < 0 || flock(fd, LOCK_EX) != 0) _exit(1);
      if (sized && ftruncate(fd, 4096) != 0) _exit(1);
      (void)!write(ready[1], "x", 1);
      for (;;) pause();
    }
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    close(ready[0]);
    close(ready[1]);
    ASSERT_EQ(kill(creator, SIGKILL), 0);
    ASSERT_EQ(waitpid(creator, nullptr, 0), creator);

    const auto start = std::chrono::steady_clock::now();
    platform::NamedMutexOpenReport report;
    auto m = NamedMutex::CreateOrOpen(name_, &report);
    ASSERT_TRUE(m) << report.problem;
    EXPECT_TRUE(report.rebuilt);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
    EXPECT_EQ(m->Wait(0), WaitResult::Obtained);
    EXPECT_TRUE(m->Release());
    // Finished now: the next opener just opens it.
    platform::NamedMutexOpenReport again;
    EXPECT_TRUE(NamedMutex::CreateOrOpen(name_, &again));
    EXPECT_FALSE(again.rebuilt);
  }
}

// The set-up lock is free once the mutex is built, also while its builder
// keeps the mutex mapped: an opener that has to take the lock (here the
// ready word was cleared behind the builder's back) is not held up by a
// process that merely holds the mutex.
TEST_F(NamedMutexTest, TheSetUpLockIsFreeWhileTheBuilderHoldsTheMutex) {
  auto builder = NamedMutex::CreateOrOpen(name_);
  ASSERT_TRUE(builder);
  int fd = open(NamedMutex::ObjectName(name_).c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  const uint32_t zero = 0;
  ASSERT_EQ(pwrite(fd, &zero, sizeof zero, 0), static_cast<ssize_t>(sizeof zero));
  close(fd);
  pid_t opener = fork();
  ASSERT_GE(opener, 0);
  if (opener == 0) {
    alarm(10);  // a lock held for ever ends the child by its signal
    platform::NamedMutexOpenReport report;
    auto m = NamedMutex::CreateOrOpen(name_, &report);
    _exit(m && report.rebuilt ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(opener, &status, 0), opener);
  ASSERT_TRUE(WIFEXITED(status)) << "the opener waited on the builder's set-up lock";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// Under our name only our own regular file is used: an object another user
// created there, or something that is not a file, is refused by name.
TEST_F(NamedMutexTest, AnObjectThatIsNotOursIsRefusedWithItsName) {
  const std::string path = NamedMutex::ObjectName(name_);
  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  platform::NamedMutexOpenReport report;
  EXPECT_EQ(NamedMutex::CreateOrOpen(name_, &report), nullptr);
  EXPECT_EQ(platform::GetLastError(), platform::ERROR_ACCESS_DENIED);
  EXPECT_NE(report.problem.find(path), std::string::npos) << report.problem;
  NamedMutex::Remove(name_);

  if (geteuid() == 0) {  // only the superuser can give a file away
    ASSERT_TRUE(NamedMutex::CreateOrOpen(name_));
    ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
    platform::NamedMutexOpenReport foreign;
    EXPECT_EQ(NamedMutex::CreateOrOpen(name_, &foreign), nullptr);
    EXPECT_EQ(platform::GetLastError(), platform::ERROR_ACCESS_DENIED);
    EXPECT_NE(foreign.problem.find(path + ": created by another user (uid 65534)"), std::string::npos)
        << foreign.problem;
  }
}

TEST_F(NamedMutexTest, TheObjectLivesInTheRuntimeDirectory) {
  EXPECT_EQ(NamedMutex::ObjectName(name_), runtime_.Path() + "/" + name_ + ".mutex");
  ASSERT_TRUE(NamedMutex::CreateOrOpen(name_));
  struct stat st {};
  ASSERT_EQ(stat(NamedMutex::ObjectName(name_).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(NamedMutex, EmptyNameFails) {
  EXPECT_EQ(NamedMutex::CreateOrOpen(""), nullptr);
  EXPECT_EQ(platform::GetLastError(), platform::ERROR_INVALID_PARAMETER);
}

}  // namespace
