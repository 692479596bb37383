// System-wide named mutex: one robust, recursive, process-shared pthread
// mutex per name, in a small file of the runtime directory mapped shared by
// every process that opens the name.
#include "platform/named_mutex.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <thread>

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif

#include "platform/clock.h"
#include "platform/file_lock.h"
#include "platform/paths.h"
#include "platform/win32_error.h"

namespace platform {

namespace {

// Written last by the builder; an opener uses the mutex only once it reads it.
constexpr uint32_t kReadyMagic = 0x544D5458u;  // "TMTX"

struct SharedMutex {
  std::atomic<uint32_t> ready;
  pthread_mutex_t mutex;
};
static_assert(std::atomic<uint32_t>::is_always_lock_free, "the ready word is shared between processes");

// Longest real-time slice of one blocking attempt inside a bounded wait.
constexpr uint32_t kSliceMs = 10;
// Real time a bounded wait on a virtual clock keeps trying before its bound
// passes at once.
constexpr auto kVirtualClockGrace = std::chrono::milliseconds(1000);

// One blocking attempt until `deadline` on the monotonic clock. ThreadSanitizer
// does not know pthread_mutex_clocklock, so a ThreadSanitizer build is told
// of the lock taken here; otherwise the release that follows reads to it as
// the release of a mutex nobody holds.
int ClockLock(pthread_mutex_t* mutex, const timespec& deadline) {
#if defined(__SANITIZE_THREAD__)
  __tsan_mutex_pre_lock(mutex, __tsan_mutex_try_lock);
  const int r = pthread_mutex_clocklock(mutex, CLOCK_MONOTONIC, &deadline);
  const bool taken = r == 0 || r == EOWNERDEAD;
  __tsan_mutex_post_lock(mutex, __tsan_mutex_try_lock | (taken ? 0 : __tsan_mutex_try_lock_failed), 0);
  return r;
#else
  return pthread_mutex_clocklock(mutex, CLOCK_MONOTONIC, &deadline);
#endif
}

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
    r = FromLockResult(ClockLock(&shared_->mutex, deadline));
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

std::string NamedMutex::ObjectName(const std::string& name) { return NamedObjectPath(name, ".mutex"); }

bool NamedMutex::Remove(const std::string& name) { return unlink(ObjectName(name).c_str()) == 0; }

std::unique_ptr<NamedMutex> NamedMutex::CreateOrOpen(const std::string& name, NamedMutexOpenReport* report) {
  if (name.empty()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const std::string path = ObjectName(name);
  std::string problem;
  auto fail = [&](uint32_t error, const std::string& why) -> std::unique_ptr<NamedMutex> {
    if (report) report->problem = why;
    SetLastError(error);
    return nullptr;
  };
  // Whether this call made the file; an opener of an existing file that has
  // to build the mutex found one whose creator died half-way.
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  const bool created = fd >= 0;
  if (!created) {
    if (errno != EEXIST) return fail(Win32FromErrno(errno), path + ": " + std::strerror(errno));
    fd = OpenOwnObjectFile(path, &problem);
    if (fd < 0) return fail(GetLastError(), problem);
  }

  // A finished object needs no lock. Otherwise the set-up lock on the file
  // decides who builds it: the creator holds it while it builds, and a
  // creator that dies releases it with its descriptors, so whoever takes it
  // next and finds the object unfinished builds it (again).
  struct stat st {};
  void* mem = MAP_FAILED;
  if (fstat(fd, &st) == 0 && static_cast<size_t>(st.st_size) >= sizeof(SharedMutex)) {
    mem = mmap(nullptr, sizeof(SharedMutex), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  }
  bool built = false;
  if (mem == MAP_FAILED || static_cast<SharedMutex*>(mem)->ready.load(std::memory_order_acquire) != kReadyMagic) {
    int r;
    do {
      r = flock(fd, LOCK_EX);
    } while (r != 0 && errno == EINTR);
    if (r != 0 || fstat(fd, &st) != 0 ||
        (static_cast<size_t>(st.st_size) < sizeof(SharedMutex) && ftruncate(fd, sizeof(SharedMutex)) != 0)) {
      const int e = errno;
      if (mem != MAP_FAILED) munmap(mem, sizeof(SharedMutex));
      close(fd);
      return fail(Win32FromErrno(e), path + ": " + std::strerror(e));
    }
    if (mem == MAP_FAILED) mem = mmap(nullptr, sizeof(SharedMutex), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (mem != MAP_FAILED && static_cast<SharedMutex*>(mem)->ready.load(std::memory_order_acquire) != kReadyMagic) {
      if (!InitShared(static_cast<SharedMutex*>(mem))) {
        munmap(mem, sizeof(SharedMutex));
        close(fd);
        return fail(ERROR_GEN_FAILURE, path + ": the mutex cannot be initialised");
      }
      built = true;
    }
  }
  const int mapErr = errno;
  // Released by hand: the mapping keeps the open file alive after close(),
  // and with it a lock that would otherwise stay until the unmap.
  flock(fd, LOCK_UN);
  close(fd);
  if (mem == MAP_FAILED) return fail(Win32FromErrno(mapErr), path + ": " + std::strerror(mapErr));
  if (report) report->rebuilt = built && !created;
  SetLastError(created ? ERROR_SUCCESS : ERROR_ALREADY_EXISTS);
  return std::make_unique<PosixNamedMutex>(name, static_cast<SharedMutex*>(mem));
}

}  // namespace platform
