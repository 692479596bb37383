// The tool's settings: config.ini in the program directory, held in memory
// as one process-wide CIniFile from start-up to exit and read key by key
// whenever a flow needs a value. All keys lie in the section
// "Tarnel Config". A reader-writer lock keeps the one write made while the
// tool runs (PortNo) safe against readers on other threads.
#pragma once

#include <cstdint>
#include <string>

namespace settings {

inline constexpr const char* kConfigSection = "Tarnel Config";
inline constexpr const char* kConfigFileName = "config.ini";

// Key names (defaults in brackets; read with the integer rules of CIniFile).
inline constexpr const char* kIniType = "Ini Type";                     // 0
inline constexpr const char* kLibType = "Lib Type";                     // 0
inline constexpr const char* kDebugLog = "Debug Log";                   // 0
inline constexpr const char* kLockPort = "LockPort";                    // 0
inline constexpr const char* kPortNo = "PortNo";                        // 0
// The whole port location of the station's socket ("1-2.1"), learned with
// LockPort like PortNo; empty by default.
inline constexpr const char* kPortPath = "PortPath";                    // empty text
inline constexpr const char* kAutoRun = "AutoRun";                      // 0
inline constexpr const char* kAutoRunDelay = "AutoRunDelay";            // 0
inline constexpr const char* kCheckVidPidIni = "CheckVIDPID_INI";       // 0
inline constexpr const char* kCheckVidPidBin = "CheckVIDPID_BIN";       // 0
inline constexpr const char* kResetToCache = "ResetToCache";            // 1
inline constexpr const char* kNormalReset = "Normal Reset";             // 1
inline constexpr const char* kDisableRebootCheck = "Disable Reboot Check";  // 0
inline constexpr const char* kLoopTest = "Loop Test";                   // 0
inline constexpr const char* kLoopTestReboot = "Loop Test Reboot";      // 0
inline constexpr const char* kEraseSpiTag = "Erase SPI Tag";            // 0
inline constexpr const char* kOtpSn = "OTP SN";                         // 1
inline constexpr const char* kEraseTimeOut = "EraseTimeOut";            // 150000
inline constexpr const char* kEraseCommandTime = "EraseCommandTime";    // 0
inline constexpr const char* kSnFunction = "SN Function";               // 0
inline constexpr const char* kSaveSn = "SaveSN";                        // 0
inline constexpr const char* kSnAddress = "SN Address";                 // 0
inline constexpr const char* kBcdType = "BCDType";                      // 0
inline constexpr const char* kSaveResultToFile = "SaveResultToFile";    // 0
inline constexpr const char* kLogType = "LogType";                      // 0
inline constexpr const char* kWaitTime = "Wait Time";                   // 5000
inline constexpr const char* kRtd3 = "RTD3";                            // 0
inline constexpr const char* kOtpPassword = "OTP Password";             // empty text
inline constexpr const char* kCustomizeUi = "Customize UI";             // 0
// Vendor ID that marks the maker's own extension unit on audio functions.
inline constexpr const char* kMakerVid = "Maker VID";                   // 0xFFFF
inline constexpr int kMakerVidDefault = 0xFFFF;

// Full path of the settings file: program directory + "config.ini".
std::string SettingsPath();

// Start-up: creates the document and reads config.ini. A missing or
// unreadable file leaves every key at its default. A file that exists but
// was not read to its end (a line stopped the reader, or a read failed), or
// that is read-only, is said so on standard error and is kept as it is:
// neither the exit nor FlushSettings replaces it. A symbolic link or a name
// that is not a regular file is not read at all (SettingsRefused).
void LoadSettings();
// True when config.ini was refused unread (a link, a FIFO, a device).
bool SettingsRefused();
// True when the document may replace config.ini; otherwise `problem`, when
// given, receives why not (naming the file and the line).
bool SettingsWriteBack(std::string* problem = nullptr);
// True when every key of config.ini was read (a read-only file included);
// otherwise `problem`, when given, says why not.
bool SettingsReadWhole(std::string* problem = nullptr);
// Line of the key's value in config.ini (1-based); 0 when absent or set.
int SettingsKeyLine(const char* section, const char* key);
// Writes the load's problem, if there was one, to the log (which starts
// after the settings are loaded).
void TraceSettingsProblem();
// Exit: writes the document back (comments gathered at the top of their
// sections) unless the load read the file only in part, and destroys it. A
// failed write is not reported; it leaves the old file.
void SaveSettings();
// True between LoadSettings and SaveSettings.
bool SettingsLoaded();

// GetInt on the settings document with a default of one byte (0 to 255).
int GetConfigInt(uint8_t def, const char* section, const char* key);
// GetInt on the settings document with any default (EraseTimeOut,
// Wait Time, ...). Without a document every reader returns its default.
int GetSettingsInt(const char* section, const char* key, int def);
std::string GetSettingsString(const char* section, const char* key, const std::string& def);
// SetInt on the settings document under the writer lock (PortNo). False
// without a document.
bool SetSettingsInt(const char* section, const char* key, int value);
// SetString on the settings document under the writer lock (the serial
// generator's next value). False without a document.
bool SetSettingsString(const char* section, const char* key, const std::string& value);
// Writes the document to config.ini now (replacing the file in one step), for
// a value that must survive a crash or a pulled plug. False when the write
// failed or the file may not be written back (see SettingsWriteBack); the
// document stays loaded.
bool FlushSettings();

}  // namespace settings
