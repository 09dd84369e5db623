/*
 * Works out which byte ranges of a disk to search by running a separate reader process over a
 * socket pair. A "volumes" run lists the partitions, then a "filesystem" run per partition (or
 * over the whole disk when there is no table) reports the file system it opened, its free runs,
 * deleted entries and notes. ReaderRun frames each message with a 4-byte length, answers the
 * helper's read requests from the SectorReader and kills it on timeout, cancel or nonsense.
 * FindFreeSpace then lays out the runs in disk order: space outside recognised file systems whole,
 * plus each one's free runs. MappedSectorReader reads those runs as one contiguous space.
 */
#include "disk/free_space.h"

#include "disk/fs_reader/fs_protocol.h"
#include "disk/fs_reader/messages.h"
#include "disk/helper_process.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <optional>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using namespace fs_protocol;
using Clock = std::chrono::steady_clock;

/// Adds [offset, offset + length) to `runs`, joining it to the last run when they touch.
void Append(std::vector<ByteRun>& runs, std::uint64_t offset, std::uint64_t length) {
  // Only the last run is joined, so runs merge only when appended in rising order: {0, 512} then
  // (512, 1024) gives {0, 1536}, while a gap or an earlier offset starts a new run.
  if (length == 0) return;
  if (!runs.empty() && runs.back().offset + runs.back().length == offset)
    runs.back().length += length;
  else
    runs.push_back({offset, length});
}

/// How one run of the reader process ended.
enum class RunEnd { kDone, kFailed, kTimedOut, kStopped, kCannotStart };

/// One run of the file-system reader: its messages are handed to `on_message` (false: what it
/// said cannot be believed), its reads served from `disk`, and it is killed when the deadline
/// passes or `cancel` is set.
class ReaderRun {
 public:
  ReaderRun(SectorReader& disk, const CancelToken* cancel) : disk_(disk), cancel_(cancel) {}
  ~ReaderRun() {
    if (fd_ >= 0) ::close(fd_);
  }
  ReaderRun(const ReaderRun&) = delete;
  ReaderRun& operator=(const ReaderRun&) = delete;

