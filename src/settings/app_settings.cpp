#include "settings/app_settings.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <mutex>
#include <shared_mutex>

#include "diag/log.h"
#include "platform/paths.h"
#include "settings/ini_file.h"

namespace settings {

namespace {
std::shared_mutex g_settingsLock;
std::unique_ptr<CIniFile> g_settings;
// Whether the document may replace the file at exit: the file was missing
// or read to its end. Otherwise writing back would drop what the reader
// never reached.
bool g_writeBack = false;
// Why it may not, for the log once it runs.
std::string g_readProblem;
// The file was not read at all: a link or not a regular file.
bool g_refused = false;
// Read whole, but read-only: not written back.
bool g_readOnly = false;

}  // namespace

std::string SettingsPath() { return platform::ProgramDirectory() + kConfigFileName; }

void LoadSettings() {
  std::unique_lock<std::shared_mutex> g(g_settingsLock);
  if (!g_settings) g_settings = std::make_unique<CIniFile>();
  const std::string path = SettingsPath();
  g_settings->SetPath(path);
  g_readProblem.clear();
  g_refused = false;
  g_readOnly = false;
  struct stat st {};
  const bool exists = ::lstat(path.c_str(), &st) == 0;
  if (exists && S_ISLNK(st.st_mode)) {
    // Stations that share one file through links each rewrite a private
    // copy and hand out the same numbers: a shared sequence has a form of
    // its own.
    g_refused = true;
    g_writeBack = false;
    g_readProblem = path + ": is a symbolic link; refusing it (give each station its own config.ini, and share "
                           "serial numbers with \"SN Pool=<file>\")";
  } else if (exists && !S_ISREG(st.st_mode)) {
    // A FIFO or a device would block the read, or never end it.
    g_refused = true;
    g_writeBack = false;
    g_readProblem = path + ": not a regular file; refusing it";
  } else {
    g_settings->ReadIni();  // the result does not matter: absent keys read their defaults
    g_writeBack = !exists || g_settings->ReadComplete();
    if (!g_writeBack) {
      g_readProblem =
          g_settings->FailedLine() != 0
              ? path + ": Failing on char " + std::to_string(g_settings->FailedChar()) + " (line " +
                    std::to_string(g_settings->FailedLine()) +
                    "); keys after it take their defaults and the file is not written back"
              : path + ": cannot be read; every key takes its default and the file is not written back";
    } else if (exists && ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0 || ::access(path.c_str(), W_OK) != 0)) {
      // The operator's protection stands: the file is read, never made
      // writable behind the operator's back.
      g_writeBack = false;
      g_readOnly = true;
      g_readProblem = path + ": is read-only; it is read but not written back";
    }
  }
  if (!g_readProblem.empty()) std::fprintf(stderr, "tarnel: %s\n", g_readProblem.c_str());
}

bool SettingsRefused() {
  std::shared_lock<std::shared_mutex> g(g_settingsLock);
  return g_refused;
}

bool SettingsWriteBack(std::string* problem) {
  std::shared_lock<std::shared_mutex> g(g_settingsLock);
  if (problem != nullptr) *problem = g_readProblem;
  return g_settings != nullptr && g_writeBack;
}

bool SettingsReadWhole(std::string* problem) {
  std::shared_lock<std::shared_mutex> g(g_settingsLock);
  if (problem != nullptr) *problem = g_readProblem;
  return g_settings != nullptr && (g_writeBack || g_readOnly);
}

int SettingsKeyLine(const char* section, const char* key) {
  std::shared_lock<std::shared_mutex> g(g_settingsLock);
  return g_settings ? g_settings->KeyLine(section, key) : 0;
}

void TraceSettingsProblem() {
  std::shared_lock<std::shared_mutex> g(g_settingsLock);
  if (g_readProblem.empty()) return;
  diag::TraceScope trace("LoadSettings");
  diag::TraceLine(trace, "%s\n", g_readProblem.c_str());
}

void SaveSettings() {
  std::unique_lock<std::shared_mutex> g(g_settingsLock);
  if (!g_settings) return;
  if (g_writeBack) g_settings->WriteIni();
  g_settings.reset();
}

bool SettingsLoaded() {
  std::shared_lock<std::shared_mutex> g(g_settingsLock);
  return g_settings != nullptr;
}

int GetConfigInt(uint8_t def, const char* section, const char* key) { return GetSettingsInt(section, key, def); }

int GetSettingsInt(const char* section, const char* key, int def) {
  std::shared_lock<std::shared_mutex> g(g_settingsLock);
  return g_settings ? g_settings->GetInt(section, key, def) : def;
}

std::string GetSettingsString(const char* section, const char* key, const std::string& def) {
  std::shared_lock<std::shared_mutex> g(g_settingsLock);
  return g_settings ? g_settings->GetString(section, key, def) : def;
}

bool SetSettingsInt(const char* section, const char* key, int value) {
  std::unique_lock<std::shared_mutex> g(g_settingsLock);
  return g_settings && g_settings->SetInt(section, key, value);
}

bool SetSettingsString(const char* section, const char* key, const std::string& value) {
  std::unique_lock<std::shared_mutex> g(g_settingsLock);
  return g_settings && g_settings->SetString(section, key, value, true);
}

bool FlushSettings() {
  std::unique_lock<std::shared_mutex> g(g_settingsLock);
  // The guard of the exit holds here too: a file read only in part, or one
  // the operator made read-only, is never replaced.
  return g_settings && g_writeBack && g_settings->WriteIni();
}

}  // namespace settings
