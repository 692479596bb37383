// System-wide named mutex on POSIX shared memory: one robust, recursive,
// process-shared pthread mutex per name.
#include "platform/named_mutex.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <thread>

#include "platform/clock.h"
#include "platform/win32_error.h"

namespace platform {

namespace {

// Written last by the creator; an opener uses the mutex only once it reads it.
constexpr uint32_t kReadyMagic = 0x544D5458u;  // "TMTX"

struct SharedMutex {
  std::atomic<uint32_t> ready;
  pthread_mutex_t mutex;
};
static_assert(std::atomic<uint32_t>::is_always_lock_free, "the ready word is shared between processes");

// Real time an opener allows a creator to finish initialising the object.
constexpr auto kInitGrace = std::chrono::seconds(2);
// Longest real-time slice of one blocking attempt inside a bounded wait.
constexpr uint32_t kSliceMs = 10;
// Real time a bounded wait on a virtual clock keeps trying before its bound
// passes at once.
constexpr auto kVirtualClockGrace = std::chrono::milliseconds(1000);

uint32_t Win32FromErrno(int e) {
  switch (e) {
    case EACCES:
    case EPERM:
      return ERROR_ACCESS_DENIED;
    case ENOMEM:
      return ERROR_NOT_ENOUGH_MEMORY;
    case ENOENT:
      return ERROR_FILE_NOT_FOUND;
    case EINVAL:
    case ENAMETOOLONG:
      return ERROR_INVALID_PARAMETER;
    default:
      return ERROR_GEN_FAILURE;
  }
}

class PosixNamedMutex final : public NamedMutex {
 public:
  PosixNamedMutex(std::string name, SharedMutex* shared) : name_(std::move(name)), shared_(shared) {}
  ~PosixNamedMutex() override { munmap(shared_, sizeof(SharedMutex)); }

  WaitResult Wait(uint32_t timeoutMs) override;
  bool Release() override;
  const std::string& Name() const override { return name_; }

 private:
  // Maps a pthread lock result; "busy" and "timed out" both read Timeout.
  WaitResult FromLockResult(int r);

  std::string name_;
  SharedMutex* shared_;
};

WaitResult PosixNamedMutex::FromLockResult(int r) {
  switch (r) {
    case 0:
      return WaitResult::Obtained;
    case EOWNERDEAD:
      // The previous owner died holding it: this thread owns it now, and the
      // mutex is usable again for everyone after it is marked consistent.
      pthread_mutex_consistent(&shared_->mutex);
      return WaitResult::Abandoned;
    case EBUSY:
    case ETIMEDOUT:
      return WaitResult::Timeout;
    default:
      SetLastError(r == ENOTRECOVERABLE ? ERROR_INVALID_HANDLE : Win32FromErrno(r));
      return WaitResult::Failed;
  }
}

WaitResult PosixNamedMutex::Wait(uint32_t timeoutMs) {
  if (timeoutMs == kInfinite) return FromLockResult(pthread_mutex_lock(&shared_->mutex));

  Clock& clock = CurrentClock();
  const uint64_t start = clock.NowMs();
  const auto realStart = std::chrono::steady_clock::now();
  for (;;) {
    WaitResult r = FromLockResult(pthread_mutex_trylock(&shared_->mutex));
    if (r != WaitResult::Timeout) return r;
    uint64_t elapsed = clock.NowMs() - start;
    if (elapsed >= timeoutMs) return WaitResult::Timeout;
    uint64_t remaining = timeoutMs - elapsed;

    // Block for a short real-time slice so that an owner releasing in the
    // meantime hands over at once.
    uint32_t slice = static_cast<uint32_t>(std::min<uint64_t>(remaining, kSliceMs));
    timespec deadline{};
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_nsec += static_cast<long>(slice) * 1000000L;
    deadline.tv_sec += deadline.tv_nsec / 1000000000L;
    deadline.tv_nsec %= 1000000000L;
    const uint64_t before = clock.NowMs();
    r = FromLockResult(pthread_mutex_clocklock(&shared_->mutex, CLOCK_MONOTONIC, &deadline));
    if (r != WaitResult::Timeout) return r;
    // A clock that did not move during the slice is virtual. Another process
    // may still hold the mutex for a moment (each command holds it briefly),
    // so the wait goes on in real time for a grace period; after that the
    // rest of the bound passes on the clock at once, and a time-out costs
    // no more wall time than the grace.
    if (clock.NowMs() == before && std::chrono::steady_clock::now() - realStart >= kVirtualClockGrace) {
      clock.Sleep(static_cast<uint32_t>(remaining));
    }
  }
}

bool PosixNamedMutex::Release() {
  int r = pthread_mutex_unlock(&shared_->mutex);
  if (r != 0) {
    SetLastError(r == EPERM ? ERROR_NOT_OWNER : Win32FromErrno(r));
    return false;
  }
  return true;
}

bool InitShared(SharedMutex* s) {
  pthread_mutexattr_t attr;
  if (pthread_mutexattr_init(&attr) != 0) return false;
  bool ok = pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED) == 0 &&
            pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST) == 0 &&
            pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE) == 0 &&
            pthread_mutex_init(&s->mutex, &attr) == 0;
  pthread_mutexattr_destroy(&attr);
  if (ok) s->ready.store(kReadyMagic, std::memory_order_release);
  return ok;
}

}  // namespace