  template <typename OnMessage>
  RunEnd Run(const std::vector<std::string>& args, Clock::time_point deadline,
             OnMessage on_message) {
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
      why_ = std::string("no channel to it: ") + std::strerror(errno);
      return RunEnd::kCannotStart;
    }
    fd_ = pair[0];
    // Closing this process's copy of pair[1] right after the start leaves that end to the helper
    // alone, so recv sees end-of-file once it exits.
    child_ = HelperProcess::Start(kProgram, args, {pair[1]}, &why_);
    ::close(pair[1]);
    if (!child_) return RunEnd::kCannotStart;
    const RunEnd end = Serve(deadline, on_message);
    // Any end but kDone kills the helper at once; one that said it is done gets 2000 to exit by
    // itself before being killed.
    if (end != RunEnd::kDone) child_->Kill();
    // A reader that said it is done ends at once; one killed ends as soon as the kernel lets it.
    if (end == RunEnd::kDone && !child_->WaitEnded(2000)) child_->Kill();
    // Only a failed run with no reason yet asks the exit status, so a reason already set by
    // Garbled is kept.
    if (end == RunEnd::kFailed && child_->WaitEnded(2000) && why_.empty()) why_ = Ending();
    return end;
  }

  /// Why the run failed, in words for the user.
  [[nodiscard]] const std::string& Why() const { return why_; }

 private:
  // SIGKILL or exit code 3 are reported as the memory limit, any other signal as damaged
  // structures, anything else as a plain early stop.
  std::string Ending() {
    if (child_->Signal() == SIGKILL) return "it needed more memory than it may use";
    if (child_->Signal() != 0) return "its structures are damaged";
    if (child_->ExitCode() == 3) return "it needed more memory than it may use";
    return "the reader stopped early";
  }

  /// Waits until `fd_` can be read (`out` false) or written, the deadline passes or the stop is
  /// asked for.
  RunEnd Wait(bool out, Clock::time_point deadline) {
    for (;;) {
      if (cancel_ && cancel_->Cancelled()) return RunEnd::kStopped;
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) return RunEnd::kTimedOut;
      pollfd p{fd_, static_cast<short>(out ? POLLOUT : POLLIN), 0};
      // poll waits at most 100 ms at a time, so a cancel is seen soon and the time left is
      // measured again each pass; POLLHUP or POLLERR also count as ready, leaving recv or send to
      // report them.
      const int ready = ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 100)));
      if (ready > 0) return RunEnd::kDone;
      if (ready < 0 && errno != EINTR) return RunEnd::kFailed;
    }
  }

  RunEnd Receive(std::vector<std::uint8_t>& message, Clock::time_point deadline) {
    // Bytes of a following message stay in pending_, so a message already received is taken
    // without waiting.
    while (!Complete(message)) {
      if (const RunEnd waited = Wait(false, deadline); waited != RunEnd::kDone) return waited;
      std::uint8_t chunk[65536];
      // MSG_DONTWAIT because Wait already said the socket is readable; EAGAIN returns to Wait,
      // while 0 (the helper closed its end) or an error fails the run.
      const ssize_t n = ::recv(fd_, chunk, sizeof chunk, MSG_DONTWAIT);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n <= 0) return RunEnd::kFailed;
      pending_.insert(pending_.end(), chunk, chunk + n);
    }
    return RunEnd::kDone;
  }

  /// Takes the first whole message out of what has arrived; false when none is whole yet.
  bool Complete(std::vector<std::uint8_t>& message) {
    if (pending_.size() < 4) return false;
    std::uint32_t size = 0;
    // The length is in host byte order, as Send writes it. With 14 bytes pending and a length of
    // 6, bytes 4 to 9 become the message and the last 4 stay; a length over kMaxMessageBytes sets
    // garbled_ and returns true so Receive stops and Serve ends the run.
    std::memcpy(&size, pending_.data(), sizeof size);
    if (size > kMaxMessageBytes) {
      garbled_ = true;
      return true;
    }
    if (pending_.size() - 4 < size) return false;
    message.assign(pending_.begin() + 4, pending_.begin() + 4 + size);
    pending_.erase(pending_.begin(), pending_.begin() + 4 + size);
    return true;
  }

  RunEnd Send(const std::vector<std::uint8_t>& payload, Clock::time_point deadline) {
    std::vector<std::uint8_t> bytes(4);
    const auto size = static_cast<std::uint32_t>(payload.size());
    std::memcpy(bytes.data(), &size, sizeof size);
    bytes.insert(bytes.end(), payload.begin(), payload.end());
    std::size_t sent = 0;
    while (sent < bytes.size()) {
      if (const RunEnd waited = Wait(true, deadline); waited != RunEnd::kDone) return waited;
      // MSG_NOSIGNAL turns a vanished helper into an EPIPE error and a failed run rather than a
      // SIGPIPE for this process.
      const ssize_t n =
          ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_DONTWAIT | MSG_NOSIGNAL);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n <= 0) return RunEnd::kFailed;
      sent += static_cast<std::size_t>(n);
    }
    return RunEnd::kDone;
  }

  template <typename OnMessage>
  RunEnd Serve(Clock::time_point deadline, OnMessage& on_message) {
    std::vector<std::uint8_t> message;
    std::vector<std::uint8_t> buffer;
    for (;;) {
      if (const RunEnd got = Receive(message, deadline); got != RunEnd::kDone) return got;
      MessageReader in(message);
      const std::uint8_t kind = in.U8();
      if (garbled_ || !in.Ok()) return Garbled();
      if (kind == kDone) return RunEnd::kDone;
      if (kind != kRead) {
        // Anything but a read or kDone goes to on_message, and false from it ends the run as
        // garbled.
        if (!on_message(kind, in)) return Garbled();
        continue;
      }
      const std::uint64_t offset = in.U64();
      const std::uint32_t size = in.U32();
      // size is checked against kMaxRead before buffer is sized from it.
      if (!in.Ok() || size > kMaxRead) return Garbled();
      buffer.resize(4 + size);
      ReadResult got;
      // An offset at or past the disk's end is not read; the reply comes from a
      // default-constructed ReadResult.
      if (offset < disk_.SizeBytes()) got = disk_.ReadAt(offset, buffer.data() + 4, size);
      const auto error = static_cast<std::uint32_t>(got.error);
      std::memcpy(buffer.data(), &error, sizeof error);
      // The reply is the 4-byte error followed only by the bytes actually read, so a short read
      // sends fewer than asked.
      buffer.resize(4 + got.bytes);
      if (const RunEnd sent = Send(buffer, deadline); sent != RunEnd::kDone) return sent;
    }
  }

  // Setting why_ here keeps Run from replacing this reason with the exit status.
  RunEnd Garbled() {
    why_ = "what its reader sent back made no sense";
    return RunEnd::kFailed;
  }

  SectorReader& disk_;
  const CancelToken* cancel_;
  int fd_ = -1;
  std::unique_ptr<HelperProcess> child_;
  std::vector<std::uint8_t> pending_;
  bool garbled_ = false;
  std::string why_;
};

