#include "settings/app_settings.h"

#include <sys/stat.h>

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
}  // namespace

std::string SettingsPath() { return platform::ProgramDirectory() + kConfigFileName; }

void LoadSettings() {
  std::unique_lock<std::shared_mutex> g(g_settingsLock);
  if (!g_settings) g_settings = std::make_unique<CIniFile>();
  const std::string path = SettingsPath();
  // Made writable now so that the write at exit succeeds.
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && (st.st_mode & S_IWUSR) == 0) ::chmod(path.c_str(), st.st_mode | S_IWUSR);
  g_settings->SetPath(path);
  const bool exists = ::lstat(path.c_str(), &st) == 0;
  g_settings->ReadIni();  // the result does not matter: absent keys read their defaults
  g_writeBack = !exists || g_settings->ReadComplete();
  g_readProblem.clear();
  if (!g_writeBack) {
    g_readProblem = g_settings->FailedLine() != 0
                        ? path + ": Failing on char " + std::to_string(g_settings->FailedChar()) + " (line " +
                              std::to_string(g_settings->FailedLine()) +
                              "); keys after it take their defaults and the file is not written back"
                        : path + ": cannot be read; every key takes its default and the file is not written back";
    std::fprintf(stderr, "tarnel: %s\n", g_readProblem.c_str());
  }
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
  return g_settings && g_settings->WriteIni();
}

}  // namespace settings
