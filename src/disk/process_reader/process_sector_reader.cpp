#include "disk/process_reader/process_sector_reader.h"

#include "disk/helper_process.h"
#include "disk/image/image_readers.h"
#include "disk/process_reader/reader_protocol.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <deque>
#include <initializer_list>
#include <mutex>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/uio.h>
#include <unistd.h>

namespace {

/// Data channels of one reader: windows being taken (by several threads), those read ahead,
/// and spares.
constexpr std::uint32_t kChannels = 6;
/// The bytes one read of a run of reads in order asks for.
constexpr std::uint64_t kWindowBytes = std::uint64_t{2} << 20;
/// How many windows are asked for ahead of the one being taken.
constexpr int kReadAhead = 2;
/// The least a read out of order asks for.
constexpr std::uint64_t kSmallWindow = 64 * 1024;
/// How much longer each window of a run in order is than the one before, up to kWindowBytes.
constexpr std::uint64_t kWindowGrowth = 4;
/// How long a reader process that closed its channels is given to be seen ended.
constexpr int kEndWaitMs = 200;

static_assert(kChannels <= kReaderMaxChannels && kWindowBytes <= kReaderMaxWindow);
static_assert(kWindowBytes / kReaderCachePiece <= 64);

// The readers' sockets and processes, for AbandonSourceReads, which may run in a signal
// handler: plain atomics, zero for a free entry. An entry is cleared, and every
// AbandonSourceReads under way waited for, before its descriptor is closed or its process
// reaped, so that a number is never acted on once it may name something else.
constexpr std::size_t kRegistered = 512;
std::array<std::atomic<int>, kRegistered> g_sockets{};  ///< descriptor + 1
std::array<std::atomic<pid_t>, kRegistered> g_children{};
std::atomic<int> g_abandoning{0};
std::atomic<std::uint64_t> g_abandons{0};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<pid_t>::is_always_lock_free);
static_assert(std::atomic<std::uint64_t>::is_always_lock_free);

template <typename T>
void Enter(std::array<std::atomic<T>, kRegistered>& registry, T value) {
  for (std::atomic<T>& entry : registry) {
    T empty = 0;
    if (entry.compare_exchange_strong(empty, value)) return;
  }
  // Full: this one cannot be given up, and reads as usual.
}

template <typename T>
void Leave(std::array<std::atomic<T>, kRegistered>& registry, T value) {
  for (std::atomic<T>& entry : registry) {
    T expected = value;
    if (entry.compare_exchange_strong(expected, 0)) break;
  }
  while (g_abandoning.load() != 0) std::this_thread::yield();
}

/// Starts a reader process from one thread that lasts as long as the program: the process
/// dies with the thread that started it (LimitHelper), and a reader may be opened on a thread
/// that ends before the reader does.
std::unique_ptr<HelperProcess> StartReaderProcess(const std::vector<std::string>& args,
                                                  const std::vector<int>& fds, std::string* err) {
  struct Job {
    const std::vector<std::string>& args;
    const std::vector<int>& fds;
    std::string err;
    std::unique_ptr<HelperProcess> process;
    bool done = false;
  };
  struct Starter {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<Job*> jobs;
  };
  // Never freed: its thread runs until the program ends. A child made by fork() has no such
  // thread, so it makes its own.
  static std::atomic<Starter*> current{nullptr};
  static std::atomic<pid_t> current_pid{0};
  const auto make = [] {
    auto* s = new Starter;
    std::thread([s] {
      std::unique_lock lock(s->mutex);
      for (;;) {
        s->changed.wait(lock, [&] { return !s->jobs.empty(); });
        Job* job = s->jobs.front();
        s->jobs.pop_front();
        lock.unlock();
        std::string why;
        auto process = HelperProcess::Start(kDiskReaderProgram, job->args, job->fds, &why);
        lock.lock();
        job->process = std::move(process);
        job->err = std::move(why);
        job->done = true;
        s->changed.notify_all();
      }
    }).detach();
    return s;
  };
  if (current_pid.load() != ::getpid() || current.load() == nullptr) {
    current.store(make());
    current_pid.store(::getpid());
  }
  Starter* const starter = current.load();
  Job job{args, fds, {}, nullptr, false};
  std::unique_lock lock(starter->mutex);
  starter->jobs.push_back(&job);
  starter->changed.notify_all();
  starter->changed.wait(lock, [&] { return job.done; });
  if (err) *err = std::move(job.err);
  return std::move(job.process);
}