/// How long one file system may take to read: a minute, and two seconds a GiB.
double TimeBudget(std::uint64_t bytes, const FileSystemReading& limits) {
  // A positive limits.seconds overrides; otherwise 500 GiB gets 60 + 1000 = 1060 s, and anything
  // under 1 GiB, including the 0 bytes passed for the partition table, gets 60 s.
  if (limits.seconds > 0) return limits.seconds;
  return 60.0 + 2.0 * static_cast<double>(bytes >> 30);
}

Clock::time_point After(double seconds) {
  return Clock::now() +
         std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

std::string Sector(std::uint64_t offset) {
  return "sector " + std::to_string(offset / 512);
}

/// A file system's area of the disk and the free runs inside it.
struct Area {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  std::vector<ByteRun> free;
};

/// What one run of the reader said about the file system at one place.
struct FoundFileSystem {
  std::optional<FileSystemArea> opened;
  bool walked = false;  ///< its free runs came
  std::vector<ByteRun> free;
  std::vector<DeletedEntry> deleted;
  std::vector<std::string> notes;
  // The kind the helper last said it was trying, so a run that crashed can resume at the next
  // kind.
  std::uint32_t trying = 0;
};

/// Takes one message about a file system apart; false when it cannot be believed.
bool TakeFileSystemMessage(std::uint8_t kind, MessageReader& in, std::uint64_t offset,
                           std::uint64_t limit, std::uint64_t disk_end, FoundFileSystem& found) {
  // Enforces the order of a run's messages: kTrying only before kOpened, kOpened once, free runs
  // only after it and deleted entries only after free runs; any other kind is refused.
  switch (kind) {
    case kTrying:
      found.trying = in.U32();
      return in.Ok() && found.trying < kTypeCount && !found.opened;
    case kOpened: {
      FileSystemArea fs;
      fs.type = in.Text(64);
      const std::uint64_t start = in.U64();
      const std::uint64_t end = in.U64();
      fs.block_size = in.U32();
      // The file system must start exactly where asked, end within limit and have a type name.
      if (!in.Ok() || found.opened || start != offset || end <= start || end > limit ||
          fs.type.empty())
        return false;
      fs.offset = start;
      fs.length = end - start;
      found.opened = fs;
      return true;
    }
    case kFreeRuns: {
      const std::uint32_t count = in.U32();
      if (!in.Ok() || !found.opened || count > kMaxRunsPerMessage) return false;
      const std::uint64_t end = found.opened->offset + found.opened->length;
      for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint64_t at = in.U64();
        const std::uint64_t length = in.U64();
        // Runs must rise without overlap, also across several kFreeRuns messages. With a file
        // system at 1048576 and a last run {1048576, 4096}, after is 1052672: a run at 1050000 is
        // refused, one at 1052672 is joined.
        const std::uint64_t after = found.free.empty()
                                        ? found.opened->offset
                                        : found.free.back().offset + found.free.back().length;
        if (!in.Ok() || at < after || at >= end || length == 0 || length > end - at) return false;
        Append(found.free, at, length);
        found.opened->free_bytes += length;
      }
      found.walked = true;
      return true;
    }
    case kDeleted: {
      DeletedEntry entry;
      entry.path = in.Text(1 << 16);
      entry.size = in.U64();
      const std::uint8_t flags = in.U8();
      const std::uint32_t runs = in.U32();
      if (!in.Ok() || !found.walked || runs > kMaxRunsPerMessage) return false;
      std::uint64_t total = 0;
      for (std::uint32_t i = 0; i < runs; ++i) {
        const std::uint64_t at = in.U64();
        const std::uint64_t length = in.U64();
        // A deleted file's runs need only lie on the disk, not inside this file system.
        if (!in.Ok() || at >= disk_end || length == 0 || length > disk_end - at) return false;
        entry.runs.push_back({at, length});
        total += length;
      }
      entry.content = in.Bytes(1 << 20);
      if (!in.Ok() || total > entry.size || entry.content.size() > entry.size) return false;
      entry.in_use = (flags & kDeletedInUse) != 0;
      entry.partial = (flags & kDeletedPartial) != 0;
      found.deleted.push_back(std::move(entry));
      return true;
    }
    case kNote:
      found.notes.push_back(in.Text(4096));
      return in.Ok();
    default:
      return false;
  }
}

