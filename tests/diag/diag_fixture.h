// A scratch program directory, a virtual clock and a private debug-output
// channel for one diagnostics test.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "diag/debug_capture.h"
#include "diag/log.h"
#include "platform/clock.h"
#include "platform/debug_output.h"
#include "platform/paths.h"

class DiagTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/tarnel-diag-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    platform::SetProgramDirectory(dir_);
    platform::SetDbwinNamespace("diagtest" + std::to_string(getpid()));
    // A writer waits for the monitor far beyond any scheduling delay: one
    // that waits it out was forgotten, not delayed by a loaded machine.
    platform::SetDbwinWriterWait(120000);
  }
  void TearDown() override {
    diag::StopDebugCapture();
    diag::LogClose();
    platform::SetProgramDirectory("");
    platform::SetDbwinNamespace("");
    platform::SetDbwinWriterWait(0);
    std::filesystem::remove_all(dir_);
  }

  static std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
  }
  static std::string Utf16(const std::string& ascii) {
    std::string out;
    for (char c : ascii) {
      out += c;
      out += '\0';
    }
    return out;
  }

  std::string dir_;
  std::shared_ptr<platform::VirtualClock> clock_ =
      std::make_shared<platform::VirtualClock>(950, platform::LocalTime{2024, 3, 3, 10, 5, 7, 0});
  platform::ScopedClock scoped_{clock_};
};
