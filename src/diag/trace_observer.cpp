#include "diag/trace_observer.h"

#include <mutex>
#include <utility>

#include "diag/log.h"

namespace diag {

namespace {

struct ObserverSlot {
  std::mutex mutex;
  TraceObserver observer;
};

ObserverSlot& Slot() {
  static ObserverSlot slot;
  return slot;
}

}  // namespace

TraceObserver SetTraceObserver(TraceObserver observer) {
  ObserverSlot& slot = Slot();
  std::lock_guard<std::mutex> lock(slot.mutex);
  std::swap(slot.observer, observer);
  return observer;
}

void ObservedTrace(const std::string& text) {
  DebugTrace("%s", text.c_str());
  ObserverSlot& slot = Slot();
  std::lock_guard<std::mutex> lock(slot.mutex);
  if (slot.observer) slot.observer(text);
}

}  // namespace diag