/// Reads the file system at `offset` (up to `limit`) in the reader process, each kind looked
/// for in turn; a kind whose look crashed or hung is passed over for the next.
std::optional<Area> ReadArea(SectorReader& disk, std::uint64_t offset, std::uint64_t limit,
                             int partition, bool list_deleted, const FileSystemReading& limits,
                             FreeSpaceLayout& layout, bool& give_up) {
  std::string failure;  // why the last look that did not end well failed
  // Each pass starts a new helper at kind first. A run that ends badly before opening anything
  // records why and resumes after the kind it was trying, so a crash while trying kind 2 restarts
  // at kind 3; a clean end with nothing opened stops the search.
  for (std::uint32_t first = 0; first < kTypeCount;) {
    FoundFileSystem found;
    ReaderRun run(disk, limits.cancel);
    const double seconds = TimeBudget(limit - offset, limits);
    const RunEnd end =
        run.Run({"filesystem", std::to_string(disk.SizeBytes()),
                 std::to_string(std::max<std::uint32_t>(512, disk.LogicalSectorSize())),
                 std::to_string(offset), std::to_string(limit), list_deleted ? "1" : "0",
                 std::to_string(first)},
                After(seconds), [&](std::uint8_t kind, MessageReader& in) {
                  return TakeFileSystemMessage(kind, in, offset, limit, disk.SizeBytes(), found);
                });
    std::string why = run.Why();
    if (end == RunEnd::kTimedOut)
      why = "reading it took longer than " + std::to_string(static_cast<long long>(seconds)) + " s";
    if (end == RunEnd::kCannotStart) {
      layout.notes.push_back("File systems cannot be read safely (" + why +
                             "); the disk is searched whole.");
      // give_up makes FindFreeSpace read no more partitions; areas already read are still used.
      give_up = true;
      return std::nullopt;
    }
    if (end == RunEnd::kStopped) {
      layout.notes.push_back("The file systems were not all read: the search was stopped.");
      give_up = true;
      return std::nullopt;
    }
    if (end == RunEnd::kDone) {
      layout.notes.insert(layout.notes.end(), found.notes.begin(), found.notes.end());
      if (!found.opened) break;
      if (!found.walked) return std::nullopt;  // said in its note
      FileSystemArea fs = *found.opened;
      fs.partition = partition;
      layout.file_systems.push_back(fs);
      for (DeletedEntry& entry : found.deleted) {
        // A deleted entry names its file system by its index in layout.file_systems, the one just
        // pushed.
        entry.file_system = layout.file_systems.size() - 1;
        layout.deleted.push_back(std::move(entry));
      }
      return Area{fs.offset, fs.offset + fs.length, std::move(found.free)};
    }
    // A file system was recognised but its run then failed or timed out: no other kind is tried.
    if (found.opened) {
      layout.notes.push_back("The " + found.opened->type + " file system at " + Sector(offset) +
                             " could not be read safely: " + why + "; it is searched whole.");
      return std::nullopt;
    }
    failure = std::string("looking for ") + kTypeNames[found.trying] + ", " + why;
    first = found.trying + 1;
  }
  // A note is left here only after a failed look; when every run ended cleanly with nothing found,
  // the caller adds its own.
  if (!failure.empty())
    layout.notes.push_back("The file system at " + Sector(offset) + " could not be read safely (" +
                           failure + "); it is searched whole.");
  return std::nullopt;
}

