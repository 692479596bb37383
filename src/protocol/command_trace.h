// The debugger-output traces of the command layer ("ReadMem SetCmd error ...",
// "SetCmd failed %d", lock outcomes). Every text goes to the debug output; an
// observer installed by a diagnostic tool or a test sees the same texts.
#pragma once

#include <functional>
#include <string>

namespace protocol {

void CommandTrace(const char* format, ...) __attribute__((format(printf, 1, 2)));

using CommandTraceObserver = std::function<void(const std::string& text)>;
// Installs the process-wide observer (an empty one removes it); returns the
// previous one.
CommandTraceObserver SetCommandTraceObserver(CommandTraceObserver observer);

}  // namespace protocol
