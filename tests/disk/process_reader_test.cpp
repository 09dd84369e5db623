// Sources read through trawlex-disk-reader: the same bytes and errors as the source read in
// this process, reads that fail clearly when the reader process dies or answers wrong, and a
// read that never returns given up by AbandonSourceReads.

#include "disk/process_reader/process_sector_reader.h"
#include "disk/process_reader/reader_protocol.h"
#include "support/failing_disk.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include "support/proc_files.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <random>
#include <thread>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;

/// How long anything here may take before the test calls it a hang.
constexpr auto kSafety = seconds(10);

int Shell(const std::string& command) {
  return std::system((command + " >/dev/null 2>&1").c_str());
}

std::vector<std::uint8_t> RandomBytes(std::size_t size, unsigned seed) {
  std::mt19937_64 random(seed);
  std::vector<std::uint8_t> bytes(size);
  for (std::size_t i = 0; i + 8 <= size; i += 8) {
    const std::uint64_t v = random();
    std::memcpy(bytes.data() + i, &v, 8);
  }
  return bytes;
}

/// One read, as both readers are asked for it.
struct Read {
  std::uint64_t offset;
  std::size_t size;
  bool uncached = false;
};

std::string Describe(const Read& r) {
  return (r.uncached ? "uncached read of " : "read of ") + std::to_string(r.size) + " at " +
         std::to_string(r.offset);
}

/// Page-aligned memory, as a scan's buffers are: a read of a FUSE file past the page cache is
/// cut into requests by the pages of the memory it lands in, and so fails where they fall.
struct PageBuffer {
  explicit PageBuffer(std::size_t size)
      : bytes(static_cast<std::uint8_t*>(std::aligned_alloc(4096, (size + 4096) / 4096 * 4096))) {}
  ~PageBuffer() { std::free(bytes); }
  std::uint8_t* bytes;
};

/// Asks both readers for each read and expects the same answer, bytes and errno.
void ExpectSameReads(SectorReader& own, SectorReader& through, const std::vector<Read>& reads) {
  std::size_t largest = 0;
  for (const Read& r : reads) largest = std::max(largest, r.size);
  PageBuffer a(largest), b(largest);
  for (const Read& r : reads) {
    std::memset(a.bytes, 0xAA, r.size);
    std::memset(b.bytes, 0x55, r.size);
    const ReadResult want = r.uncached ? own.ReadUncached(r.offset, a.bytes, r.size)
                                       : own.ReadAt(r.offset, a.bytes, r.size);
    const ReadResult got = r.uncached ? through.ReadUncached(r.offset, b.bytes, r.size)
                                      : through.ReadAt(r.offset, b.bytes, r.size);
    ASSERT_EQ(got.bytes, want.bytes) << Describe(r);
    ASSERT_EQ(got.error, want.error) << Describe(r);
    ASSERT_EQ(std::memcmp(a.bytes, b.bytes, want.bytes), 0) << Describe(r);
  }
}

/// The reads a scan makes (1 MiB and a little more, in 128 KiB pieces, a chunk after another),
/// then reads of any size anywhere, across the end and past it, cached or not.
std::vector<Read> ReadsOf(std::uint64_t size, unsigned seed) {
  std::vector<Read> reads;
  for (std::uint64_t chunk = 0; chunk < size; chunk += 1 << 20)
    for (std::uint64_t at = chunk; at < std::min(size, chunk + (1 << 20) + 2048); at += 128 << 10)
      reads.push_back(
          {at, static_cast<std::size_t>(std::min<std::uint64_t>(128 << 10, size - at))});
  std::mt19937 random(seed);
  for (int i = 0; i < 300; ++i) {
    const std::uint64_t offset = random() % (size + 4096);
    const std::size_t length = i % 10 == 0 ? random() % (9 << 20) : random() % (300 << 10);
    reads.push_back({offset, length, i % 7 == 0});
  }
  reads.push_back({size - 100, 4096});
  reads.push_back({size, 512});
  reads.push_back({size + (1 << 20), 512});
  reads.push_back({0, 0});
  return reads;
}

class ProcessReaderTest : public testing::Test {
 protected:
  void SetUp() override {
    bytes_ = RandomBytes((23u << 20) + 777, 1);
    image_ = dir_ / "disk.img";
    WriteFile(image_, bytes_);
  }

