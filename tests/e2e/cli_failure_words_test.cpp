// What a failed command-line run says beside its code: standard output stays
// byte for byte what scripts read, and the run ends with one line on
// standard error (the same line in the log) that gives the code, its text,
// the concrete reason and what to do.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "image/rfw_builder.h"
#include "image/rfw_models.h"
#include "station.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

const char* kQm685Flash = "[Device0]\nModel=QM685\nStorage=FLASH\n";
constexpr size_t kFlashSize = 0x80000;

// The lines of standard error that report a failure.
std::vector<std::string> FailureLines(const std::string& err) {
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < err.size()) {
    const size_t end = err.find('\n', at);
    const std::string line = err.substr(at, end == std::string::npos ? std::string::npos : end - at);
    if (line.rfind("tarnel: error ", 0) == 0) lines.push_back(line);
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return lines;
}

TEST(FailureWords, StandardOutputStaysAndStandardErrorSaysWhyAndWhatToDo) {
  struct Case {
    const char* name;
    const char* bench;              // device sections
    std::vector<std::string> args;  // after the program path
    bool fileSizeLimit;             // the dump meets a full file system
    std::string console;            // standard output before the prompt
    int status;
    // Pieces of the failure line in order; "{prog}" and "{work}" stand for
    // the program and working folders.
    std::vector<std::string> says;
  };
  const Case cases[] = {
      {"missing image", kQm685Flash, {"-f", "-write", "missing.rfw"}, false,
       "Load File Data Fail!\nGet IC Info Fail\nError code:1530\r\n", 1530 & 0xFF,
       {"tarnel: error 1530 \"Load File Data Fail!\": ", "no image at {prog}/missing.rfw (No such file or directory)",
        ": put the image in the station folder or give its full path"}},
      {"image for another model", kQm685Flash, {"-f", "-write", "qm840.rfw"}, false,
       "Begin to Write fw!\r\nWrite fw fail!\r\nError code:1715\r\n", 1715 & 0xFF,
       {"tarnel: error 1715 \"Firmware is not for the device!\": ", "the chip is a QM685, the image is for QM840",
        ": use the image built for this chip"}},
      {"corrupt image", kQm685Flash, {"-f", "-write", "corrupt.rfw"}, false,
       "Begin to Write fw!\r\nWrite fw fail!\r\nError code:1531\r\n", 1531 & 0xFF,
       {"tarnel: error 1531 \"Parse FW File Fail!\": ", "{prog}/corrupt.rfw holds no configuration area",
        ": copy the image again from its source"}},
      {"no device", "", {"-f", "-write", "fw.rfw"}, false, "Get IC Info Fail\nError code:1511\r\n", 1511 & 0xFF,
       {"tarnel: error 1511 \"Detect Device Fail!\": no device answered: check the plug, the VID/PID list and the "
        "udev rule"}},
      {"dump on a full file system", kQm685Flash, {"-f", "-dumpspi", "spi.bin"}, true,
       "Begin to Dump SPI!\r\nDump SPI fail!\r\nError code:2101\r\n", 2101 & 0xFF,
       {"tarnel: error 2101 \"Job failed without a status code!\": ",
        "cannot write the dump {work}/spi.bin (File too large)", ": free disk space or correct the folder's permissions"}},
  };
  for (const Case& c : cases) {
    Station st;
    st.Bench(c.bench);
    st.WriteImage("fw.rfw", ModelImage("QM685"));
    st.WriteImage("qm840.rfw", ModelImage("QM840"));
    // An image cut short inside its configuration area.
    std::vector<uint8_t> cut = ModelImage("QM685");
    cut.resize(200);
    st.WriteImage("corrupt.rfw", cut);

    ToolRun run = st.MakeRun(c.args);
    if (c.fileSizeLimit) {
      // A file-size limit of 32 KiB stands in for the full disk: the 64 KiB
      // dump's write fails with an errno of its own, as it does on a full
      // file system. The chip's flash is there beforehand, so that the bench
      // need not write it at the start.
      fs::create_directories(st.state());
      WriteBytes(st.state() / "Device0.flash.bin", std::string(kFlashSize, '\xFF'));
      run.args.insert(run.args.begin(), {"-c", "trap '' XFSZ; ulimit -f 32; exec \"$0\" \"$@\"", run.program});
      run.program = "/bin/bash";
    }
    const ToolResult r = e2e::Run(run, st.NewCaptureDir());

    EXPECT_EQ(r.out, "\n" + c.console + st.Prompt()) << c.name;
    EXPECT_EQ(r.status, c.status) << c.name << r.err;
    const std::vector<std::string> lines = FailureLines(r.err);
    ASSERT_EQ(lines.size(), 1u) << c.name << "\n" << r.err;
    // The failure is the last thing the run says.
    EXPECT_EQ(r.err.substr(r.err.size() - lines[0].size() - 1), lines[0] + "\n") << c.name;
    size_t at = 0;
    for (std::string piece : c.says) {
      for (const auto& [key, dir] : {std::pair<std::string, fs::path>{"{prog}", st.prog()}, {"{work}", st.work()}}) {
        const size_t k = piece.find(key);
        if (k != std::string::npos) piece.replace(k, key.size(), fs::canonical(dir).string());
      }
      const size_t found = lines[0].find(piece, at);
      EXPECT_NE(found, std::string::npos) << c.name << ": \"" << piece << "\" in\n" << lines[0];
      if (found != std::string::npos) at = found + piece.size();
    }
    EXPECT_NE(LogText(st).find(lines[0]), std::string::npos) << c.name;
  }
}

}  // namespace
}  // namespace e2e