/// A partition the table lists.
struct Slot {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  int number = 0;
  std::string description;
};

}  // namespace

std::uint64_t FreeSpaceLayout::TotalBytes() const {
  std::uint64_t total = 0;
  for (const ByteRun& r : runs) total += r.length;
  return total;
}

const FileSystemArea* FreeSpaceLayout::FileSystemAt(std::uint64_t offset) const {
  // Comparing offset - fs.offset with length avoids the overflow offset < fs.offset + fs.length
  // could hit.
  for (const FileSystemArea& fs : file_systems)
    if (offset >= fs.offset && offset - fs.offset < fs.length) return &fs;
  return nullptr;
}

FreeSpaceLayout FindFreeSpace(SectorReader& reader, bool list_deleted,
                              const FileSystemReading& limits) {
  FreeSpaceLayout layout;
  const std::uint64_t disk_end = reader.SizeBytes();
  const std::string sector_bytes =
      std::to_string(std::max<std::uint32_t>(512, reader.LogicalSectorSize()));

  // The partition table, read in a process of its own like the file systems.
  std::vector<Slot> slots;
  // table turns true only once a partition arrives; kNoTable or no partitions lead to reading the
  // whole disk as one.
  bool table = false;
  bool give_up = false;
  {
    ReaderRun run(reader, limits.cancel);
    const RunEnd end = run.Run(
        {"volumes", std::to_string(disk_end), sector_bytes}, After(TimeBudget(0, limits)),
        [&](std::uint8_t kind, MessageReader& in) {
          if (kind == kNote) {
            layout.notes.push_back(in.Text(4096));
            return in.Ok();
          }
          if (kind == kNoTable) return true;
          if (kind != kPartition) return false;
          Slot slot;
          slot.start = in.U64();
          slot.end = in.U64();
          slot.number = static_cast<int>(in.U32());
          slot.description = in.Text(256);
          // A partition must be non-empty and end on the disk, and the list stops at 4097; a
          // failed check ends the run as garbled.
          if (!in.Ok() || slot.start >= slot.end || slot.end > disk_end || slots.size() > 4096)
            return false;
          slots.push_back(slot);
          table = true;
          return true;
        });
    if (end == RunEnd::kCannotStart) {
      layout.notes.push_back("File systems cannot be read safely (" + run.Why() +
                             "); the disk is searched whole.");
      give_up = true;
    } else if (end == RunEnd::kStopped) {
      layout.notes.push_back("The file systems were not read: the search was stopped.");
      give_up = true;
    } else if (end != RunEnd::kDone) {
      layout.notes.push_back(
          "The partition table could not be read safely (" +
          (end == RunEnd::kTimedOut ? std::string("it took too long") : run.Why()) +
          "); the disk is read as one file system.");
      // A failed or timed-out table read drops any partitions already received.
      slots.clear();
      table = false;
    }
  }

  std::vector<Area> areas;
  if (!give_up && table) {
    for (const Slot& slot : slots) {
      if (give_up) break;
      // said is the note count before the read, so a ReadArea that failed without explaining
      // itself gets a generic note.
      const std::size_t said = layout.notes.size();
      if (auto area = ReadArea(reader, slot.start, slot.end, slot.number, list_deleted, limits,
                               layout, give_up))
        areas.push_back(std::move(*area));
      else if (layout.notes.size() == said)
        layout.notes.push_back("No file system known in the partition at " + Sector(slot.start) +
                               " (" +
                               (slot.description.empty() ? "no description" : slot.description) +
                               "); its sectors are searched whole.");
    }
  } else if (!give_up && disk_end > 0) {
    // No partition table: a file system may start at the first sector (a partition image).
    const std::size_t said = layout.notes.size();
    if (auto area = ReadArea(reader, 0, disk_end, 0, list_deleted, limits, layout, give_up))
      areas.push_back(std::move(*area));
    else if (layout.notes.size() == said)
      layout.notes.push_back(
          "No partition table or file system known on the disk; it is "
          "searched whole.");
  }

  // Disk order: the space before each file system whole, then its free runs.
  std::sort(areas.begin(), areas.end(),
            [](const Area& a, const Area& b) { return a.start < b.start; });
  // With a 100 MiB disk and one file system from 1 to 51 MiB whose free run spans 10 to 20 MiB,
  // runs become {0, 1 MiB}, {10 MiB, 10 MiB}, {51 MiB, 49 MiB}; sorted areas with free runs inside
  // them keep Append's offsets rising.
  std::uint64_t cursor = 0;
  for (const Area& area : areas) {
    if (area.start < cursor) continue;  // overlapping entries: the first one wins
    Append(layout.runs, cursor, area.start - cursor);
    for (const ByteRun& r : area.free) Append(layout.runs, r.offset, r.length);
    cursor = area.end;
  }
  if (cursor < disk_end) Append(layout.runs, cursor, disk_end - cursor);
  return layout;
}

