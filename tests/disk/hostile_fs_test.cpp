// Damaged and hostile file systems read through the file-system reader process: real images
// made by their own tools, damaged here, can crash, hang or exhaust the reader, never the
// program, and what comes back stays inside the disk.
#include "disk/free_space.h"
#include "disk/memory_sector_reader.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include <unistd.h>
#include <csignal>

#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

std::string SeedFolder() {
  const char* dir = std::getenv("TRAWLEX_FS_SEEDS");
  return dir ? dir : TRAWLEX_FS_SEEDS;
}

std::vector<fs::path> Seeds() {
  std::vector<fs::path> seeds;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(SeedFolder(), ec))
    if (entry.path().extension() == ".img") seeds.push_back(entry.path());
  std::sort(seeds.begin(), seeds.end());
  return seeds;
}

#define NEED_SEEDS()                                          \
  if (Seeds().empty())                                        \
  GTEST_SKIP() << "no file-system images in " << SeedFolder() \
               << " (made by tests/support/make_fs_seeds.sh)"

std::vector<std::uint8_t> Load(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

/// Everything a layout says lies inside the disk, in order, and adds up.
void ExpectInside(const FreeSpaceLayout& layout, std::uint64_t disk) {
  std::uint64_t after = 0;
  for (const ByteRun& r : layout.runs) {
    ASSERT_GE(r.offset, after);
    ASSERT_GT(r.length, 0u);
    ASSERT_LE(r.length, disk - r.offset);
    after = r.offset + r.length;
  }
  for (const FileSystemArea& area : layout.file_systems) {
    ASSERT_LE(area.length, disk - area.offset);
    ASSERT_LE(area.free_bytes, area.length);
  }
  for (const DeletedEntry& entry : layout.deleted) {
    ASSERT_LT(entry.file_system, layout.file_systems.size());
    std::uint64_t total = 0;
    for (const ByteRun& r : entry.runs) {
      ASSERT_LT(r.offset, disk);
      ASSERT_LE(r.length, disk - r.offset);
      total += r.length;
    }
    ASSERT_LE(total, entry.size);
  }
}

bool SaysUnsafe(const FreeSpaceLayout& layout) {
  return std::any_of(layout.notes.begin(), layout.notes.end(), [](const std::string& note) {
    return note.find("could not be read safely") != std::string::npos;
  });
}

/// Images of every kind read, with random damage where their structures lie: whatever the
/// library does with them, the caller goes on and what comes back is inside the disk.
TEST(HostileFileSystems, DamagedImagesNeverTakeTheProgramDown) {
  NEED_SEEDS();
  const char* seconds_text = std::getenv("TRAWLEX_FS_MUTATION_SECONDS");
  const double seconds = seconds_text ? std::atof(seconds_text) : 10;
  std::vector<std::vector<std::uint8_t>> seeds;
  for (const fs::path& path : Seeds()) seeds.push_back(Load(path));
  std::mt19937_64 random(std::random_device{}());
  const auto seed_of_run = random();
  random.seed(seed_of_run);
  std::printf("mutation seed %llu\n", static_cast<unsigned long long>(seed_of_run));
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  int runs = 0;
  int unsafe = 0;
  while (std::chrono::steady_clock::now() < end) {
    std::vector<std::uint8_t> image = seeds[random() % seeds.size()];
    // Structures lie mostly near the start (boot sectors, superblocks, tables, the first
    // folders); sometimes anywhere. Fields are set to edge values as often as to noise.
    const int changes = 1 + static_cast<int>(random() % 24);
    for (int i = 0; i < changes; ++i) {
      const std::size_t span =
          random() % 4 == 0 ? image.size() : std::min<std::size_t>(image.size(), 1 << 17);
      const std::size_t at = random() % span;
      switch (random() % 4) {
        case 0:
          image[at] = static_cast<std::uint8_t>(random());
          break;
        case 1:
          image[at] ^= static_cast<std::uint8_t>(1u << (random() % 8));
          break;
        default: {
          static constexpr std::uint32_t kEdges[] = {0,          1,          0x7fffffff, 0x80000000,
                                                     0xffffffff, 0xfffffffe, 0x10000};
          const std::uint32_t v = kEdges[random() % std::size(kEdges)];
          for (std::size_t b = 0; b < 4 && at + b < image.size(); ++b)
            image[at + b] = static_cast<std::uint8_t>(v >> (8 * b));
        }
      }
    }
    MemorySectorReader disk(image);
    FileSystemReading reading;
    reading.seconds = 5;
    const FreeSpaceLayout layout = FindFreeSpace(disk, true, reading);
    ExpectInside(layout, image.size());
    if (HasFatalFailure()) return;
    ++runs;
    if (!SaysUnsafe(layout)) continue;
    ++unsafe;
    // Kept for a closer look when asked: the note says which kind and why.
    if (const char* keep = std::getenv("TRAWLEX_FS_MUTATION_KEEP")) {
      const std::string name = std::string(keep) + "/unsafe-" + std::to_string(unsafe);
      WriteFile(name + ".img", image);
      std::ofstream(name + ".txt") << ::testing::PrintToString(layout.notes) << "\n";
    }
  }
  std::printf("%d damaged images read, %d of them had a file system read unsafely\n", runs, unsafe);
  EXPECT_GT(runs, 0);
}

/// Runs `debugfs -w -f commands image`; false when it fails.
bool Debugfs(const std::string& image, const std::string& commands, const fs::path& dir) {
  const fs::path file = dir / "debugfs.cmd";
  std::ofstream(file) << commands;
  return std::system(
             ("debugfs -w -f " + file.string() + " " + image + " >/dev/null 2>&1").c_str()) == 0;
}

/// ext2 inodes of deleted files that claim sizes of 4 GiB and more (one with inline data), as
/// a damaged or hostile image has them: read at once, the files listed as partial, nothing of
/// them believed beyond the file system.
TEST(HostileFileSystems, DeletedFilesClaimingHugeSizes) {
  if (std::system("command -v mke2fs >/dev/null && command -v debugfs >/dev/null") != 0)
    GTEST_SKIP() << "needs mke2fs and debugfs (e2fsprogs)";
  TempDir dir;
  const fs::path files = dir.path() / "files";
  fs::create_directories(files);
  constexpr int kFiles = 300;
  for (int i = 0; i < kFiles; ++i)
    std::ofstream(files / ("f" + std::to_string(i))) << std::string(1500, static_cast<char>(i));
  const std::string image = dir / "ext2.img";
  ASSERT_EQ(
      std::system(("mke2fs -q -F -t ext2 -b 1024 -N 512 -d " + files.string() + " " + image + " 4M")
                      .c_str()),
      0);
  std::string commands;
  for (int i = 0; i < kFiles; ++i) commands += "rm /f" + std::to_string(i) + "\n";
  // Inodes 12 on are the files made; each claims 4 GiB and more, the first as inline data.
  for (int i = 0; i < kFiles; ++i) {
    const std::string inode = "<" + std::to_string(12 + i) + ">";
    commands += "sif " + inode + " size " + std::to_string((4ull << 30) + 4096ull * i) + "\n";
    commands += "sif " + inode + " links_count 0\n";
  }
  commands += "sif <12> flags 0x10000000\nsif <12> size 0xF0000000\n";
  ASSERT_TRUE(Debugfs(image, commands, dir.path()));

  std::string err;
  auto disk = OpenSectorReader(image, &err);
  ASSERT_TRUE(disk) << err;
  FileSystemReading reading;
  reading.seconds = 120;  // a safety bound only: the reading takes well under a second
  const FreeSpaceLayout layout = FindFreeSpace(*disk, true, reading);
  EXPECT_FALSE(SaysUnsafe(layout)) << ::testing::PrintToString(layout.notes);
  ASSERT_EQ(layout.file_systems.size(), 1u);
  ExpectInside(layout, disk->SizeBytes());
  EXPECT_GE(layout.deleted.size(), 1u);
  for (const DeletedEntry& entry : layout.deleted) {
    EXPECT_TRUE(entry.partial) << entry.path;
    EXPECT_TRUE(entry.runs.empty()) << entry.path;
    EXPECT_TRUE(entry.content.empty()) << entry.path;
  }
}

/// Kinds of file system the program does not list are never opened, even when their marks are
/// there: a UFS1 superblock (the library's own guess would open it, and a damaged one crashes
/// its block walk) leaves the disk searched whole, quietly.
TEST(HostileFileSystems, UnlistedKindsAreNotTried) {
  std::vector<std::uint8_t> image(4 << 20);
  std::mt19937 random(3);
  for (auto& b : image) b = static_cast<std::uint8_t>(random());
  // The UFS1 superblock at 8 KiB: its magic at 1372, sizes made plausible around it.
  std::uint8_t* sb = image.data() + 8192;
  const auto put32 = [](std::uint8_t* at, std::uint32_t v) { std::memcpy(at, &v, 4); };
  put32(sb + 1372, 0x00011954);
  put32(sb + 48, 1024);  // block size
  put32(sb + 52, 1024);  // fragment size
  put32(sb + 36, 4096);  // blocks
  MemorySectorReader disk(image);
  const FreeSpaceLayout layout = FindFreeSpace(disk, true);
  EXPECT_TRUE(layout.file_systems.empty());
  ASSERT_EQ(layout.runs.size(), 1u);
  EXPECT_EQ(layout.runs[0].length, image.size());
  EXPECT_FALSE(SaysUnsafe(layout)) << ::testing::PrintToString(layout.notes);
}

/// The disk as read by the file-system reader, counting the reads asked of it; at read number
/// `crash_at` the reader process is made to crash as a damaged file system would make it.
class CrashingDisk final : public SectorReader {
 public:
  CrashingDisk(SectorReader& disk, int crash_at) : disk_(disk), crash_at_(crash_at) {}
  ReadResult ReadAt(std::uint64_t offset, void* buffer, std::size_t size) override {
    if (++reads_ == crash_at_) CrashReaders();
    return disk_.ReadAt(offset, buffer, size);
  }
  [[nodiscard]] std::uint64_t SizeBytes() const override { return disk_.SizeBytes(); }
  [[nodiscard]] int Reads() const { return reads_; }

 private:
  static void CrashReaders() {
    for (const auto& entry : fs::directory_iterator("/proc")) {
      std::ifstream stat(entry.path() / "stat");
      std::string pid, name, state, parent;
      if (!(stat >> pid >> name >> state >> parent)) continue;
      if (name == "(trawlex-fs-read)" && parent == std::to_string(::getpid()))
        ::kill(std::stoi(pid), SIGSEGV);
    }
  }
  SectorReader& disk_;
  int crash_at_;
  int reads_ = 0;
};

/// A reader that crashes while it walks a file system it has opened: that file system is
/// searched whole, and the note names it and says why.
TEST(HostileFileSystems, ACrashedReaderIsSaid) {
  NEED_SEEDS();
  MemorySectorReader memory(Load(fs::path(SeedFolder()) / "ext4.img"));
  CrashingDisk count(memory, 0);
  ASSERT_EQ(FindFreeSpace(count, true).file_systems.size(), 1u);
  // The last read is one of the folder walk's, long after the file system was opened.
  CrashingDisk crashing(memory, count.Reads());
  const FreeSpaceLayout layout = FindFreeSpace(crashing, true);
  EXPECT_TRUE(layout.file_systems.empty());
  EXPECT_TRUE(layout.deleted.empty());
  ASSERT_EQ(layout.runs.size(), 1u);
  EXPECT_EQ(layout.runs[0].length, memory.SizeBytes());
  ASSERT_EQ(layout.notes.size(), 1u);
  EXPECT_EQ(layout.notes[0],
            "The ext4 file system at sector 0 could not be read safely: its structures are "
            "damaged; it is searched whole.");
}

/// A disk that answers slowly: each read takes `delay`, and the first read is told.
class SlowDisk final : public SectorReader {
 public:
  SlowDisk(SectorReader& disk, std::chrono::milliseconds delay) : disk_(disk), delay_(delay) {}
  ReadResult ReadAt(std::uint64_t offset, void* buffer, std::size_t size) override {
    read_.store(true);
    std::this_thread::sleep_for(delay_);
    return disk_.ReadAt(offset, buffer, size);
  }
  [[nodiscard]] std::uint64_t SizeBytes() const override { return disk_.SizeBytes(); }
  [[nodiscard]] bool Read() const { return read_.load(); }

 private:
  SectorReader& disk_;
  std::chrono::milliseconds delay_;
  std::atomic<bool> read_{false};
};

/// A file system that takes longer to read than it may is searched whole and said; a stop
/// ends the reading at once, with nothing of it kept.
TEST(HostileFileSystems, TimeLimitAndStop) {
  NEED_SEEDS();
  const std::vector<std::uint8_t> image = Load(fs::path(SeedFolder()) / "ext4.img");
  ASSERT_FALSE(image.empty());
  MemorySectorReader memory(image);
  {
    SlowDisk slow(memory, std::chrono::milliseconds(200));
    FileSystemReading reading;
    reading.seconds = 0.5;
    const FreeSpaceLayout layout = FindFreeSpace(slow, true, reading);
    EXPECT_TRUE(layout.file_systems.empty());
    ASSERT_EQ(layout.runs.size(), 1u);
    EXPECT_EQ(layout.runs[0].length, image.size());
    ASSERT_FALSE(layout.notes.empty());
    EXPECT_NE(layout.notes.back().find("took longer than"), std::string::npos)
        << layout.notes.back();
  }
  {
    SlowDisk slow(memory, std::chrono::milliseconds(5));
    CancelToken cancel;
    std::thread stopper([&] {
      while (!slow.Read()) std::this_thread::yield();
      cancel.Cancel();
    });
    FileSystemReading reading;
    reading.cancel = &cancel;
    const FreeSpaceLayout layout = FindFreeSpace(slow, true, reading);
    stopper.join();
    EXPECT_TRUE(layout.file_systems.empty());
    EXPECT_TRUE(layout.deleted.empty());
    ASSERT_FALSE(layout.notes.empty());
    EXPECT_NE(layout.notes.back().find("stopped"), std::string::npos) << layout.notes.back();
  }
}

}  // namespace
