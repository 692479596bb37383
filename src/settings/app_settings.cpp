#include "settings/app_settings.h"

#include <sys/stat.h>

#include <memory>
#include <mutex>
#include <shared_mutex>

#include "platform/paths.h"
#include "settings/ini_file.h"

namespace settings {

namespace {
std::shared_mutex g_settingsLock;
std::unique_ptr<CIniFile> g_settings;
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
  g_settings->ReadIni();  // the result does not matter: absent keys read their defaults
}

void SaveSettings() {
  std::unique_lock<std::shared_mutex> g(g_settingsLock);
  if (!g_settings) return;
  g_settings->WriteIni();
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