  std::unique_ptr<ProcessSectorReader> OpenThrough(const std::string& path) {
    std::string err;
    auto reader = ProcessSectorReader::Open(path, &err);
    EXPECT_TRUE(reader) << err;
    return reader;
  }

  TempDir dir_;
  std::vector<std::uint8_t> bytes_;
  std::string image_;
};

/// A plain image, a split one and an Expert Witness set (when ewfacquire is there) read
/// through the reader process give what they give read here.
TEST_F(ProcessReaderTest, ReadsWhatTheSourceGivesReadHere) {
  const std::string split = dir_ / "split/disk.";
  ASSERT_EQ(Shell("mkdir -p " + (dir_ / "split") + " && split -d -a 3 --numeric-suffixes=1 -b 5M " +
                  image_ + " " + split),
            0);
  std::vector<std::string> sources = {image_, split + "001"};
  if (Shell("command -v ewfacquire") == 0) {
    ASSERT_EQ(Shell("ewfacquire -u -q -c none -b 64 -S 8MiB -t " + (dir_ / "ewf") + " " + image_),
              0);
    sources.push_back(dir_ / "ewf.E01");
  }
  for (const std::string& source : sources) {
    SCOPED_TRACE(source);
    std::string err;
    const auto own = OpenSectorReader(source, &err);
    ASSERT_TRUE(own) << err;
    const auto through = OpenThrough(source);
    ASSERT_TRUE(through);
    EXPECT_EQ(through->SizeBytes(), own->SizeBytes());
    EXPECT_EQ(through->LogicalSectorSize(), own->LogicalSectorSize());
    EXPECT_EQ(through->CheckPresent(), "");
    ExpectSameReads(*own, *through, ReadsOf(own->SizeBytes(), 2));
  }
}

/// Threads reading chunks in turn, as a scan's workers do, each get the disk's bytes.
TEST_F(ProcessReaderTest, ThreadsReadingAtOnceEachGetTheirBytes) {
  const auto reader = OpenThrough(image_);
  ASSERT_TRUE(reader);
  constexpr std::uint64_t kChunk = 1 << 20;
  const std::uint64_t chunks = (bytes_.size() + kChunk - 1) / kChunk;
  std::atomic<std::uint64_t> next{0};
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      std::vector<std::uint8_t> buffer(kChunk + 65536);
      for (std::uint64_t c; (c = next++) < chunks;) {
        const std::uint64_t first = c * kChunk;
        const std::size_t want = std::min<std::uint64_t>(kChunk + 65536, bytes_.size() - first);
        (void)reader->IsCached(first, want);  // as a scan asks before each chunk
        for (std::size_t have = 0; have < want; have += 128 << 10) {
          const std::size_t piece = std::min<std::size_t>(128 << 10, want - have);
          const ReadResult r = reader->ReadAt(first + have, buffer.data() + have, piece);
          if (r.bytes != piece || r.error != 0 ||
              std::memcmp(buffer.data() + have, bytes_.data() + first + have, piece) != 0)
            ++wrong;
        }
        reader->Forget(first, want);
      }
    });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
}

/// A reader opened on a thread that has ended reads on: its process does not end with that
/// thread.
TEST_F(ProcessReaderTest, AReaderOutlivesTheThreadThatOpenedIt) {
  std::unique_ptr<ProcessSectorReader> reader;
  std::thread([&] { reader = OpenThrough(image_); }).join();
  ASSERT_TRUE(reader);
  std::vector<std::uint8_t> buffer(1 << 20);
  const ReadResult r = reader->ReadAt(20 << 20, buffer.data(), buffer.size());
  EXPECT_EQ(r.error, 0);
  ASSERT_EQ(r.bytes, buffer.size());
  EXPECT_EQ(std::memcmp(buffer.data(), bytes_.data() + (20 << 20), buffer.size()), 0);
}

