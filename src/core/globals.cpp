/*
 * Holds the process-wide settings as atomics behind plain getter and setter pairs, so any thread
 * can read or write one value without a lock. Each value is separate: nothing orders a write to
 * one relative to a write to another. ResetGlobals writes back the same starting values the
 * declarations use.
 */
#include "core/globals.h"

#include <atomic>

namespace core {

namespace {
std::atomic<bool> g_commandLineMode{false};
std::atomic<int32_t> g_storageKind{static_cast<int32_t>(StorageKind::FLASH)};
std::atomic<uint32_t> g_imageSize{kImageSizeInitial};
std::atomic<uint32_t> g_resetFlags{kResetFlagsInitial};
std::atomic<int32_t> g_iniType{0};
std::atomic<int32_t> g_libType{0};
std::atomic<int32_t> g_customizeCode{0};
}  // namespace

bool CommandLineMode() { return g_commandLineMode; }
void SetCommandLineMode(bool on) { g_commandLineMode = on; }
StorageKind GetStorageKind() { return static_cast<StorageKind>(g_storageKind.load()); }
void SetStorageKind(StorageKind kind) { g_storageKind = static_cast<int32_t>(kind); }
uint32_t ImageSize() { return g_imageSize; }
void SetImageSize(uint32_t size) { g_imageSize = size; }
uint32_t ResetFlags() { return g_resetFlags; }
void SetResetFlags(uint32_t flags) { g_resetFlags = flags; }
int32_t IniType() { return g_iniType; }
void SetIniType(int32_t value) { g_iniType = value; }
int32_t LibType() { return g_libType; }
void SetLibType(int32_t value) { g_libType = value; }
int32_t CustomizeCode() { return g_customizeCode; }
void SetCustomizeCode(int32_t value) { g_customizeCode = value; }

// These values must match the initializers above; a value changed in only one place would make a
// reset state differ from the start-up state.
void ResetGlobals() {
  g_commandLineMode = false;
  g_storageKind = static_cast<int32_t>(StorageKind::FLASH);
  g_imageSize = kImageSizeInitial;
  g_resetFlags = kResetFlagsInitial;
  g_iniType = 0;
  g_libType = 0;
  g_customizeCode = 0;
}

}  // namespace core