/// Sends one request; false when the channel is gone.
bool SendRequest(int fd, const ReaderRequest& request, int flags = 0) {
  for (;;) {
    const ssize_t n = ::send(fd, &request, sizeof request, MSG_NOSIGNAL | flags);
    if (n < 0 && errno == EINTR) continue;
    return n == static_cast<ssize_t>(sizeof request);
  }
}

enum class Answer { kTaken, kGone, kWrong };

/// Waits for the answer to request `seq` on `fd` and checks it as what it is: the word of a
/// process that reads hostile disks. kGone when the channel is gone (the process ended, or
/// was given up), kWrong when the answer does not fit what was asked.
Answer TakeAnswer(int fd, std::uint32_t seq, std::uint64_t max_bytes, ReaderReply& reply) {
  pollfd wait{fd, POLLIN, 0};
  while (::poll(&wait, 1, -1) < 0)
    if (errno != EINTR) return Answer::kGone;
  ssize_t n = 0;
  do {
    n = ::recv(fd, &reply, sizeof reply, MSG_DONTWAIT);
  } while (n < 0 && errno == EINTR);
  if (n <= 0) return Answer::kGone;
  const bool fits = n >= static_cast<ssize_t>(kReaderReplyHead) &&
                    reply.text_bytes <= kReaderTextBytes &&
                    static_cast<std::size_t>(n) == kReaderReplyHead + reply.text_bytes &&
                    reply.seq == seq && reply.bytes <= max_bytes;
  return fits ? Answer::kTaken : Answer::kWrong;
}

/// What a failed answer says of the reader process.
const char* FailureText(Answer answer) {
  return answer == Answer::kWrong ? "answered what was not asked" : "stopped answering";
}

/// A socket pair for one channel; false when the system has none to give.
bool MakeChannel(int& ours, int& theirs) {
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) return false;
  ours = pair[0];
  theirs = pair[1];
  return true;
}

/// One data channel and its part of the shared memory, holding a window of the source or
/// taken for one read.
struct Slot {
  enum class Use { kFree, kWindow, kDirect };
  int fd = -1;
  const std::uint8_t* data = nullptr;
  Use use = Use::kFree;
  bool filling = false;    ///< a request is out, its answer not yet taken
  bool receiving = false;  ///< a thread is taking the answer
  std::uint32_t seq = 0;
  std::uint64_t offset = 0;  ///< the window asked for
  std::uint64_t length = 0;
  ReadResult result;         ///< what it brought, once answered
  std::uint64_t cached = 0;  ///< ReaderReply::cached
  bool in_order = false;     ///< one of a run of reads in order: the next is read ahead
  bool ahead_asked = false;
  int users = 0;           ///< threads copying from it or waiting for its answer
  std::uint64_t used = 0;  ///< when it was last used
};

}  // namespace

struct ProcessSectorReader::State {
  std::unique_ptr<HelperProcess> child;
  pid_t pid = 0;
  std::uint64_t abandons_at_open = 0;
  int control_fd = -1;
  std::array<Slot, kChannels> slots;
  void* memory = nullptr;
  std::uint64_t size = 0;
  std::uint32_t logical_sector = 512;

  mutable std::mutex mutex;  ///< guards everything below and the slots' states
  mutable std::condition_variable changed;
  std::uint32_t seq = 0;
  std::uint64_t clock = 0;
  std::uint64_t last_end = ~std::uint64_t{0};  ///< where the last read ended
  bool failed = false;
  int failure_errno = EIO;
  std::string failure;

  mutable std::mutex control_mutex;  ///< one control request at a time
  mutable std::uint32_t control_seq = 0;

  ~State() {
    for (const Slot& s : slots)
      if (s.fd >= 0) Leave(g_sockets, s.fd + 1);
    if (control_fd >= 0) Leave(g_sockets, control_fd + 1);
    if (pid > 0) Leave(g_children, pid);
    for (const Slot& s : slots)
      if (s.fd >= 0) ::close(s.fd);
    if (control_fd >= 0) ::close(control_fd);
    if (memory != nullptr) ::munmap(memory, kChannels * kWindowBytes);
    // The process ends on the closed channels; killing it does not wait for a read under way.
  }