/// A loop device over an image, read-only, taken down at the end.
class LoopDevice {
 public:
  explicit LoopDevice(const std::string& image) {
    if (::geteuid() != 0) return;
    if (FILE* p = ::popen(("losetup -r -f --show " + image + " 2>/dev/null").c_str(), "r")) {
      char line[256] = {};
      if (std::fgets(line, sizeof line, p)) path_.assign(line, std::strcspn(line, "\n"));
      ::pclose(p);
    }
  }
  ~LoopDevice() {
    if (!path_.empty()) Shell("losetup -d " + path_);
  }
  LoopDevice(const LoopDevice&) = delete;
  LoopDevice& operator=(const LoopDevice&) = delete;
  [[nodiscard]] const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

/// The page cache is told as it was before the reader's own reads ahead filled it: on a disk
/// the kernel reads nothing ahead of, no piece is cached before it is read, though the reader
/// has read the windows after it.
TEST_F(ProcessReaderTest, CachedMeansCachedBeforeTheReadsAhead) {
  LoopDevice loop(image_);
  if (loop.Path().empty()) GTEST_SKIP() << "needs root: a loop device";
  ASSERT_EQ(Shell("blockdev --setra 0 " + loop.Path() + " && blockdev --flushbufs " + loop.Path()),
            0);
  const auto reader = OpenThrough(loop.Path());
  ASSERT_TRUE(reader);
  std::vector<std::uint8_t> buffer(128 << 10);
  for (std::uint64_t at = 0; at < (16u << 20); at += buffer.size()) {
    ASSERT_FALSE(reader->IsCached(at, buffer.size())) << at;
    ASSERT_EQ(reader->ReadAt(at, buffer.data(), buffer.size()).bytes, buffer.size());
    ASSERT_EQ(std::memcmp(buffer.data(), bytes_.data() + at, buffer.size()), 0) << at;
  }
  // What was read is cached for a reader that comes after.
  const auto again = OpenThrough(loop.Path());
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->IsCached(0, 4 << 20));
  ASSERT_EQ(again->ReadAt(0, buffer.data(), buffer.size()).bytes, buffer.size());
  EXPECT_TRUE(again->IsCached(1 << 20, 1 << 20));
  EXPECT_FALSE(again->IsCached(20 << 20, 1 << 20));
}

/// A source that cannot be opened says so as the reader here says it.
TEST_F(ProcessReaderTest, OpenFailuresAreTheSourcesOwn) {
  ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0600), 0);
  fs::create_directories(dir_ / "folder");
  for (const std::string& path : {dir_ / "missing.img", dir_ / "fifo", dir_ / "folder"}) {
    SCOPED_TRACE(path);
    std::string want_err, got_err;
    int want_errno = -1, got_errno = -1;
    EXPECT_FALSE(OpenSectorReader(path, &want_err, &want_errno));
    EXPECT_FALSE(ProcessSectorReader::Open(path, &got_err, &got_errno));
    EXPECT_EQ(got_err, want_err);
    EXPECT_EQ(got_errno, want_errno);
  }
}

/// Without the program beside this one, opening fails and says what is missing.
TEST_F(ProcessReaderTest, AMissingProgramIsSaidSo) {
  fs::create_directories(dir_ / "empty");
  ::setenv("TRAWLEX_LIBEXEC_DIR", (dir_ / "empty").c_str(), 1);
  std::string err;
  int error_number = 0;
  const auto reader = OpenProcessSectorReader(image_, &err, &error_number);
  ::unsetenv("TRAWLEX_LIBEXEC_DIR");
  EXPECT_FALSE(reader);
  EXPECT_NE(err.find("the program trawlex-disk-reader is not installed beside"), std::string::npos)
      << err;
  EXPECT_EQ(error_number, ENOENT);
}

/// Waits, up to kSafety, for the process `pid` (a child of this one) to end.
bool Ends(pid_t pid) {
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (pidfd < 0) return false;
  pollfd p{pidfd, POLLIN, 0};
  const int ready = ::poll(&p, 1, static_cast<int>(kSafety / std::chrono::milliseconds(1)));
  ::close(pidfd);
  return ready == 1;
}

