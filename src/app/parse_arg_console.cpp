// Console output and result files of the command-line front end.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "app/parse_arg.h"
#include "app/result_files.h"
#include "core/status.h"
#include "flows/programmer.h"
#include "image/image_record.h"
#include "platform/clock.h"
#include "platform/message_box.h"
#include "platform/text.h"

namespace app {

void CParseArg::AttachParentConsole() {
  // The process inherits the caller's terminal as its standard streams, so
  // there is nothing to attach to; the flag alone switches the output on.
  consoleFlag = 1;
}

void CParseArg::ConsolePrint(const std::string& text) {
  if (consoleFlag <= 0) return;
  // One print carries at most 259 characters. The terminal speaks UTF-8, so
  // the text is not narrowed to the ANSI code page here.
  const std::string cut = platform::CutChars(text, platform::kMaxConvertChars);
  std::fwrite(cut.data(), 1, cut.size(), stdout);
  std::fflush(stdout);
}

void CParseArg::ConsolePrompt() { ConsolePrint(programDirectory + ">"); }

void CParseArg::OpenResultTxt() {
  const std::string path = JoinPath(programDirectory, kResultTxtName);
  if (resultTxt.Create(path)) return;
  // A read-only file left behind (by another user, say) is removed when the
  // folder allows it and made anew, never written through.
  struct stat st {};
  if ((errno == EACCES || errno == EPERM) && ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
      ::unlink(path.c_str()) == 0 && resultTxt.Create(path)) {
    return;
  }
  // Whatever an older run left there must not be read as this run's result:
  // the run fails for it, and its failure line gives this reason.
  resultProblem = std::strerror(errno);
}

bool CParseArg::OpenBurnResult() {
  // The running record lies in the current directory, by its name alone;
  // several runs (stations sharing a working folder) append to it.
  const bool opened = burnResult.OpenAppend(kBurnResultName);
  if (!opened) {
    burnProblem = std::strerror(errno);
    platform::ShowMessageBox(kCantOpenBurnResult, "tarnel", platform::MB_OK);
  }
  return opened;
}

bool CParseArg::AppendBurnResult(bool pass) {
  if (!burnResult.IsOpen()) return false;
  // The serial number the job wrote or verified (empty without one).
  flows::CDevFlow* prog = flows::CurrentProgrammer();
  const std::string serial = prog != nullptr ? prog->m_image.record().serialNumber : std::string();
  const bool ok = burnResult.AppendLocked(
      std::string(kBurnResultHeader1) + kBurnResultHeader2,
      FormatBurnRecord(platform::CurrentClock().Now(), serial, pass, core::LastErrorCode()), burnProblem);
  burnResult.Close();
  return ok;
}

}  // namespace app