MappedSectorReader::MappedSectorReader(SectorReader& source, std::vector<ByteRun> runs)
    : source_(source), runs_(std::move(runs)) {
  starts_.reserve(runs_.size());
  // starts_[i] is run i's logical offset: runs {4096, 1000} and {10000, 500} give starts 0 and
  // 1000 and total_ 1500.
  for (const ByteRun& r : runs_) {
    starts_.push_back(total_);
    total_ += r.length;
  }
}

std::size_t MappedSectorReader::RunAt(std::uint64_t offset) const {
  // The last run starting at or before offset; callers keep offset below total_. In the example,
  // offset 1200 is run 1, 200 into it, physical 10200.
  const auto after = std::upper_bound(starts_.begin(), starts_.end(), offset);
  return static_cast<std::size_t>(after - starts_.begin()) - 1;
}

template <typename Read>
ReadResult MappedSectorReader::Gather(std::uint64_t offset, void* buffer, std::size_t size,
                                      Read read) {
  ReadResult result;
  auto* out = static_cast<std::uint8_t*>(buffer);
  // A read is split at run edges: 300 bytes at logical 900 become 100 from physical 4900 and 200
  // from 10000. A short piece ends it with that piece's error and the bytes so far; reaching
  // total_ just ends it short.
  while (result.bytes < size && offset < total_) {
    const std::size_t i = RunAt(offset);
    const std::uint64_t into = offset - starts_[i];
    const std::size_t piece = static_cast<std::size_t>(
        std::min<std::uint64_t>(size - result.bytes, runs_[i].length - into));
    const ReadResult got = read(runs_[i].offset + into, out + result.bytes, piece);
    result.bytes += got.bytes;
    offset += got.bytes;
    if (got.bytes < piece) {
      result.error = got.error;
      break;
    }
  }
  return result;
}

ReadResult MappedSectorReader::ReadAt(std::uint64_t offset, void* buffer, std::size_t size) {
  return Gather(offset, buffer, size, [this](std::uint64_t at, void* into, std::size_t n) {
    return source_.ReadAt(at, into, n);
  });
}

ReadResult MappedSectorReader::ReadUncached(std::uint64_t offset, void* buffer, std::size_t size) {
  return Gather(offset, buffer, size, [this](std::uint64_t at, void* into, std::size_t n) {
    return source_.ReadUncached(at, into, n);
  });
}

std::vector<ByteRun> MappedSectorReader::PhysicalRuns(std::uint64_t offset,
                                                      std::uint64_t size) const {
  std::vector<ByteRun> out;
  // The same splitting as Gather without reading; physically adjacent pieces merge through Append,
  // and a range past total_ is cut there.
  while (size > 0 && offset < total_) {
    const std::size_t i = RunAt(offset);
    const std::uint64_t into = offset - starts_[i];
    const std::uint64_t piece = std::min(size, runs_[i].length - into);
    Append(out, runs_[i].offset + into, piece);
    offset += piece;
    size -= piece;
  }
  return out;
}

void MappedSectorReader::Forget(std::uint64_t offset, std::uint64_t size) {
  for (const ByteRun& r : PhysicalRuns(offset, size)) source_.Forget(r.offset, r.length);
}

bool MappedSectorReader::IsCached(std::uint64_t offset, std::uint64_t size) const {
  // True only if every physical piece is cached; an empty range, or one wholly past total_, gives
  // true.
  for (const ByteRun& r : PhysicalRuns(offset, size))
    if (!source_.IsCached(r.offset, r.length)) return false;
  return true;
}
