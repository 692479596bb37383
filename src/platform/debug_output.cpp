#include "platform/debug_output.h"

#include <fcntl.h>
#include <semaphore.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <mutex>

#include "platform/text.h"

namespace platform {

namespace {

constexpr const char* kBufferName = "DBWIN_BUFFER";
constexpr const char* kBufferReadyName = "DBWIN_BUFFER_READY";
constexpr const char* kDataReadyName = "DBWIN_DATA_READY";
// How long a writer waits for a live monitor to hand it the buffer. Real
// time: it bounds a hand-over between processes, not a duration of the tool.
// A monitor that ends wakes every writer still waiting (see ~Impl), so the
// bound is reached only when a monitor's process died.
constexpr long kWriterWaitMs = 500;
std::atomic<long> g_writerWaitMs{kWriterWaitMs};

std::mutex g_nsMutex;
std::string g_namespace;

std::atomic<uint64_t> g_writersWaiting{0};
std::atomic<uint64_t> g_writerTimeouts{0};

// An auto-reset event over a semaphore: posting an event that is already
// signalled leaves it signalled once. While a monitor lives each semaphore
// has one poster (the monitor for BUFFER_READY, the writer holding the
// buffer for DATA_READY), so reading the count first is race-free; after it
// has gone, writers pass BUFFER_READY on among themselves, where a second
// count only lets one more of them leave.
void SetEventSemaphore(sem_t* sem) {
  int value = 0;
  if (sem_getvalue(sem, &value) == 0 && value > 0) return;
  sem_post(sem);
}

bool OwnedPrivately(int fd) {
  struct stat st {};
  return fstat(fd, &st) == 0 && st.st_uid == geteuid() && (st.st_mode & 077) == 0;
}

// A live monitor holds an exclusive lock on its buffer; without one the
// objects are leftovers (or the monitor has ended) and nobody would read.
bool MonitorHoldsBuffer(int fd) {
  if (flock(fd, LOCK_SH | LOCK_NB) == 0) {
    flock(fd, LOCK_UN);
    return false;
  }
  return errno == EWOULDBLOCK;
}

// One message through the buffer; false when no monitor took it.
bool SendOne(std::string_view text) {
  int fd = shm_open(DbwinObjectName(kBufferName).c_str(), O_RDWR | O_CLOEXEC, 0);
  if (fd < 0) return false;
  if (!OwnedPrivately(fd) || !MonitorHoldsBuffer(fd)) {
    close(fd);
    return false;
  }
  sem_t* bufferReady = sem_open(DbwinObjectName(kBufferReadyName).c_str(), 0);
  sem_t* dataReady = sem_open(DbwinObjectName(kDataReadyName).c_str(), 0);
  bool sent = false;
  if (bufferReady != SEM_FAILED && dataReady != SEM_FAILED) {
    timespec deadline{};
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    const long waitMs = g_writerWaitMs.load();
    deadline.tv_sec += waitMs / 1000;
    deadline.tv_nsec += (waitMs % 1000) * 1000000L;
    deadline.tv_sec += deadline.tv_nsec / 1000000000L;
    deadline.tv_nsec %= 1000000000L;
    int r;
    ++g_writersWaiting;
    while ((r = sem_clockwait(bufferReady, CLOCK_MONOTONIC, &deadline)) != 0 && errno == EINTR) {
    }
    --g_writersWaiting;
    if (r != 0) ++g_writerTimeouts;
    if (r == 0 && !MonitorHoldsBuffer(fd)) {
      // The monitor ended after this writer found it: the hand-over came
      // from the monitor's last act or from a writer before this one. Pass
      // it on to the next writer still waiting and leave.
      SetEventSemaphore(bufferReady);
    } else if (r == 0) {
      void* mem = mmap(nullptr, kDbwinBufferSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
      if (mem != MAP_FAILED) {
        auto* bytes = static_cast<char*>(mem);
        uint32_t pid = static_cast<uint32_t>(getpid());
        std::memcpy(bytes, &pid, sizeof(pid));
        std::memcpy(bytes + sizeof(pid), text.data(), text.size());
        bytes[sizeof(pid) + text.size()] = '\0';
        munmap(mem, kDbwinBufferSize);
        sent = true;
      }
      SetEventSemaphore(dataReady);
    }
  }
  if (bufferReady != SEM_FAILED) sem_close(bufferReady);
  if (dataReady != SEM_FAILED) sem_close(dataReady);
  close(fd);
  return sent;
}

}  // namespace

std::string DbwinObjectName(const char* base) {
  std::lock_guard<std::mutex> g(g_nsMutex);
  return "/" + std::string(base) + "." + std::to_string(geteuid()) + g_namespace;
}

void SetDbwinNamespace(const std::string& suffix) {
  std::lock_guard<std::mutex> g(g_nsMutex);
  g_namespace = suffix.empty() ? std::string() : "." + suffix;
}

void OutputDebugStringA(std::string_view ansi) {
  // The text ends at its first NUL, as a C string would.
  ansi = ansi.substr(0, ansi.find('\0'));
  do {
    std::string_view piece = ansi.substr(0, kDbwinMaxText);
    if (!SendOne(piece)) return;
    ansi.remove_prefix(piece.size());
  } while (!ansi.empty());
}

void OutputDebugStringW(std::string_view wide) { OutputDebugStringA(WideToAnsi(wide)); }

DbwinWriterCounts DbwinWriterCountsNow() { return {g_writersWaiting.load(), g_writerTimeouts.load()}; }

void SetDbwinWriterWait(long ms) { g_writerWaitMs = ms > 0 ? ms : kWriterWaitMs; }

// ------------------------------------------------------------------ monitor

struct DbwinMonitor::Impl {
  int fd = -1;
  void* view = MAP_FAILED;
  sem_t* bufferReady = SEM_FAILED;
  sem_t* dataReady = SEM_FAILED;
  std::string bufferName, bufferReadyName, dataReadyName;

