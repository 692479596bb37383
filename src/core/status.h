// The status codes of the system (40000-based) with their texts, and
// LastErrorCode, the process-wide last status code that every posted report
// updates and that becomes the exit code.
#pragma once

#include <cstdint>

namespace core {

enum class StatusKind { Failure, Phase, Success };

struct StatusEntry {
  int32_t code;
  const char* text;
};

// Offset between a status code and the number the command line prints and
// the process exits with.
inline constexpr int32_t kStatusBase = 40000;

// The text of a status code; nullptr when the code has none.
const char* StatusText(int32_t code);
// Phase: 41718-41724 and 41733-41735; success: 41751-41756, 41851-41854,
// 41906, 41910-41913, 41929-41931; any other code of the table: failure.
StatusKind StatusKindOf(int32_t code);
// The whole table in code order (for tests and the window's text lookup).
const StatusEntry* StatusTable(int* count);

// LastErrorCode: 0 for none.
int32_t LastErrorCode();
void SetLastErrorCode(int32_t code);
// The exit code of a run: LastErrorCode - 40000, or 0 when it is 0.
int32_t ExitCodeFromLastError(int32_t code);

}  // namespace core
