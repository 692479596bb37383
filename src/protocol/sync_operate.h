// The command lock: one scoped object per command around the system-wide
// command mutex. Waits up to 10000 ms; status 0 when obtained, also when it
// was abandoned by a previous owner that died (taken over, marked
// consistent, and released at scope exit like an obtained one); 1 on a
// time-out or a wait failure. Each outcome but a plain obtain is traced with
// the command's qualified name.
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
