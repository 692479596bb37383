// Console output and result files of the command-line front end.
#include <sys/stat.h>

#include <cstdio>

#include "app/parse_arg.h"
#include "app/result_files.h"
#include "core/status.h"
#include "flows/programmer.h"
#include "image/image_record.h"
#include "platform/clock.h"
#include "platform/message_box.h"
#include "platform/text.h"

namespace app {

namespace {


bool IsRegularFile(const char* name) {
  struct stat st {};
  return ::stat(name, &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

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

void CParseArg::OpenResultTxt() { resultTxt.Create(JoinPath(programDirectory, kResultTxtName)); }

bool CParseArg::OpenBurnResult() {
  // The running record lies in the current directory, by its name alone.
  bool opened;
  if (IsRegularFile(kBurnResultName)) {
    opened = burnResult.OpenAppendExisting(kBurnResultName);
  } else {
    opened = burnResult.Create(kBurnResultName);
    if (opened) {
      burnResult.WriteString(kBurnResultHeader1);
      burnResult.WriteString(kBurnResultHeader2);
    }
  }
  if (!opened) platform::ShowMessageBox(kCantOpenBurnResult, "tarnel", platform::MB_OK);
  return opened;
}

void CParseArg::AppendBurnResult(bool pass) {
  if (!burnResult.IsOpen()) return;
  // The serial number the job wrote or verified (empty without one).
  flows::CDevFlow* prog = flows::CurrentProgrammer();
  const std::string serial = prog != nullptr ? prog->m_image.record().serialNumber : std::string();
  burnResult.WriteString(FormatBurnRecord(platform::CurrentClock().Now(), serial, pass, core::LastErrorCode()));
  burnResult.Close();
}

}  // namespace app
