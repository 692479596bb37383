// The image layer's view of the process it runs in: the process-wide values
// it reads and sets (storage kind, image size, command-line mode), the
// settings, the program directory, text conversion and the message box. Each
// function forwards to the one module that owns the value.
#pragma once

#include <cstdint>
#include <string>

#include "core/globals.h"

namespace image {

uint32_t GetStorageKind();
void SetStorageKind(uint32_t kind);
uint32_t GetImageSize();
void SetImageSize(uint32_t size);
bool IsCommandLineMode();

// Integer setting of "Tarnel Config", read each time.
int32_t ConfigInt(const char* key, int32_t defaultValue);

std::string ProgramDirectory();  // with trailing separator
// Wide text (UTF-8 here) to the ANSI code page, at most 259 bytes; and back.
std::string WideToAnsi(const std::string& wide);
std::string AnsiToWide(const std::string& ansi);

// The modal message "Config file corrupted".
void ShowConfigCorrupted();

// The main window's area-mode value, set from an area's part kind in window
// mode (0, 1 or 2); the window reads it.
int GetAreaMode();
void SetAreaMode(int mode);

}  // namespace image
