// The Win32 error numbers and HRESULT values the system speaks, and the
// thread-local last-error value that failing operations leave behind.
#pragma once

#include <cstdint>

namespace platform {

inline constexpr uint32_t ERROR_SUCCESS = 0;
inline constexpr uint32_t ERROR_FILE_NOT_FOUND = 2;
inline constexpr uint32_t ERROR_PATH_NOT_FOUND = 3;
inline constexpr uint32_t ERROR_ACCESS_DENIED = 5;
inline constexpr uint32_t ERROR_INVALID_HANDLE = 6;
inline constexpr uint32_t ERROR_NOT_ENOUGH_MEMORY = 8;
inline constexpr uint32_t ERROR_INVALID_DATA = 13;
inline constexpr uint32_t ERROR_NOT_READY = 21;
inline constexpr uint32_t ERROR_GEN_FAILURE = 31;
inline constexpr uint32_t ERROR_SHARING_VIOLATION = 32;
inline constexpr uint32_t ERROR_NOT_SUPPORTED = 50;
inline constexpr uint32_t ERROR_INVALID_PARAMETER = 87;
inline constexpr uint32_t ERROR_INSUFFICIENT_BUFFER = 122;
inline constexpr uint32_t ERROR_ALREADY_EXISTS = 183;
inline constexpr uint32_t ERROR_NOT_OWNER = 288;
inline constexpr uint32_t ERROR_NO_MORE_ITEMS = 259;
inline constexpr uint32_t ERROR_NOT_ALL_ASSIGNED = 1300;
inline constexpr uint32_t ERROR_DEVICE_NOT_CONNECTED = 1167;
inline constexpr uint32_t ERROR_TIMEOUT = 1460;
inline constexpr uint32_t ERROR_NO_SYSTEM_RESOURCES = 1450;
inline constexpr uint32_t ERROR_SERVICE_ALREADY_RUNNING = 1056;
inline constexpr uint32_t ERROR_SERVICE_DOES_NOT_EXIST = 1060;
inline constexpr uint32_t ERROR_SERVICE_NOT_ACTIVE = 1062;
inline constexpr uint32_t ERROR_SERVICE_MARKED_FOR_DELETE = 1072;
inline constexpr uint32_t ERROR_SERVICE_EXISTS = 1073;

inline constexpr uint32_t S_OK = 0;
inline constexpr uint32_t E_NOTIMPL = 0x80004001u;
inline constexpr uint32_t E_FAIL = 0x80004005u;
inline constexpr uint32_t E_INVALIDARG = 0x80070057u;              // HRESULT of ERROR_INVALID_PARAMETER
inline constexpr uint32_t HRESULT_DEVICE_NOT_CONNECTED = 0x8007048Fu;  // HRESULT of 1167

// The command layer's mapping of a Win32 error e into its result: e <= 0
// (as a signed value) stays e, otherwise 0x80070000 | (e & 0xFFFF).
inline int32_t HResultFromWin32(uint32_t e) {
  int32_t s = static_cast<int32_t>(e);
  if (s <= 0) return s;
  return static_cast<int32_t>(0x80070000u | (e & 0xFFFFu));
}

// The thread's last-error value (GetLastError / SetLastError).
uint32_t GetLastError();
void SetLastError(uint32_t error);

}  // namespace platform
