// The command lock: one scoped object per command around the system-wide
// command mutex. Waits up to 10000 ms; status 0 when obtained, 1 otherwise
// (abandoned by a previous owner, time-out, wait failure), each non-obtained
// outcome traced with the command's qualified name. An abandoned mutex is
// owned and released at scope exit like an obtained one.
#pragma once

#include <cstdint>

#include "platform/named_mutex.h"

namespace protocol {

class CSyncOperate {
 public:
  CSyncOperate(platform::NamedMutex* mutex, const char* qualifiedName);
  ~CSyncOperate();
  CSyncOperate(const CSyncOperate&) = delete;
  CSyncOperate& operator=(const CSyncOperate&) = delete;

  int32_t Status() const { return status_; }
  platform::WaitResult Result() const { return result_; }

 private:
  platform::NamedMutex* mutex_;
  platform::WaitResult result_;
  int32_t status_ = 1;
  bool owned_ = false;
};

}  // namespace protocol
