/*
 * Holds the window's stop flag under its own mutex, and a global source pointer under another
 * mutex. StopRequested copies the pointer and then queries it outside that lock.
 */
#include "core/thread_flag.h"

namespace core {

namespace {
std::mutex g_sourceMutex;
std::shared_ptr<CThreadFlag> g_source;
}  // namespace

bool CThreadFlag::IsCancelRequested() {
  std::lock_guard<std::mutex> g(jobMutex);
  // Only the value 1 means stop.
  return cancelRequested == 1;
}

void CThreadFlag::SetCancelRequested(int value) {
  std::lock_guard<std::mutex> g(jobMutex);
  cancelRequested = value;
}

std::shared_ptr<CThreadFlag> SetStopRequestSource(std::shared_ptr<CThreadFlag> flag) {
  std::lock_guard<std::mutex> g(g_sourceMutex);
  std::shared_ptr<CThreadFlag> previous = std::move(g_source);
  g_source = std::move(flag);
  return previous;
}

bool StopRequested() {
  std::shared_ptr<CThreadFlag> source;
  {
    std::lock_guard<std::mutex> g(g_sourceMutex);
    source = g_source;
  }
  // With no source registered, as in command-line mode, this is false.
  return source && source->IsCancelRequested();
}

}  // namespace core
