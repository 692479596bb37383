#include "app/terminal_progress.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "core/status.h"

namespace app {
namespace {

std::string Drain(int fd) {
  std::string text;
  char buffer[256];
  ssize_t n;
  while ((n = ::read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
  return text;
}

TEST(TerminalProgress, OneLineRewrittenOnChangeAndErasedAtTheResult) {
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_NONBLOCK), 0);
  const std::string erasing = core::StatusText(41719);
  const std::string empty = core::StatusText(41720);
  {
    TerminalProgress p(fds[1]);
    p.Post(core::UM_STEP, 0, 0);  // a job's start names no phase: nothing shown
    p.Post(core::UM_STEP, 41719, 0);
    for (uintptr_t percent : {10, 10, 10, 55}) p.Post(core::UM_PROGRESS, percent, 0);
    p.Post(core::UM_PROGRESS, 250, 0);  // above 100 reads as done
    p.Post(core::UM_STEP, 41720, 0);    // a new phase starts without a percent
    p.Post(core::UM_PROGRESS, 7, 0);
    p.Post(core::UM_PASS, 41751, 0);
    EXPECT_EQ(Drain(fds[0]), "\r\x1b[K" + erasing + "\r\x1b[K" + erasing + " 10%" + "\r\x1b[K" + erasing + " 55%" +
                                 "\r\x1b[K" + erasing + " 100%" + "\r\x1b[K" + empty + "\r\x1b[K" + empty + " 7%" +
                                 "\r\x1b[K");
    // A progress report after the result shows again; the end erases it.
    p.Post(core::UM_PROGRESS, 3, 0);
    EXPECT_EQ(Drain(fds[0]), "\r\x1b[K3%");
  }
  EXPECT_EQ(Drain(fds[0]), "\r\x1b[K");
  ::close(fds[0]);
  ::close(fds[1]);
}

}  // namespace
}  // namespace app