  [[nodiscard]] bool Abandoned() const { return g_abandons.load() != abandons_at_open; }

  /// Ends the reader after a channel failed (`gone`: the process closed it, and may be ending
  /// by itself) or answered wrong: every read from now on fails with `failure_errno`, and
  /// CheckPresent tells `failure`.
  void Fail(std::unique_lock<std::mutex>& lock, const char* what, bool gone = true) {
    if (failed) return;
    failed = true;
    const bool abandoned = Abandoned();
    failure_errno = abandoned ? ECANCELED : EIO;
    changed.notify_all();
    lock.unlock();
    std::string how;
    if (!abandoned && gone) child->WaitEnded(kEndWaitMs);
    const bool ended = child->Ended(&how);
    if (!ended) child->Kill();
    lock.lock();
    if (abandoned)
      failure = "The disk did not answer, and its reads were given up";
    else if (ended)
      failure = std::string("The program ") + kDiskReaderProgram + ", which reads the disk, " +
                (how.starts_with("killed") ? "was " : "") + how;
    else
      failure =
          std::string("The program ") + kDiskReaderProgram + ", which reads the disk, " + what;
    changed.notify_all();
  }

  [[nodiscard]] ReadResult Failed(std::uint64_t bytes) const { return {bytes, failure_errno}; }

  Slot* Covering(std::uint64_t pos) {
    for (Slot& s : slots)
      if (s.use == Slot::Use::kWindow && s.offset <= pos && pos - s.offset < s.length) return &s;
    return nullptr;
  }

  /// `length`, cut where a window already asked for begins, so that no byte is read twice.
  std::uint64_t Room(std::uint64_t pos, std::uint64_t length) const {
    for (const Slot& s : slots)
      if (s.use == Slot::Use::kWindow && s.offset > pos) length = std::min(length, s.offset - pos);
    return length;
  }

  Slot* EndingAt(std::uint64_t pos) {
    for (Slot& s : slots)
      if (s.use == Slot::Use::kWindow && s.offset + s.length == pos) return &s;
    return nullptr;
  }

  /// Takes the answer to the request out on `s`, or waits for the thread taking it. False
  /// when the reader has failed.
  bool Await(std::unique_lock<std::mutex>& lock, Slot& s) {
    while (s.filling && !failed) {
      if (s.receiving) {
        changed.wait(lock);
        continue;
      }
      s.receiving = true;
      const std::uint32_t seq_wanted = s.seq;
      const std::uint64_t length = s.length;
      lock.unlock();
      ReaderReply reply;
      const Answer answer = TakeAnswer(s.fd, seq_wanted, length, reply);
      lock.lock();
      s.receiving = false;
      if (answer != Answer::kTaken) {
        Fail(lock, FailureText(answer), answer == Answer::kGone);
        break;
      }
      s.filling = false;
      s.result = {static_cast<std::size_t>(reply.bytes), reply.error};
      s.cached = reply.cached;
      changed.notify_all();
    }
    return !failed;
  }

  /// A slot for a new request: a free one, else the answered window used longest ago that
  /// nobody uses, else a window read ahead that nobody waits for, once its answer is in. Null
  /// when the reader has failed.
  Slot* Take(std::unique_lock<std::mutex>& lock) {
    for (;;) {
      if (failed) return nullptr;
      Slot* best = nullptr;
      Slot* unclaimed = nullptr;
      for (Slot& s : slots) {
        if (s.use == Slot::Use::kFree) return &s;
        if (s.use != Slot::Use::kWindow || s.users > 0) continue;
        if (s.filling) {
          if (!s.receiving) unclaimed = &s;
        } else if (best == nullptr || s.used < best->used) {
          best = &s;
        }
      }
      if (best != nullptr) return best;
      if (unclaimed != nullptr) {
        unclaimed->users++;
        Await(lock, *unclaimed);
        unclaimed->users--;
        continue;
      }
      changed.wait(lock);
    }
  }

  /// Asks for the window [pos, pos + length) on a slot, without waiting for it.
  Slot* Fetch(std::unique_lock<std::mutex>& lock, std::uint64_t pos, std::uint64_t length,
              bool in_order) {
    Slot* s = Take(lock);
    if (s == nullptr) return nullptr;
    // Another thread may have asked for it while this one waited for a slot.
    if (Slot* there = Covering(pos)) return there;
    Ask(lock, *s, pos, length, in_order);
    return failed ? nullptr : s;
  }