  ~Impl() {
    if (view != MAP_FAILED) munmap(view, kDbwinBufferSize);
    if (fd >= 0) {
      shm_unlink(bufferName.c_str());
      close(fd);  // drops the lock: writers see no monitor from here on
    }
    if (bufferReady != SEM_FAILED) {
      sem_unlink(bufferReadyName.c_str());
      // Writers that found this monitor may be waiting for the buffer. The
      // first to wake sees the lock gone and wakes the next, so none waits
      // for its time-out.
      if (fd >= 0) SetEventSemaphore(bufferReady);
      sem_close(bufferReady);
    }
    if (dataReady != SEM_FAILED) {
      sem_unlink(dataReadyName.c_str());
      sem_close(dataReady);
    }
  }
};

DbwinMonitor::DbwinMonitor(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
DbwinMonitor::~DbwinMonitor() = default;

std::unique_ptr<DbwinMonitor> DbwinMonitor::Create(Step* failed) {
  auto impl = std::make_unique<Impl>();
  impl->bufferName = DbwinObjectName(kBufferName);
  impl->bufferReadyName = DbwinObjectName(kBufferReadyName);
  impl->dataReadyName = DbwinObjectName(kDataReadyName);
  Step dummy;
  if (!failed) failed = &dummy;

  // A buffer whose lock nobody holds was left by a monitor that died.
  int old = shm_open(impl->bufferName.c_str(), O_RDWR | O_CLOEXEC, 0);
  if (old >= 0) {
    bool live = flock(old, LOCK_EX | LOCK_NB) != 0;
    close(old);
    if (live) {
      *failed = Step::BufferMapping;
      return nullptr;
    }
  }
  shm_unlink(impl->bufferName.c_str());
  sem_unlink(impl->bufferReadyName.c_str());
  sem_unlink(impl->dataReadyName.c_str());

  // Created exclusively with owner-only access: an object someone else put
  // under the name makes the creation fail rather than be trusted.
  impl->bufferReady = sem_open(impl->bufferReadyName.c_str(), O_CREAT | O_EXCL, 0600, 0);
  if (impl->bufferReady == SEM_FAILED) {
    *failed = Step::BufferReadyEvent;
    return nullptr;
  }
  impl->dataReady = sem_open(impl->dataReadyName.c_str(), O_CREAT | O_EXCL, 0600, 0);
  if (impl->dataReady == SEM_FAILED) {
    *failed = Step::DataReadyEvent;
    return nullptr;
  }
  impl->fd = shm_open(impl->bufferName.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (impl->fd < 0) {
    *failed = Step::BufferMapping;
    return nullptr;
  }
  // The buffer is ours alone (created exclusively above), so a lock someone
  // else holds on it can only be a writer's brief look for a live monitor:
  // wait it out rather than fail for it.
  int locked;
  while ((locked = flock(impl->fd, LOCK_EX)) != 0 && errno == EINTR) {
  }
  if (ftruncate(impl->fd, kDbwinBufferSize) != 0 || locked != 0) {
    *failed = Step::BufferMapping;
    return nullptr;
  }
  impl->view = mmap(nullptr, kDbwinBufferSize, PROT_READ, MAP_SHARED, impl->fd, 0);
  if (impl->view == MAP_FAILED) {
    *failed = Step::MapView;
    return nullptr;
  }
  return std::unique_ptr<DbwinMonitor>(new DbwinMonitor(std::move(impl)));
}

void DbwinMonitor::SignalBufferReady() { SetEventSemaphore(impl_->bufferReady); }

bool DbwinMonitor::WaitDataReady() {
  for (;;) {
    if (sem_wait(impl_->dataReady) == 0) return true;
    if (errno != EINTR) return false;
  }
}

uint32_t DbwinMonitor::WriterProcessId() const {
  uint32_t pid = 0;
  std::memcpy(&pid, impl_->view, sizeof(pid));
  return pid;
}

std::string_view DbwinMonitor::Text() const {
  const char* text = static_cast<const char*>(impl_->view) + sizeof(uint32_t);
  return std::string_view(text, strnlen(text, kDbwinMaxText));
}

}  // namespace platform