const char* WaitResultName(WaitResult r) {
  switch (r) {
    case WaitResult::Obtained:
      return "WAIT_OBJECT_0";
    case WaitResult::Abandoned:
      return "WAIT_ABANDONED";
    case WaitResult::Timeout:
      return "WAIT_TIMEOUT";
    case WaitResult::Failed:
      return "WAIT_FAILED";
  }
  return "WAIT_FAILED";
}

std::string NamedMutex::ObjectName(const std::string& name) {
  // Like a mutex of the user's session: every process of this user shares the
  // name, other users have their own. A '/' may not appear inside the name.
  std::string object = "/" + name;
  for (size_t i = 1; i < object.size(); ++i) {
    if (object[i] == '/') object[i] = '_';
  }
  return object + "." + std::to_string(geteuid());
}

bool NamedMutex::Remove(const std::string& name) { return shm_unlink(ObjectName(name).c_str()) == 0; }

std::unique_ptr<NamedMutex> NamedMutex::CreateOrOpen(const std::string& name) {
  if (name.empty()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const std::string object = ObjectName(name);
  bool created = true;
  int fd = shm_open(object.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0 && errno == EEXIST) {
    created = false;
    fd = shm_open(object.c_str(), O_RDWR | O_CLOEXEC, 0);
  }
  if (fd < 0) {
    SetLastError(Win32FromErrno(errno));
    return nullptr;
  }

  struct stat st {};
  if (fstat(fd, &st) != 0 || st.st_uid != geteuid()) {
    close(fd);
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  if (created && ftruncate(fd, sizeof(SharedMutex)) != 0) {
    SetLastError(Win32FromErrno(errno));
    close(fd);
    shm_unlink(object.c_str());
    return nullptr;
  }
  if (!created) {
    // The creator sizes the object right after creating it.
    auto until = std::chrono::steady_clock::now() + kInitGrace;
    while (fstat(fd, &st) == 0 && static_cast<size_t>(st.st_size) < sizeof(SharedMutex) &&
           std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (static_cast<size_t>(st.st_size) < sizeof(SharedMutex)) {
      close(fd);
      SetLastError(ERROR_INVALID_HANDLE);
      return nullptr;
    }
  }
  void* mem = mmap(nullptr, sizeof(SharedMutex), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  int mapErr = errno;
  close(fd);
  if (mem == MAP_FAILED) {
    SetLastError(Win32FromErrno(mapErr));
    return nullptr;
  }
  auto* shared = static_cast<SharedMutex*>(mem);
  if (created) {
    if (!InitShared(shared)) {
      munmap(mem, sizeof(SharedMutex));
      shm_unlink(object.c_str());
      SetLastError(ERROR_GEN_FAILURE);
      return nullptr;
    }
  } else {
    // Real time, not the process clock: this waits for another process's
    // few instructions of set-up, which no virtual time can stand for.
    auto until = std::chrono::steady_clock::now() + kInitGrace;
    while (shared->ready.load(std::memory_order_acquire) != kReadyMagic) {
      if (std::chrono::steady_clock::now() >= until) {
        munmap(mem, sizeof(SharedMutex));
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  SetLastError(created ? ERROR_SUCCESS : ERROR_ALREADY_EXISTS);
  return std::make_unique<PosixNamedMutex>(name, shared);
}

}  // namespace platform
