// Events, message box, program directory and the single-instance lock.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <thread>

#include "platform/atomic_file.h"
#include "platform/clock.h"
#include "platform/event.h"
#include "platform/message_box.h"
#include "platform/paths.h"
#include "platform/single_instance.h"
#include "platform/win32_error.h"

namespace {

// VirtualClock, installed through ScopedClock, drives the timed waits. The 3000 ms wait on an
// unsignalled event moves NowMs from 0 to 3000. Later a wait that a scheduled Set ends early stops
// the clock at 3000 + 700 = 3700, not at 3000 + 5000.
TEST(Event, ManualResetStaysSignalledAutoResetReleasesOneWait) {
  auto clock = std::make_shared<platform::VirtualClock>(0);
  platform::ScopedClock scoped(clock);
  // The constructor flag picks the reset mode. True keeps the event signalled across any number of
  // waits until Reset; false lets one successful Wait consume the signal.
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
  // The Wait just before took the auto-reset signal, so nothing is left for this one.
  EXPECT_FALSE(automatic.Wait(0));
  manual.Reset();
  EXPECT_FALSE(manual.Wait(0));

  // A scheduled event on the clock signals during the wait.
  clock->Schedule(700, [&] { automatic.Set(); });
  EXPECT_TRUE(automatic.Wait(5000));
  EXPECT_EQ(clock->NowMs(), 3700u);
}

// There is no virtual clock here, so kInfinite blocks for real. The event is manual-reset, so the
// wait succeeds whether the thread's Set lands before or after Wait starts.
TEST(Event, SetFromAnotherThreadWakesAnUnboundedWait) {
  platform::Event done(true);
  std::thread t([&] { done.Set(); });
  EXPECT_TRUE(done.Wait(platform::kInfinite));
  // A joinable std::thread must be joined before it is destroyed, or std::terminate runs.
  t.join();
}

// The console box over pipes: what it prints and what it answers.
struct BoxCase {
  const char* name;
  uint32_t type;
  // Nonzero makes the box read answers from the input stream; zero makes it ignore the input and
  // return the default button.
  int interactive;
  // Text placed in the input stream before Show; an empty string means immediate end of input.
  const char* input;
  int answer;
};

// Without a terminal the default button wins whatever is typed, so MB_DEFBUTTON2 on Yes/No gives
// IDNO. With a terminal, leading blanks are skipped, an empty line or end of input takes the
// default, and an unknown answer is asked again so the second line decides. An MB_OK box gives
// IDOK. A default number past the buttons, DEFBUTTON4 on two buttons, falls back to the first
// button.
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
    // Temporary files give the box real FILE streams: the input is written beforehand and the
    // output is read back afterwards.
    std::FILE* in = tmpfile();
    std::FILE* err = tmpfile();
    std::fputs(c.input, in);
    // Without the rewind the box would start reading at the end of what was just written and see
    // end of input.
    std::rewind(in);
    platform::ConsoleMessageBox box(in, err, c.interactive);
    EXPECT_EQ(box.Show("Reboot the device to launch new FW?", "Tarnel", c.type), c.answer);
    std::rewind(err);
    char line[256] = {};
    // Only the first output line is checked: caption, colon, space, text and newline. Any prompt
    // written after it is not compared.
    ASSERT_NE(std::fgets(line, sizeof line, err), nullptr);
    EXPECT_STREQ(line, "Tarnel: Reboot the device to launch new FW?\n");
    std::fclose(in);
    std::fclose(err);
  }
}

// Scripted answers IDNO whenever the default for the type is IDYES, as for plain MB_YESNO. An IDNO
// result therefore shows that ShowMessageBox went through the box installed by ScopedMessageBox
// rather than returning a default answer.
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
  // Leaving the scope must put another box back as the process-wide one.
  EXPECT_NE(&platform::CurrentMessageBox(), scripted.get());
  // DefaultAnswer follows the MB_DEFBUTTONn flag: the second button of OK/Cancel is Cancel.
  EXPECT_EQ(platform::DefaultAnswer(platform::MB_OKCANCEL | platform::MB_DEFBUTTON2), platform::IDCANCEL);
}

// ProgramDirectory ends in '/' and, unless set, is a folder holding a file named test_platform.
// SetProgramDirectory adds the missing separator, so '/tmp/elsewhere' reads back as
// '/tmp/elsewhere/'. An empty string returns to the detected folder.
TEST(Paths, ProgramDirectoryEndsInSeparatorAndCanBeMovedForTests) {
  std::string dir = platform::ProgramDirectory();
  ASSERT_FALSE(dir.empty());
  EXPECT_EQ(dir.back(), '/');
  EXPECT_TRUE(std::filesystem::exists(dir + "test_platform"));
  platform::SetProgramDirectory("/tmp/elsewhere");
  EXPECT_EQ(platform::ProgramDirectory(), "/tmp/elsewhere/");
  // The setting is process-wide, so it is cleared before the test ends; later tests would
  // otherwise see /tmp/elsewhere.
  platform::SetProgramDirectory("");
  EXPECT_EQ(platform::ProgramDirectory(), dir);
  EXPECT_EQ(platform::CurrentDirectory(), std::filesystem::current_path().string());
}

// Each test runs with XDG_RUNTIME_DIR pointed at a fresh folder from mkdtemp. TearDown puts the
// variable back as it was, either the old value or unset, and deletes the folder with everything
// the test left in it.
class SingleInstance : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/tarnel-run-XXXXXX";
    // mkdtemp rewrites the XXXXXX in place, so the template has to be a writable array, not a
    // string literal.
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    const char* old = std::getenv("XDG_RUNTIME_DIR");
    if (old) oldXdg_ = old;
    // Kept apart from oldXdg_ so that an unset variable is unset again afterwards rather than set
    // to an empty string.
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