/// A reader process that dies makes the reads that need it fail at once, with a reason.
TEST_F(ProcessReaderTest, AKilledReaderProcessFailsReadsClearly) {
  const auto reader = OpenThrough(image_);
  ASSERT_TRUE(reader);
  std::vector<std::uint8_t> buffer(64 << 10);
  ASSERT_EQ(reader->ReadAt(0, buffer.data(), buffer.size()).bytes, buffer.size());
  ASSERT_EQ(::kill(reader->ChildPid(), SIGKILL), 0);
  ASSERT_TRUE(Ends(reader->ChildPid()));
  // Out of the page cache, so that the read needs the reader process (cached bytes are read
  // without it).
  const int fd = ::open(image_.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ::fdatasync(fd);  // dirty pages stay cached until written
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  ::close(fd);
  auto read = std::async(std::launch::async,
                         [&] { return reader->ReadAt(20 << 20, buffer.data(), buffer.size()); });
  ASSERT_EQ(read.wait_for(kSafety), std::future_status::ready);
  const ReadResult r = read.get();
  EXPECT_EQ(r.bytes, 0u);
  EXPECT_EQ(r.error, EIO);
  EXPECT_EQ(reader->ReadUncached(0, buffer.data(), 512).error, EIO);
  EXPECT_FALSE(reader->IsCached(0, 512));
  EXPECT_EQ(reader->CheckPresent(),
            "The program trawlex-disk-reader, which reads the disk, was killed by signal 9 "
            "(Killed)");
}

/// A reader process that answers what was not asked, or dies on a request, is not believed:
/// the read fails, and nothing of its answer is taken.
TEST_F(ProcessReaderTest, WrongAnswersFailTheRead) {
  // A stand-in for the program, speaking its protocol as told by `FAKE_READER`.
  const std::string folder = dir_ / "fake";
  fs::create_directories(folder);
  const std::string script = folder + "/" + kDiskReaderProgram;
  std::ofstream(script) << "#!/usr/bin/env python3\n"
                        << "import os, signal, socket, struct, sys, select\n"
                        << "mode = os.environ['FAKE_READER']\n"
                        << "channels = int(sys.argv[-3])\n"
                        << "control = socket.socket(fileno=" << kReaderControlFd << ")\n"
                        << "hello = struct.pack('<IIiIQI', " << kReaderMagic
                        << ", 1, 0, 512, 1 << 20, 0)\n"
                        << "control.send(hello.ljust(" << sizeof(ReaderHello) << ", b'\\0'))\n"
                        << "data = [socket.socket(fileno=" << kReaderFirstChannelFd
                        << " + i) for i in range(channels)]\n"
                        << "while True:\n"
                        << "  for s in select.select(data + [control], [], [])[0]:\n"
                        << "    request = s.recv(64)\n"
                        << "    if not request: sys.exit(0)\n"
                        << "    op, seq, offset, size = struct.unpack('<IIQQ', request)\n"
                        << "    if mode == 'crash': os.kill(os.getpid(), signal.SIGSEGV)\n"
                        << "    bytes_ = size + 4096 if mode == 'too-many' else size\n"
                        << "    seq = seq + 1 if mode == 'out-of-turn' else seq\n"
                        << "    reply = struct.pack('<IiQQI', seq, 0, bytes_, 0, 0)\n"
                        << "    s.send(reply[:5] if mode == 'cut' else reply)\n";
  fs::permissions(script, fs::perms::owner_all);
  static_assert(sizeof(ReaderRequest) == 24 && kReaderReplyHead == 28);
  if (Shell("command -v python3") != 0) GTEST_SKIP() << "needs python3 for the stand-in";
  const struct {
    const char* mode;
    const char* says;
  } cases[] = {
      {"too-many", "answered what was not asked"},
      {"out-of-turn", "answered what was not asked"},
      {"cut", "answered what was not asked"},
      {"crash", "was killed by signal 11 (Segmentation fault)"},
  };
  ::setenv("TRAWLEX_LIBEXEC_DIR", folder.c_str(), 1);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    ::setenv("FAKE_READER", c.mode, 1);
    std::string err;
    const auto reader = ProcessSectorReader::Open(image_, &err);
    ASSERT_TRUE(reader) << err;
    EXPECT_EQ(reader->SizeBytes(), 1u << 20);
    std::vector<std::uint8_t> buffer(4096, 0x5A);
    const ReadResult r = reader->ReadAt(0, buffer.data(), buffer.size());
    EXPECT_EQ(r.bytes, 0u);
    EXPECT_EQ(r.error, EIO);
    EXPECT_NE(reader->CheckPresent().find(c.says), std::string::npos) << reader->CheckPresent();
    EXPECT_EQ(reader->ReadAt(8192, buffer.data(), buffer.size()).error, EIO);
  }
  ::unsetenv("TRAWLEX_LIBEXEC_DIR");
  ::unsetenv("FAKE_READER");
}

