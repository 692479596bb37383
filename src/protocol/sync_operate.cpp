#include "protocol/sync_operate.h"

#include "protocol/command_block.h"
#include "protocol/command_trace.h"

namespace protocol {

CSyncOperate::CSyncOperate(platform::NamedMutex* mutex, const char* qualifiedName)
    : mutex_(mutex), result_(mutex ? mutex->Wait(kCommandLockTimeoutMs) : platform::WaitResult::Failed) {
  switch (result_) {
    case platform::WaitResult::Obtained:
      status_ = 0;
      owned_ = true;
      break;
    case platform::WaitResult::Abandoned:
      // The holder died mid-command, most likely on another device: the wait
      // has already made the mutex consistent again and this command owns
      // it, so it goes on rather than failing a job for someone else's death.
      CommandTrace("%s : WAIT_ABANDONED\n", qualifiedName);
      status_ = 0;
      owned_ = true;
      break;
    case platform::WaitResult::Timeout:
      CommandTrace("%s wait time out\n", qualifiedName);
      break;
    case platform::WaitResult::Failed:
      CommandTrace("%s WAIT_FAILED\n", qualifiedName);
      break;
  }
}

CSyncOperate::~CSyncOperate() {
  if (owned_) mutex_->Release();
}

}  // namespace protocol