  void Ask(std::unique_lock<std::mutex>& lock, Slot& s, std::uint64_t pos, std::uint64_t length,
           bool in_order) {
    s.use = Slot::Use::kWindow;
    s.offset = pos;
    s.length = length;
    s.filling = true;
    s.receiving = false;
    s.in_order = in_order;
    s.ahead_asked = false;
    s.seq = ++seq;
    s.used = ++clock;
    if (!SendRequest(s.fd, {static_cast<std::uint32_t>(ReaderOp::kReadWindow), s.seq, pos, length}))
      Fail(lock, "stopped answering");
  }

  /// Once a window of a run in order is used, the windows after it are asked for, to be read
  /// while this one is taken; only on slots nobody needs.
  void ReadAhead(std::unique_lock<std::mutex>& lock, Slot& s) {
    if (!s.in_order || s.ahead_asked) return;
    std::uint64_t next = s.offset + s.length;
    std::uint64_t length = s.length;
    for (int ahead = 0; ahead < kReadAhead && next < size; ++ahead) {
      if (const Slot* there = Covering(next)) {
        next = there->offset + there->length;
        length = there->length;
        continue;
      }
      Slot* spare = nullptr;
      for (Slot& t : slots) {
        if (t.use == Slot::Use::kFree) {
          spare = &t;
          break;
        }
        if (&t != &s && t.use == Slot::Use::kWindow && !t.filling && t.users == 0 &&
            t.used < s.used && (spare == nullptr || t.used < spare->used))
          spare = &t;
      }
      if (spare == nullptr) return;  // asked again at the next read from this window
      length = Room(next, std::min({length * kWindowGrowth, kWindowBytes, size - next}));
      Ask(lock, *spare, next, length, true);
      spare->used = s.used;  // no newer than the window it follows, when spares are chosen
      next += length;
    }
    s.ahead_asked = true;
  }

  /// Reads [offset, offset + size) as one read of the source, through a slot taken for it
  /// (and in window-sized pieces when larger, each a multiple of any sector size): what the
  /// source gives for this very read.
  ReadResult Direct(std::unique_lock<std::mutex>& lock, ReaderOp op, std::uint64_t offset,
                    std::uint8_t* out, std::size_t size) {
    ReadResult total;
    while (total.bytes < size) {
      const std::uint64_t piece = std::min<std::uint64_t>(kWindowBytes, size - total.bytes);
      Slot* s = Take(lock);
      if (s == nullptr) return Failed(total.bytes);
      s->use = Slot::Use::kDirect;
      s->filling = s->receiving = true;
      s->seq = ++seq;
      const std::uint32_t seq_wanted = s->seq;
      const bool sent = SendRequest(
          s->fd, {static_cast<std::uint32_t>(op), seq_wanted, offset + total.bytes, piece});
      lock.unlock();
      ReaderReply reply;
      const Answer answer = sent ? TakeAnswer(s->fd, seq_wanted, piece, reply) : Answer::kGone;
      if (answer == Answer::kTaken) std::memcpy(out + total.bytes, s->data, reply.bytes);
      lock.lock();
      s->use = Slot::Use::kFree;
      s->filling = s->receiving = false;
      changed.notify_all();
      if (answer != Answer::kTaken) {
        Fail(lock, FailureText(answer), answer == Answer::kGone);
        return Failed(total.bytes);
      }
      total.bytes += static_cast<std::size_t>(reply.bytes);
      if (reply.bytes < piece) {
        total.error = reply.error;
        break;
      }
    }
    return total;
  }

