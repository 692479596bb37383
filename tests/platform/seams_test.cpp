// Events, message box, program directory and the single-instance lock.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <thread>

#include "platform/clock.h"
#include "platform/event.h"
#include "platform/message_box.h"
#include "platform/paths.h"
#include "platform/single_instance.h"
#include "platform/win32_error.h"

namespace {

TEST(Event, ManualResetStaysSignalledAutoResetReleasesOneWait) {
  auto clock = std::make_shared<platform::VirtualClock>(0);
  platform::ScopedClock scoped(clock);
  platform::Event manual(true);
  platform::Event automatic(false);
  EXPECT_FALSE(manual.Wait(0));
  EXPECT_FALSE(automatic.Wait(3000));  // times out on the virtual clock
  EXPECT_EQ(clock->NowMs(), 3000u);

  manual.Set();
  automatic.Set();
  EXPECT_TRUE(manual.Wait(0));
  EXPECT_TRUE(manual.Wait(0));
  EXPECT_TRUE(automatic.Wait(0));
  EXPECT_FALSE(automatic.Wait(0));
  manual.Reset();
  EXPECT_FALSE(manual.Wait(0));

  // A scheduled event on the clock signals during the wait.
  clock->Schedule(700, [&] { automatic.Set(); });
  EXPECT_TRUE(automatic.Wait(5000));
  EXPECT_EQ(clock->NowMs(), 3700u);
}

TEST(Event, SetFromAnotherThreadWakesAnUnboundedWait) {
  platform::Event done(true);
  std::thread t([&] { done.Set(); });
  EXPECT_TRUE(done.Wait(platform::kInfinite));
  t.join();
}

// The console box over pipes: what it prints and what it answers.
struct BoxCase {
  const char* name;
  uint32_t type;
  int interactive;
  const char* input;
  int answer;
};

TEST(ConsoleMessageBox, PrintsCaptionAndTextAndAnswersByTerminalOrDefault) {
  const BoxCase cases[] = {
      {"no terminal: default first", platform::MB_YESNO, 0, "n\n", platform::IDYES},
      {"no terminal: default second", platform::MB_YESNO | platform::MB_DEFBUTTON2, 0, "y\n", platform::IDNO},
      {"terminal: typed no", platform::MB_YESNO, 1, "n\n", platform::IDNO},
      {"terminal: typed with blanks", platform::MB_OKCANCEL, 1, "  cancel\n", platform::IDCANCEL},
      {"terminal: empty takes default", platform::MB_YESNO | platform::MB_DEFBUTTON2, 1, "\n", platform::IDNO},
      {"terminal: end of input takes default", platform::MB_RETRYCANCEL, 1, "", platform::IDRETRY},
      {"terminal: unknown key asks again", platform::MB_YESNOCANCEL | platform::MB_DEFBUTTON3, 1, "q\ny\n",
       platform::IDYES},
      {"terminal: abort", platform::MB_ABORTRETRYIGNORE, 1, "i\n", platform::IDIGNORE},
      {"ok box does not ask", platform::MB_OK | platform::MB_ICONERROR, 1, "", platform::IDOK},
      {"default past the buttons", platform::MB_YESNO | platform::MB_DEFBUTTON4, 0, "", platform::IDYES},
  };
  for (const BoxCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::FILE* in = tmpfile();
    std::FILE* err = tmpfile();
    std::fputs(c.input, in);
    std::rewind(in);
    platform::ConsoleMessageBox box(in, err, c.interactive);
    EXPECT_EQ(box.Show("Reboot the device to launch new FW?", "Tarnel", c.type), c.answer);
    std::rewind(err);
    char line[256] = {};
    ASSERT_NE(std::fgets(line, sizeof line, err), nullptr);
    EXPECT_STREQ(line, "Tarnel: Reboot the device to launch new FW?\n");
    std::fclose(in);
    std::fclose(err);
  }
}

TEST(MessageBoxSeam, ReplaceableProcessWideWithDefaultAnswers) {
  struct Scripted : platform::MessageBoxUi {
    int Show(const std::string& text, const std::string&, uint32_t type) override {
      seen = text;
      return platform::DefaultAnswer(type) == platform::IDYES ? platform::IDNO : platform::IDOK;
    }
    std::string seen;
  };
  auto scripted = std::make_shared<Scripted>();
  {
    platform::ScopedMessageBox scoped(scripted);
    EXPECT_EQ(platform::ShowMessageBox("question", "cap", platform::MB_YESNO), platform::IDNO);
    EXPECT_EQ(scripted->seen, "question");
  }
  EXPECT_NE(&platform::CurrentMessageBox(), scripted.get());
  EXPECT_EQ(platform::DefaultAnswer(platform::MB_OKCANCEL | platform::MB_DEFBUTTON2), platform::IDCANCEL);
}

TEST(Paths, ProgramDirectoryEndsInSeparatorAndCanBeMovedForTests) {
  std::string dir = platform::ProgramDirectory();
  ASSERT_FALSE(dir.empty());
  EXPECT_EQ(dir.back(), '/');
  EXPECT_TRUE(std::filesystem::exists(dir + "test_platform"));
  platform::SetProgramDirectory("/tmp/elsewhere");
  EXPECT_EQ(platform::ProgramDirectory(), "/tmp/elsewhere/");
  platform::SetProgramDirectory("");
  EXPECT_EQ(platform::ProgramDirectory(), dir);
  EXPECT_EQ(platform::CurrentDirectory(), std::filesystem::current_path().string());
}

class SingleInstance : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/tarnel-run-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    const char* old = std::getenv("XDG_RUNTIME_DIR");
    if (old) oldXdg_ = old;
    hadXdg_ = old != nullptr;
    setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
  }
  void TearDown() override {
    if (hadXdg_) {
      setenv("XDG_RUNTIME_DIR", oldXdg_.c_str(), 1);
    } else {
      unsetenv("XDG_RUNTIME_DIR");
    }
    std::filesystem::remove_all(dir_);
  }
  std::string dir_, oldXdg_;
  bool hadXdg_ = false;
};

TEST_F(SingleInstance, SecondProcessIsRefusedUntilTheFirstEnds) {
  const std::string name = "Tarnel_0284OTP0284_850";
  EXPECT_EQ(platform::SingleInstanceLock::LockPath(name), dir_ + "/" + name + ".lock");
  auto first = platform::SingleInstanceLock::Acquire(name);
  ASSERT_TRUE(first);
  struct stat st {};
  ASSERT_EQ(stat((dir_ + "/" + name + ".lock").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  auto tryInChild = [&] {
    pid_t pid = fork();
    if (pid == 0) {
      auto second = platform::SingleInstanceLock::Acquire(name);
      _exit(second ? 0 : (platform::GetLastError() == platform::ERROR_ALREADY_EXISTS ? 1 : 2));
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WEXITSTATUS(status);
  };
  EXPECT_EQ(tryInChild(), 1);
  first.reset();
  EXPECT_EQ(tryInChild(), 0);
}

TEST_F(SingleInstance, SymbolicLinkUnderTheNameIsNotFollowed) {
  const std::string target = dir_ + "/target";
  ASSERT_EQ(symlink(target.c_str(), (dir_ + "/Tarnel_x.lock").c_str()), 0);
  EXPECT_EQ(platform::SingleInstanceLock::Acquire("Tarnel_x"), nullptr);
  EXPECT_EQ(platform::GetLastError(), platform::ERROR_ACCESS_DENIED);
  EXPECT_FALSE(std::filesystem::exists(target));
}

}  // namespace