// The lock is per program directory: a second start from the same folder
// (also reached through a link) is refused while the first runs; a tool in
// another folder runs beside it.
TEST_F(SingleInstance, OneRunningToolPerProgramDirectory) {
  const std::string name = "Tarnel_0284OTP0284_850";
  const std::string stationA = dir_ + "/stationA", stationB = dir_ + "/stationB", link = dir_ + "/linkA";
  std::filesystem::create_directories(stationA);
  std::filesystem::create_directories(stationB);
  // The link reaches stationA under another name, to show that the lock follows the real folder
  // and not the spelling of its path.
  ASSERT_EQ(symlink(stationA.c_str(), link.c_str()), 0);

  platform::SetProgramDirectory(stationA);
  const std::string lockA = platform::SingleInstanceLock::LockPath(name);
  // In the station folder itself, whatever the runtime folder says.
  EXPECT_EQ(lockA, std::filesystem::canonical(stationA).string() + "/." + name + ".lock");
  // The lock stays held as long as first owns it; first.reset() below gives it up.
  auto first = platform::SingleInstanceLock::Acquire(name);
  ASSERT_TRUE(first);
  struct stat st {};
  ASSERT_EQ(stat(lockA.c_str(), &st), 0);
  // Only the owner may read or write the lock file.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // Each attempt runs in a forked child so it competes for the lock as another start of the
  // program would. The exit status carries the outcome: 0 acquired, 1 refused with
  // ERROR_ALREADY_EXISTS, 2 failed otherwise. _exit skips the child's atexit handlers and stdio
  // flushing.
  auto tryInChild = [&](const std::string& programDir) {
    pid_t pid = fork();
    if (pid == 0) {
      platform::SetProgramDirectory(programDir);
      auto second = platform::SingleInstanceLock::Acquire(name);
      _exit(second ? 0 : (platform::GetLastError() == platform::ERROR_ALREADY_EXISTS ? 1 : 2));
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WEXITSTATUS(status);
  };
  EXPECT_EQ(tryInChild(stationA), 1);
  // The link resolves to stationA, so it hits the same lock file and is refused too.
  EXPECT_EQ(tryInChild(link), 1);
  EXPECT_EQ(tryInChild(stationB), 0);
  first.reset();
  EXPECT_EQ(tryInChild(stationA), 0);
  platform::SetProgramDirectory("");
}

TEST_F(SingleInstance, SymbolicLinkUnderTheNameIsNotFollowed) {
  const std::string target = dir_ + "/target";
  platform::SetProgramDirectory(dir_);
  // A symbolic link sits where the lock file would go, pointing at a path that does not exist yet.
  ASSERT_EQ(symlink(target.c_str(), platform::SingleInstanceLock::LockPath("Tarnel_x").c_str()), 0);
  std::string problem;
  EXPECT_EQ(platform::SingleInstanceLock::Acquire("Tarnel_x", &problem), nullptr);
  EXPECT_EQ(platform::GetLastError(), platform::ERROR_ACCESS_DENIED);
  EXPECT_NE(problem.find(platform::SingleInstanceLock::LockPath("Tarnel_x")), std::string::npos) << problem;
  // Acquire must not have created the file at the link's target.
  EXPECT_FALSE(std::filesystem::exists(target));
  platform::SetProgramDirectory("");
}

// Whole-file replacement: the new bytes or the old file, the old file's mode,
// no temporary file left, and a link under the name replaced, not followed.
TEST_F(SingleInstance, ReplaceFileKeepsTheModeAndLeavesNoTemporaryFile) {
  const std::string path = dir_ + "/config.ini";
  {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_TRUE(f);
    std::fputs("old", f);
    std::fclose(f);
  }
  // A mode other than the usual default, so that keeping it is visible after the replacement.
  ASSERT_EQ(chmod(path.c_str(), 0640), 0);
  std::string error;
  ASSERT_TRUE(platform::ReplaceFile(path, "new bytes", &error)) << error;
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  // Nine bytes, the length of "new bytes", so the new content fully replaced the old.
  EXPECT_EQ(st.st_size, 9);
  size_t entries = 0;
  // Every entry other than the target counts, so a leftover temporary file would show up here.
  for (const auto& e : std::filesystem::directory_iterator(dir_)) entries += e.path() == path ? 0 : 1;
  EXPECT_EQ(entries, 0u) << "a temporary file was left beside the target";

  // A new file gets 0666 less the umask.
  const mode_t old = umask(027);
  // Under umask 027 a new file gets 0666 & ~027 = 0640. The umask is process-wide, so it is
  // restored right after the call.
  ASSERT_TRUE(platform::ReplaceFile(dir_ + "/fresh", "x"));
  umask(old);
  ASSERT_EQ(stat((dir_ + "/fresh").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);

  const std::string target = dir_ + "/elsewhere";
  ASSERT_EQ(symlink(target.c_str(), (dir_ + "/linked").c_str()), 0);
  // The link itself is replaced by a regular file; the file it pointed at is never created.
  ASSERT_TRUE(platform::ReplaceFile(dir_ + "/linked", "x"));
  EXPECT_FALSE(std::filesystem::exists(target));
  EXPECT_FALSE(std::filesystem::is_symlink(dir_ + "/linked"));

  // A missing parent folder makes the replacement fail, and the error text names the full target
  // path.
  EXPECT_FALSE(platform::ReplaceFile(dir_ + "/no/such/folder/file", "x", &error));
  EXPECT_NE(error.find(dir_ + "/no/such/folder/file"), std::string::npos) << error;
}

}  // namespace