  ReadResult Read(std::uint64_t offset, std::uint8_t* out, std::size_t size) {
    std::unique_lock lock(mutex);
    if (failed || Abandoned()) {
      if (!failed) Fail(lock, "");
      return Failed(0);
    }
    if (size == 0) return {};
    const std::uint64_t end = offset + size;
    // Past the end, or wrapping around: as the source answers it.
    if (end < offset || end > this->size) {
      last_end = end;
      return Direct(lock, ReaderOp::kRead, offset, out, size);
    }
    std::uint64_t pos = offset;
    while (pos < end) {
      Slot* s = Covering(pos);
      if (s == nullptr) {
        // A read that follows the last one, or a window, starts or continues a run in order.
        const Slot* before = EndingAt(pos);
        const bool in_order = before != nullptr || pos == last_end;
        std::uint64_t length =
            (end - pos + kReaderCachePiece - 1) / kReaderCachePiece * kReaderCachePiece;
        length = std::max(length, kSmallWindow);
        if (before != nullptr) length = std::max(length, before->length * kWindowGrowth);
        length = std::min({length, kWindowBytes, this->size - pos});
        if (length < end - pos) length = end - pos;  // the rest of a read larger than a window
        if (length > kWindowBytes) {
          last_end = end;
          return Direct(lock, ReaderOp::kRead, offset, out, size);
        }
        s = Fetch(lock, pos, Room(pos, length), in_order);
        if (s == nullptr) return Failed(pos - offset);
      }
      s->users++;
      if (s->filling && !Await(lock, *s)) {
        s->users--;
        return Failed(pos - offset);
      }
      const std::uint64_t piece_end = std::min(end, s->offset + s->length);
      if (s->offset + s->result.bytes < piece_end) {
        // The window did not bring all of this read: the read is asked for as it is, for
        // the source's own answer to it (how far it got, and its errno).
        s->users--;
        changed.notify_all();
        last_end = end;
        return Direct(lock, ReaderOp::kRead, offset, out, size);
      }
      s->used = ++clock;
      ReadAhead(lock, *s);
      lock.unlock();
      std::memcpy(out + (pos - offset), s->data + (pos - s->offset), piece_end - pos);
      lock.lock();
      s->users--;
      changed.notify_all();
      pos = piece_end;
    }
    last_end = end;
    return {size, 0};
  }

  /// Sends a control request and takes its answer; false when the reader has failed.
  bool Control(ReaderOp op, std::uint64_t offset, std::uint64_t size, ReaderReply& reply) {
    {
      std::unique_lock lock(mutex);
      if (failed || Abandoned()) {
        if (!failed) Fail(lock, "");
        return false;
      }
    }
    std::unique_lock control(control_mutex);
    const std::uint32_t seq_wanted = ++control_seq;
    const Answer answer =
        SendRequest(control_fd, {static_cast<std::uint32_t>(op), seq_wanted, offset, size})
            ? TakeAnswer(control_fd, seq_wanted, 1, reply)
            : Answer::kGone;
    control.unlock();
    if (answer != Answer::kTaken) {
      std::unique_lock lock(mutex);
      Fail(lock, FailureText(answer), answer == Answer::kGone);
    }
    return answer == Answer::kTaken;
  }
};

ProcessSectorReader::ProcessSectorReader() : state_(std::make_unique<State>()) {}

ProcessSectorReader::~ProcessSectorReader() {
  if (cached_fd_ >= 0) ::close(cached_fd_);
}

void ProcessSectorReader::OpenCachedPath(const std::string& path) {
  // Only image files whose file system answers from this machine's own disks or memory: on a
  // network or FUSE file system even a read of cached bytes may wait on a server. Images in
  // pieces and Expert Witness sets are read by the process alone.
  if (SourcePieces(path).size() != 1 || HasExpertWitnessName(path)) return;
  struct stat st {};
  struct statfs where {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || ::statfs(path.c_str(), &where) != 0)
    return;
  constexpr long kLocal[] = {
      0xEF53 /* ext2/3/4 */,  0x58465342 /* xfs */,     static_cast<long>(0x9123683E) /* btrfs */,
      0x01021994 /* tmpfs */, 0x794c7630 /* overlay */, static_cast<long>(0xF2F52010) /* f2fs */};
  if (std::find(std::begin(kLocal), std::end(kLocal), static_cast<long>(where.f_type)) ==
      std::end(kLocal))
    return;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return;
  struct stat opened {};
  if (::fstat(fd, &opened) != 0 || opened.st_ino != st.st_ino || opened.st_dev != st.st_dev ||
      static_cast<std::uint64_t>(opened.st_size) != state_->size) {
    ::close(fd);
    return;
  }
  cached_fd_ = fd;
}