/// Sectors that fail come through as they fail here: how far each read got, and its errno.
TEST_F(ProcessReaderTest, FailingSectorsFailAsTheyDoHere) {
  FailingDisk disk(image_, {.loop = false});
  if (!disk.Ready()) GTEST_SKIP() << disk.Why();
  disk.Control("fail 3000-3003 EIO\nfail 9001 ENXIO\nfail 30000-30999\n");
  std::string err;
  const auto own = OpenSectorReader(disk.Path(), &err);
  ASSERT_TRUE(own) << err;
  const auto through = OpenThrough(disk.Path());
  ASSERT_TRUE(through);
  std::vector<Read> reads = ReadsOf(bytes_.size(), 3);
  for (const std::uint64_t lba : {2990u, 3000u, 3002u, 3004u, 9000u, 9001u, 29999u, 31000u}) {
    reads.push_back({lba * 512, 512});
    reads.push_back({lba * 512, 128 << 10});
    reads.push_back({lba * 512 - 65536, 128 << 10});
    reads.push_back({lba * 512, 4096, true});
  }
  ExpectSameReads(*own, *through, reads);
}

/// Is thread `pid`'s task waiting in a pread64 (/proc/PID/task/*/syscall)?
bool WaitsInARead(pid_t pid) {
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task/";
  for (const std::string& task : ProcEntries(tasks))
    if (ProcText(tasks + task + "/syscall").starts_with(std::to_string(SYS_pread64) + " "))
      return true;
  return false;
}

/// A read that never returns is given up by AbandonSourceReads: it returns at once with
/// ECANCELED, as every later read does; the reader process, held in the kernel by its read,
/// is killed and ends once the read does. A reader opened afterwards reads as usual.
TEST_F(ProcessReaderTest, AReadThatNeverReturnsIsGivenUp) {
  FailingDisk disk(image_, {.loop = false});
  if (!disk.Ready()) GTEST_SKIP() << disk.Why();
  const auto reader = OpenThrough(disk.Path());
  ASSERT_TRUE(reader);
  disk.Control("hang\n");
  std::vector<std::uint8_t> buffer(128 << 10);
  auto read = std::async(std::launch::async,
                         [&] { return reader->ReadAt(0, buffer.data(), buffer.size()); });
  // The read is under way once the reader process waits in it.
  const auto deadline = std::chrono::steady_clock::now() + kSafety;
  while (!WaitsInARead(reader->ChildPid()) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(WaitsInARead(reader->ChildPid()));
  EXPECT_EQ(read.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);

  const auto given_up = std::chrono::steady_clock::now();
  AbandonSourceReads();
  ASSERT_EQ(read.wait_for(kSafety), std::future_status::ready);
  std::printf("the waiting read returned %.3f s after it was given up\n",
              std::chrono::duration<double>(std::chrono::steady_clock::now() - given_up).count());
  const ReadResult r = read.get();
  EXPECT_EQ(r.bytes, 0u);
  EXPECT_EQ(r.error, ECANCELED);
  EXPECT_EQ(reader->ReadAt(1 << 20, buffer.data(), 512).error, ECANCELED);
  EXPECT_EQ(reader->ReadUncached(0, buffer.data(), 512).error, ECANCELED);
  EXPECT_EQ(reader->CheckPresent(), "The disk did not answer, and its reads were given up");

  // Another source, opened now, reads.
  const auto later = OpenThrough(image_);
  ASSERT_TRUE(later);
  ASSERT_EQ(later->ReadAt(0, buffer.data(), buffer.size()).bytes, buffer.size());
  EXPECT_EQ(std::memcmp(buffer.data(), bytes_.data(), buffer.size()), 0);

  disk.Control("");  // the read in the kernel returns, and the killed process ends
  EXPECT_TRUE(Ends(reader->ChildPid()));
}

}  // namespace
