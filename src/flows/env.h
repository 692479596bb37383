// The programmer's view of the process it runs in: status reports to the
// window, the process-wide values (command-line mode, storage kind, image
// size, reset flags), the settings, the IC catalogue of the attached chip,
// the program directory and the message box. Each function forwards to the
// one module that owns the value; flows reach them only through here.
#pragma once

#include <cstdint>
#include <string>

#include "core/globals.h"
#include "core/report.h"

namespace flows {

// Window messages (posted through the status report).
inline constexpr uint32_t kUmProgress = core::UM_PROGRESS;
inline constexpr uint32_t kUmFail = core::UM_FAIL;
inline constexpr uint32_t kUmPass = core::UM_PASS;
inline constexpr uint32_t kUmStep = core::UM_STEP;
inline constexpr uint32_t kUmDeviceInfo = core::UM_DEVICE_INFO;
inline constexpr uint32_t kUmDeviceOpened = core::UM_DEVICE_OPENED;

// The one reporting operation: posts to the window (none in command-line
// mode) and keeps the last error code.
void Post(uint32_t message, uint32_t wParam, uint32_t lParam = 0);
inline void PostStep(uint32_t code) { Post(kUmStep, code); }
inline void PostProgress(uint32_t percent) { Post(kUmProgress, percent); }
inline void PostFail(uint32_t code) { Post(kUmFail, code); }
inline void PostPass(uint32_t code) { Post(kUmPass, code); }
// Records a code as the last error without posting (verify mismatch, "Not Support!").
void SetLastErrorCode(int32_t code);
int32_t GetLastErrorCode();

// The window's stop request (never in command-line mode).
bool StopRequested();

bool IsCommandLineMode();
uint32_t GetStorageKind();
uint32_t GetImageSize();
void SetImageSize(uint32_t size);
uint32_t GetResetFlags();
void SetResetFlags(uint32_t flags);
// Process-wide bus type of the loaded catalogue (0 = USB).
uint32_t GetBusType();

// Settings of the section "Tarnel Config", read each time.
int32_t ConfigInt(const char* key, int32_t defaultValue);
void WriteConfigInt(const char* key, int32_t value);

// The catalogue entry of the attached chip.
uint8_t CatalogueChipInfo();
uint32_t CatalogueTagAddress();
// An integer of the entry's "Vendor Info M1" section (ConfigAddress,
// CodeSize, FlashSize, ...); 0 when the entry does not give it.
uint32_t CatalogueVendorInt(const char* key);
// Loads the first catalogue entry whose register pair matches (id1, id2),
// reads its basics; false when none does.
bool LoadCatalogueForChip(uint8_t id1, uint8_t id2);

// Text for the calling console; printed in command-line mode only.
void ConsolePrint(const std::string& text);

std::string ProgramDirectory();  // with trailing separator
std::string CurrentDirectory();  // with trailing separator

// Message box answers and styles the flows use.
inline constexpr int kIdYes = 6;
inline constexpr int kIdNo = 7;
int AskYesNoWarning(const std::string& caption, const std::string& text);
void ShowError(const std::string& caption, const std::string& text);
void ShowMessage(const std::string& text);

}  // namespace flows