std::unique_ptr<ProcessSectorReader> ProcessSectorReader::Open(const std::string& path,
                                                               std::string* err, int* error_number,
                                                               const SourceOptions& options) {
  int ignored = 0;
  int& failure = error_number ? *error_number : ignored;
  failure = 0;
  auto fail = [&](int error, const std::string& text) -> std::unique_ptr<ProcessSectorReader> {
    failure = error;
    if (err) *err = text;
    return nullptr;
  };
  if (HelperProgramPath(kDiskReaderProgram).empty())
    return fail(ENOENT, std::string("the program ") + kDiskReaderProgram +
                            " is not installed beside " + program_invocation_short_name);

  std::unique_ptr<ProcessSectorReader> reader(new ProcessSectorReader);
  State& state = *reader->state_;
  state.abandons_at_open = g_abandons.load();
  // Fails with the system's reason, after closing what is given.
  auto system_fail = [&](const char* what, std::initializer_list<int> to_close) {
    const int error = errno;
    for (int fd : to_close)
      if (fd >= 0) ::close(fd);
    return fail(error, std::string(what) + ": " + std::strerror(error));
  };

  const std::uint64_t memory_bytes = kChannels * kWindowBytes;
  const int memory_fd = ::memfd_create(kDiskReaderProgram, MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (memory_fd < 0) return system_fail("cannot make memory to read the disk into", {});
  // Sealed, so that the reader process cannot shrink it under this one's reads.
  if (::ftruncate(memory_fd, static_cast<off_t>(memory_bytes)) != 0 ||
      ::fcntl(memory_fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) != 0)
    return system_fail("cannot make memory to read the disk into", {memory_fd});
  state.memory = ::mmap(nullptr, memory_bytes, PROT_READ, MAP_SHARED, memory_fd, 0);
  if (state.memory == MAP_FAILED) {
    state.memory = nullptr;
    return system_fail("cannot map memory to read the disk into", {memory_fd});
  }

  std::vector<int> handed{-1, memory_fd};
  auto close_handed = [&] {
    for (int fd : handed)
      if (fd >= 0) ::close(fd);
  };
  bool made = MakeChannel(state.control_fd, handed[0]);
  for (std::uint32_t i = 0; made && i < kChannels; ++i) {
    Slot& s = state.slots[i];
    s.data = static_cast<const std::uint8_t*>(state.memory) + i * kWindowBytes;
    handed.push_back(-1);
    made = MakeChannel(s.fd, handed.back());
  }
  if (!made) {
    const int error = errno;
    close_handed();
    errno = error;
    return system_fail("cannot make channels to the disk reader", {});
  }
  Enter(g_sockets, state.control_fd + 1);
  for (const Slot& s : state.slots) Enter(g_sockets, s.fd + 1);

  std::vector<std::string> args;
  if (options.allow_missing_segments) args.emplace_back("--allow-missing-segments");
  args.push_back(std::to_string(kChannels));
  args.push_back(std::to_string(kWindowBytes));
  args.push_back(path);
  std::string why;
  state.child = StartReaderProcess(args, handed, &why);
  close_handed();
  if (!state.child) return fail(EIO, why);
  state.pid = state.child->Pid();
  Enter(g_children, state.pid);

  // The open itself may wait on the disk; it can be given up as a read can.
  ReaderHello hello;
  pollfd wait{state.control_fd, POLLIN, 0};
  while (!state.Abandoned() && ::poll(&wait, 1, -1) < 0 && errno == EINTR) {
  }
  ssize_t n = -1;
  if (!state.Abandoned()) {
    do {
      n = ::recv(state.control_fd, &hello, sizeof hello, MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
  }
  if (n != static_cast<ssize_t>(sizeof hello) || hello.magic != kReaderMagic ||
      hello.text_bytes > kReaderTextBytes) {
    std::unique_lock lock(state.mutex);
    state.Fail(lock, "did not open the disk");
    return fail(state.failure_errno, state.failure);
  }
  if (hello.opened != 1) return fail(hello.error_number, std::string(hello.text, hello.text_bytes));
  state.size = hello.size_bytes;
  state.logical_sector = std::clamp<std::uint32_t>(hello.logical_sector, 512, 65536);
  reader->OpenCachedPath(path);
  return reader;
}

ReadResult ProcessSectorReader::ReadAt(std::uint64_t offset, void* buffer, std::size_t size) {
  // Bytes the page cache holds whole come straight from it: a read that would wait for the
  // disk is refused at once (RWF_NOWAIT) and goes to the reader process instead.
  const auto alive = [this] {
    std::lock_guard lock(state_->mutex);
    return !state_->failed && !state_->Abandoned();
  };
  if (cached_fd_ >= 0 && size > 0 && offset < state_->size && size <= state_->size - offset &&
      alive()) {
    iovec piece{buffer, size};
    const ssize_t n = ::preadv2(cached_fd_, &piece, 1, static_cast<off_t>(offset), RWF_NOWAIT);
    if (n == static_cast<ssize_t>(size)) return {size, 0};
  }
  return state_->Read(offset, static_cast<std::uint8_t*>(buffer), size);
}

ReadResult ProcessSectorReader::ReadUncached(std::uint64_t offset, void* buffer, std::size_t size) {
  State& state = *state_;
  std::unique_lock lock(state.mutex);
  if (state.failed || state.Abandoned()) {
    if (!state.failed) state.Fail(lock, "");
    return state.Failed(0);
  }
  if (size == 0) return {};
  return state.Direct(lock, ReaderOp::kReadUncached, offset, static_cast<std::uint8_t*>(buffer),
                      size);
}

std::string ProcessSectorReader::CheckPresent() const {
  ReaderReply reply;
  if (state_->Control(ReaderOp::kCheckPresent, 0, 0, reply))
    return std::string(reply.text, reply.text_bytes);
  std::lock_guard lock(state_->mutex);
  return state_->failure.empty() ? std::string("The disk reader has stopped") : state_->failure;
}

void ProcessSectorReader::Forget(std::uint64_t offset, std::uint64_t size) {
  {
    std::lock_guard lock(state_->mutex);
    if (state_->failed) return;
  }
  // A hint: not answered, and left out when the channel is full.
  SendRequest(state_->control_fd, {static_cast<std::uint32_t>(ReaderOp::kForget), 0, offset, size},
              MSG_DONTWAIT);
}

bool ProcessSectorReader::IsCached(std::uint64_t offset, std::uint64_t size) const {
  State& state = *state_;
  std::uint64_t pos = offset;
  const std::uint64_t end = std::min(state.size, offset + size);
  if (end <= offset || end < offset) return false;
  {
    // Bytes a window brought are as they were before it was read.
    std::unique_lock lock(state.mutex);
    if (state.failed) return false;
    while (pos < end) {
      Slot* s = state.Covering(pos);
      if (s == nullptr) break;
      s->users++;
      const bool answered = !s->filling || state.Await(lock, *s);
      const std::uint64_t piece_end = std::min(end, s->offset + s->length);
      bool all = answered;
      for (std::uint64_t i = (pos - s->offset) / kReaderCachePiece;
           all && i <= (piece_end - 1 - s->offset) / kReaderCachePiece; ++i)
        all = i < 64 && ((s->cached >> i) & 1) != 0;
      s->users--;
      state.changed.notify_all();
      if (!all) return false;
      pos = piece_end;
    }
  }
  if (pos >= end) return true;
  ReaderReply reply;
  return state.Control(ReaderOp::kIsCached, pos, end - pos, reply) && reply.bytes == 1;
}

std::uint64_t ProcessSectorReader::SizeBytes() const {
  return state_->size;
}

std::uint32_t ProcessSectorReader::LogicalSectorSize() const {
  return state_->logical_sector;
}

pid_t ProcessSectorReader::ChildPid() const {
  return state_->pid;
}

std::unique_ptr<SectorReader> OpenProcessSectorReader(const std::string& path, std::string* err,
                                                      int* error_number,
                                                      const SourceOptions& options) {
  return ProcessSectorReader::Open(path, err, error_number, options);
}

void AbandonSourceReads() {
  const int saved_errno = errno;
  g_abandoning.fetch_add(1);
  g_abandons.fetch_add(1);
  for (const std::atomic<pid_t>& entry : g_children)
    if (const pid_t pid = entry.load(); pid > 0) ::kill(pid, SIGKILL);
  // A thread waiting on an answer wakes to the end of its channel, even while the process
  // is still held in the kernel.
  for (const std::atomic<int>& entry : g_sockets)
    if (const int fd = entry.load(); fd > 0) ::shutdown(fd - 1, SHUT_RDWR);
  g_abandoning.fetch_sub(1);
  errno = saved_errno;
}
