#include "disk/image/image_readers.h"
#include "disk/image/ewf_layout.h"
#include "disk/rescue_reader.h"
#include "support/failing_disk.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <random>

#include <sys/resource.h>

namespace {

int Shell(const std::string& command) {
  return std::system((command + " >/dev/null 2>&1").c_str());
}

std::vector<std::uint8_t> RandomBytes(std::size_t size) {
  std::mt19937 random(17);
  std::vector<std::uint8_t> bytes(size);
  for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
  return bytes;
}

std::vector<std::uint8_t> ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// An uncompressed E01 of random sectors, 64 sectors to a chunk, with one byte of chunk
// 15 (sectors 960-1023) changed after it was written.
class DamagedExpertWitness : public testing::Test {
 protected:
  void SetUp() override {
    bytes_ = RandomBytes(2048 * 512);
    WriteFile(dir_ / "disk.img", bytes_);
    ASSERT_EQ(
        Shell("ewfacquire -u -q -c none -b 64 -t " + (dir_ / "disk") + " " + (dir_ / "disk.img")),
        0);
    auto e01 = ReadWhole(dir_ / "disk.E01");
    const auto sector = bytes_.begin() + 1000 * 512;
    const auto at = std::search(e01.begin(), e01.end(), sector, sector + 32);
    ASSERT_NE(at, e01.end());
    *at ^= 0xFF;
    WriteFile(dir_ / "disk.E01", e01);
  }

  TempDir dir_;
  std::vector<std::uint8_t> bytes_;
};

TEST_F(DamagedExpertWitness, ABadChunkReadsAsUnreadableSectorsAndTheRestAsStored) {
  ASSERT_TRUE(IsExpertWitnessFile(dir_ / "disk.E01"));
  for (const char* name : {"a.E01", "a.e07", "a.EAB", "a.Ex01", "a.s01"})
    EXPECT_TRUE(HasExpertWitnessName(name)) << name;
  for (const char* name : {"a.img", "a.E1", "a.E001", "a.001", "E01"})
    EXPECT_FALSE(HasExpertWitnessName(name)) << name;
  std::string err;
  auto reader = OpenSectorReader(dir_ / "disk.E01", &err);
  ASSERT_NE(reader, nullptr) << err;
  EXPECT_TRUE(ReadsThroughLibewf(*reader));  // the library finds the chunk's checksum wrong
  EXPECT_EQ(reader->SectorCount(), 2048u);
  std::vector<std::uint8_t> out(bytes_.size());
  // A read over the chunk ends where the chunk begins, with a read error.
  ReadResult r = reader->ReadAt(0, out.data(), out.size());
  EXPECT_EQ(r.bytes, 960u * 512);
  EXPECT_EQ(r.error, EIO);
  EXPECT_EQ(std::memcmp(out.data(), bytes_.data(), r.bytes), 0);
  r = reader->ReadAt(1000 * 512, out.data(), 512);
  EXPECT_EQ(r.bytes, 0u);
  EXPECT_EQ(r.error, EIO);
  r = reader->ReadAt(1024 * 512, out.data(), 1024 * 512);
  EXPECT_EQ(r.bytes, 1024u * 512);
  EXPECT_EQ(std::memcmp(out.data(), bytes_.data() + 1024 * 512, r.bytes), 0);
  // The rescue reader narrows it to exactly the chunk's sectors.
  BadSectorMap map;
  RescueReader rescue(*reader, map);
  const ForwardRead forward = rescue.ReadForward(0, out.data(), out.size());
  EXPECT_FALSE(forward.lost);
  const RescueStats stats = rescue.Retry(CancelToken(), [](std::uint64_t, auto) {});
  EXPECT_EQ(stats.unreadable, 64u);
  EXPECT_EQ(map.Ranges(SectorState::kBad), (std::vector<SectorRange>{{960, 1024}}));
}

TEST(ExpertWitness, ASegmentReplacedAfterOpeningIsNoticedAndAnEmptyFileIsRefused) {
  TempDir dir;
  WriteFile(dir / "disk.img", RandomBytes(4096 * 512));
  ASSERT_EQ(
      Shell("ewfacquire -u -q -c none -S 1MiB -t " + (dir / "disk") + " " + (dir / "disk.img")), 0);
  std::string err;
  auto reader = OpenSectorReader(dir / "disk.E02", &err);  // any segment names the set
  ASSERT_NE(reader, nullptr) << err;
  EXPECT_EQ(reader->SectorCount(), 4096u);
  EXPECT_EQ(reader->CheckPresent(), "");
  std::filesystem::rename(dir / "disk.E02", dir / "moved.E02");
  WriteFile(dir / "disk.E02", {1, 2, 3});
  EXPECT_NE(reader->CheckPresent(), "");
  // Only the signature: the rest of the file is missing.
  WriteFile(dir / "bad.E01", {'E', 'V', 'F', 9, 13, 10, 0xFF, 0});
  EXPECT_EQ(OpenSectorReader(dir / "bad.E01", &err), nullptr);
  EXPECT_TRUE(err.starts_with("Not a readable Expert Witness image")) << err;
}

TEST(SplitImage, PiecesAreNumberedFromOneAndFoundPastAGap) {
  TempDir dir;
  for (const char* name : {"d.img.001", "d.img.002", "d.img.003", "d.img.005", "d.img.0004",
                           "d.img.00x", "e.img.004", "x.0001", "y.002"})
    WriteFile(dir / name, {0});
  EXPECT_EQ(SplitImagePieces(dir / "d.img.001"),
            (std::vector<std::string>{dir / "d.img.001", dir / "d.img.002", dir / "d.img.003",
                                      dir / "d.img.005"}));
  EXPECT_EQ(SplitImagePieces(dir / "x.0001"), std::vector<std::string>{dir / "x.0001"});
  EXPECT_TRUE(SplitImagePieces(dir / "y.002").empty());
  EXPECT_TRUE(SplitImagePieces(dir / "d.img").empty());
  EXPECT_TRUE(SplitImagePieces(dir / "d.01").empty());
}

// Reading every sector of `reader` against `bytes`: the sectors in `unreadable` fail with
// EIO (giving at most the bytes before a cut inside them), every other reads as the image
// holds it. A read from the start ends with EIO in the first unreadable sector.
void ExpectDisk(SectorReader& reader, const std::vector<std::uint8_t>& bytes,
                std::vector<SectorRange> unreadable) {
  ASSERT_EQ(reader.SizeBytes(), bytes.size());
  auto bad = [&](std::uint64_t s) {
    return std::any_of(unreadable.begin(), unreadable.end(),
                       [s](const SectorRange& r) { return s >= r.first && s < r.end; });
  };
  std::vector<std::uint8_t> out(512);
  std::uint64_t wrong = 0;
  for (std::uint64_t s = 0; s < bytes.size() / 512; ++s) {
    const ReadResult r = reader.ReadAt(s * 512, out.data(), 512);
    const bool same = std::memcmp(out.data(), bytes.data() + s * 512, r.bytes) == 0;
    const bool ok =
        bad(s) ? r.bytes < 512 && r.error == EIO && same : r.bytes == 512 && r.error == 0 && same;
    if (!ok && wrong++ < 5)
      ADD_FAILURE() << "sector " << s << ": " << r.bytes << " bytes, error " << r.error;
  }
  EXPECT_EQ(wrong, 0u);
  std::vector<std::uint8_t> whole(bytes.size());
  const ReadResult r = reader.ReadAt(0, whole.data(), whole.size());
  const std::uint64_t first_bad = unreadable.empty() ? bytes.size() / 512 : unreadable[0].first;
  EXPECT_GE(r.bytes, first_bad * 512);
  EXPECT_LT(r.bytes, unreadable.empty() ? bytes.size() + 1 : first_bad * 512 + 512);
  EXPECT_EQ(r.error, unreadable.empty() ? 0 : EIO);
  EXPECT_EQ(std::memcmp(whole.data(), bytes.data(), r.bytes), 0);
}

/// The runs of sectors of `reader` that do not read, each sector read alone.
std::vector<SectorRange> UnreadableRuns(SectorReader& reader) {
  std::vector<SectorRange> runs;
  std::vector<std::uint8_t> out(512);
  for (std::uint64_t s = 0; s < reader.SectorCount(); ++s) {
    if (reader.ReadAt(s * 512, out.data(), 512).bytes == 512) continue;
    if (!runs.empty() && runs.back().end == s)
      ++runs.back().end;
    else
      runs.push_back({s, s + 1});
  }
  return runs;
}

std::uint32_t Adler32(const std::uint8_t* data, std::size_t size) {
  std::uint32_t a = 1, b = 0;
  for (std::size_t i = 0; i < size; ++i) {
    a = (a + data[i]) % 65521;
    b = (b + a) % 65521;
  }
  return b << 16 | a;
}

std::uint64_t Le64(const std::uint8_t* p) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = v << 8 | p[i];
  return v;
}

/// Writes `sectors` as the media's sector count into every volume section of the segment
/// file at `path` and its copies, with their checksums, as a hostile image would.
void DeclareSectors(const std::string& path, std::uint64_t sectors) {
  std::vector<std::uint8_t> file = ReadWholeFile(path);
  for (std::size_t at = 13, n = 0; at + 76 <= file.size() && n < 100; ++n) {
    const std::string type(reinterpret_cast<const char*>(&file[at]));
    const std::size_t body = at + 76;
    if ((type == "volume" || type == "data") && body + 1052 <= file.size()) {
      for (int i = 0; i < 8; ++i)
        file[body + 16 + i] = static_cast<std::uint8_t>(sectors >> (8 * i));
      const std::uint32_t sum = Adler32(&file[body], 1048);
      for (int i = 0; i < 4; ++i) file[body + 1048 + i] = static_cast<std::uint8_t>(sum >> (8 * i));
    }
    if (type == "next" || type == "done") break;
    at = static_cast<std::size_t>(Le64(&file[at + 16]));
  }
  WriteFile(path, file);
}

// Six segments of 1 MiB of random sectors stored as they are, 64 sectors to a chunk: 31
// chunks (1984 sectors) in each of disk.E01 to disk.E05, 5 in disk.E06.
class ExpertWitnessSet : public testing::Test {
 protected:
  static constexpr std::uint64_t kPerSegment = 1984;

  void SetUp() override {
    bytes_ = RandomBytes(10240 * 512);
    WriteFile(dir_ / "disk.img", bytes_);
    ASSERT_EQ(Shell("ewfacquire -u -q -c none -b 64 -S 1MiB -t " + (dir_ / "disk") + " " +
                    (dir_ / "disk.img")),
              0);
    ASSERT_TRUE(std::filesystem::exists(dir_ / "disk.E06"));
    ASSERT_FALSE(std::filesystem::exists(dir_ / "disk.E07"));
  }

  /// Opens the set from disk.E01, first as it is (expected refused, naming `problem`),
  /// then with missing segments allowed.
  std::unique_ptr<SectorReader> OpenBoth(const std::string& problem) {
    std::string err;
    int error_number = 0;
    EXPECT_EQ(OpenSectorReader(dir_ / "disk.E01", &err, &error_number), nullptr);
    EXPECT_NE(err.find(problem), std::string::npos) << err;
    EXPECT_EQ(error_number, ENODATA);
    auto reader = OpenSectorReader(dir_ / "disk.E01", &err, &error_number, {true});
    EXPECT_NE(reader, nullptr) << err;
    if (reader) {
      EXPECT_FALSE(ReadsThroughLibewf(*reader));
    }
    return reader;
  }

  TempDir dir_;
  std::vector<std::uint8_t> bytes_;
};

// libewf reads a whole set, also when missing segments are allowed (a set with a gap, which
// it would read as zeros there or not open, is read chunk by chunk: see OpenBoth).
TEST_F(ExpertWitnessSet, AWholeSetIsReadThroughLibewf) {
  for (const bool allow : {false, true}) {
    std::string err;
    const auto whole = OpenSectorReader(dir_ / "disk.E04", &err, nullptr, {allow});
    ASSERT_NE(whole, nullptr) << err;
    EXPECT_TRUE(ReadsThroughLibewf(*whole));
    ExpectDisk(*whole, bytes_, {});
  }
  std::string err;
  auto plain = OpenSectorReader(dir_ / "disk.img", &err);
  ASSERT_NE(plain, nullptr) << err;
  EXPECT_FALSE(ReadsThroughLibewf(*plain));
}

TEST_F(ExpertWitnessSet, AMissingSegmentIsNamedAndAllowedReadsAsUnreadableSectors) {
  std::filesystem::remove(dir_ / "disk.E03");
  const auto reader = OpenBoth("disk.E03 is missing (disk.E04 ... disk.E06 follow it)");
  ASSERT_NE(reader, nullptr);
  ExpectDisk(*reader, bytes_, {{2 * kPerSegment, 3 * kPerSegment}});
  EXPECT_EQ(SourcePieces(dir_ / "disk.E02"),
            (std::vector<std::string>{dir_ / "disk.E01", dir_ / "disk.E02", dir_ / "disk.E04",
                                      dir_ / "disk.E05", dir_ / "disk.E06"}));
  // The rescue reader counts exactly the missing segment's sectors as bad.
  BadSectorMap map;
  RescueReader rescue(*reader, map);
  std::vector<std::uint8_t> out(1 << 20);
  for (std::uint64_t at = 0; at < reader->SizeBytes(); at += out.size())
    EXPECT_FALSE(rescue.ReadForward(at, out.data(), out.size()).lost);
  rescue.Retry(CancelToken(), [](std::uint64_t, auto) {});
  EXPECT_EQ(map.Ranges(SectorState::kBad),
            (std::vector<SectorRange>{{2 * kPerSegment, 3 * kPerSegment}}));
}

TEST_F(ExpertWitnessSet, TheLastSegmentMissingIsNamedByTheOneBeforeIt) {
  std::filesystem::remove(dir_ / "disk.E06");
  const auto reader = OpenBoth("disk.E06 is missing (disk.E05 does not end the image)");
  ASSERT_NE(reader, nullptr);
  ExpectDisk(*reader, bytes_, {{5 * kPerSegment, 10240}});
}

TEST_F(ExpertWitnessSet, ACutSegmentKeepsTheChunksBeforeTheCut) {
  // The table after the chunks is lost with the cut: the chunks before it are found by
  // walking them, 18 whole ones in 600000 bytes.
  std::filesystem::resize_file(dir_ / "disk.E02", 600000);
  const auto reader = OpenBoth("disk.E02 is cut short: 586 KiB of at least 993 KiB");
  ASSERT_NE(reader, nullptr);
  ExpectDisk(*reader, bytes_, {{kPerSegment + 18 * 64, 2 * kPerSegment}});
  // Cut inside a section header, and inside the file header.
  for (const std::uintmax_t size : {1200u, 9u}) {
    std::filesystem::resize_file(dir_ / "disk.E02", size);
    const auto cut = OpenBoth("disk.E02 is cut short");
    ASSERT_NE(cut, nullptr);
    EXPECT_EQ(UnreadableRuns(*cut), (std::vector<SectorRange>{{kPerSegment, 2 * kPerSegment}}));
  }
}

TEST_F(ExpertWitnessSet, ASegmentThatIsNotThisImagesIsNamed) {
  // Another image's third segment, of another size.
  TempDir other;
  WriteFile(other / "other.img", RandomBytes(12288 * 512));
  ASSERT_EQ(Shell("ewfacquire -u -q -c none -b 64 -S 1MiB -t " + (other / "other") + " " +
                  (other / "other.img")),
            0);
  const struct {
    std::string from;  // what stands in for disk.E03
    std::string problem;
  } cases[] = {
      {dir_ / "disk.E04", "disk.E03 says it is segment 4"},
      {other / "other.E03", "disk.E03 belongs to another image"},
      {dir_ / "disk.img", "disk.E03 is not an Expert Witness segment"},
  };
  const auto original = ReadWholeFile(dir_ / "disk.E03");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.problem);
    WriteFile(dir_ / "disk.E03", ReadWholeFile(c.from));
    const auto reader = OpenBoth(c.problem);
    ASSERT_NE(reader, nullptr);
    ExpectDisk(*reader, bytes_, {{2 * kPerSegment, 3 * kPerSegment}});
  }
  WriteFile(dir_ / "disk.E03", original);
  std::string err;
  auto whole = OpenSectorReader(dir_ / "disk.E03", &err);
  ASSERT_NE(whole, nullptr) << err;
  ExpectDisk(*whole, bytes_, {});
}

TEST_F(ExpertWitnessSet, ADeclaredSizeBeyondTheSegmentsIsRefusedOrCutToThem) {
  for (const char* name : {"disk.E01", "disk.E02", "disk.E03", "disk.E04", "disk.E05", "disk.E06"})
    DeclareSectors(dir_ / name, std::uint64_t{1} << 40);
  std::string err;
  int error_number = 0;
  EXPECT_EQ(OpenSectorReader(dir_ / "disk.E01", &err, &error_number), nullptr);
  EXPECT_NE(err.find("disk.E01 declares 512 TiB but its segments hold 5 MiB"), std::string::npos)
      << err;
  EXPECT_EQ(error_number, 0);  // nothing is missing that allowing it would read
  auto reader = OpenSectorReader(dir_ / "disk.E01", &err, &error_number, {true});
  ASSERT_NE(reader, nullptr) << err;
  ExpectDisk(*reader, bytes_, {});
  // With a segment missing as well, what may be read stays near what the segments could
  // hold, not the declared 512 TiB.
  std::filesystem::remove(dir_ / "disk.E04");
  reader = OpenSectorReader(dir_ / "disk.E01", &err, &error_number, {true});
  ASSERT_NE(reader, nullptr) << err;
  EXPECT_LT(reader->SizeBytes(), std::uint64_t{8} << 30);
  std::vector<std::uint8_t> out(3 * kPerSegment * 512);
  const ReadResult r = reader->ReadAt(0, out.data(), out.size());
  EXPECT_EQ(r.bytes, out.size());
  EXPECT_EQ(std::memcmp(out.data(), bytes_.data(), out.size()), 0);
  EXPECT_EQ(reader->ReadAt(3 * kPerSegment * 512, out.data(), 512).error, EIO);
}

// Sectors that did not read when the image was made were stored as zeros; the image lists
// them ("error2"), and they read as unreadable, not as those zeros.
TEST(ExpertWitnessAcquisition, SectorsThatDidNotReadWhenTheImageWasMadeAreUnreadable) {
  TempDir dir;
  const auto bytes = RandomBytes(2048 * 512);
  WriteFile(dir / "disk.img", bytes);
  FailingDisk disk(dir / "disk.img", {.loop = true});
  if (!disk.Ready()) GTEST_SKIP() << disk.Why();
  disk.Control("fail 1000-1003 EIO\n");
  ASSERT_EQ(Shell("ewfacquire -u -q -c none -r 0 -w -t " + (dir / "made") + " " + disk.Path()), 0);
  std::string err;
  const auto reader = OpenSectorReader(dir / "made.E01", &err);
  ASSERT_NE(reader, nullptr) << err;
  EXPECT_TRUE(ReadsThroughLibewf(*reader));  // which gives the zeros stored for them
  // ewfacquire reads a chunk at a time: the chunk around them is what it lists.
  ExpectDisk(*reader, bytes, {{960, 1024}});
}

/// Lowers the number of files this process may have open for as long as it lives.
class OpenFileLimit {
 public:
  explicit OpenFileLimit(rlim_t files) {
    ::getrlimit(RLIMIT_NOFILE, &before_);
    rlimit lower = before_;
    lower.rlim_cur = files;
    ::setrlimit(RLIMIT_NOFILE, &lower);
  }
  ~OpenFileLimit() { ::setrlimit(RLIMIT_NOFILE, &before_); }
  OpenFileLimit(const OpenFileLimit&) = delete;
  OpenFileLimit& operator=(const OpenFileLimit&) = delete;

 private:
  rlimit before_{};
};

// A large set reads whole, read backwards: through libewf, which holds every segment open,
// and, where the process may not open that many files, chunk by chunk with each segment
// opened again after it was closed.
TEST(ExpertWitnessFormats, ALargeSetReadsWhole) {
  TempDir dir;
  const auto bytes = RandomBytes(80 * 2048 * 512);
  WriteFile(dir / "disk.img", bytes);
  ASSERT_EQ(
      Shell("ewfacquire -u -q -c none -S 1MiB -t " + (dir / "disk") + " " + (dir / "disk.img")), 0);
  ASSERT_TRUE(std::filesystem::exists(dir / "disk.E80"));
  for (const bool few_files : {false, true}) {
    SCOPED_TRACE(few_files ? "120 open files" : "as many open files as the system gives");
    std::optional<OpenFileLimit> limit;
    if (few_files) limit.emplace(120);
    std::string err;
    const auto reader = OpenSectorReader(dir / "disk.E01", &err);
    ASSERT_NE(reader, nullptr) << err;
    EXPECT_EQ(ReadsThroughLibewf(*reader), !few_files);
    std::vector<std::uint8_t> out(1 << 20);
    for (std::uint64_t at = bytes.size(); at > 0;) {
      const std::uint64_t n = std::min<std::uint64_t>(at, out.size());
      at -= n;
      const ReadResult r = reader->ReadAt(at, out.data(), n);
      ASSERT_EQ(r.bytes, n) << "at " << at;
      ASSERT_EQ(std::memcmp(out.data(), bytes.data() + at, n), 0) << "at " << at;
    }
  }
}

// Every format ewfacquire writes, stored as it is and deflated, reads back byte for byte,
// including a last chunk of fewer sectors and a run of zeros that deflates to little: whole
// through libewf, and without its second segment chunk by chunk up to where that begins.
TEST(ExpertWitnessFormats, EveryFormatReadsAsTheDisk) {
  TempDir dir;
  std::vector<std::uint8_t> bytes = RandomBytes(3027 * 512);
  std::fill(bytes.begin() + 1000 * 512, bytes.begin() + 1700 * 512, 0);
  WriteFile(dir / "disk.img", bytes);
  for (const char* format : {"ewf", "smart", "ftk", "encase1", "encase2", "encase5", "encase6",
                             "encase7", "linen6", "ewfx"})
    for (const char* compression : {"none", "best"}) {
      SCOPED_TRACE(std::string(format) + " " + compression);
      const std::string target = dir / (std::string(format) + "-" + compression);
      ASSERT_EQ(Shell(std::string("ewfacquire -u -q -b 64 -S 1MiB -f ") + format + " -c " +
                      compression + " -t " + target + " " + (dir / "disk.img")),
                0);
      const std::string base = std::string(format) == "smart" ? ".s"
                               : std::string(format) == "ewf" || std::string(format) == "ewfx"
                                   ? ".e"
                                   : ".E";
      ASSERT_TRUE(std::filesystem::exists(target + base + "02"));
      std::string err;
      const auto reader = OpenSectorReader(target + base + "01", &err);
      ASSERT_NE(reader, nullptr) << err;
      EXPECT_TRUE(ReadsThroughLibewf(*reader));
      ExpectDisk(*reader, bytes, {});
      std::filesystem::rename(target + base + "02", dir / "moved");
      const auto first = OpenSectorReader(target + base + "01", &err, nullptr, {true});
      ASSERT_NE(first, nullptr) << err;
      EXPECT_FALSE(ReadsThroughLibewf(*first));
      const auto runs = UnreadableRuns(*first);
      ASSERT_EQ(runs.size(), 1u);
      EXPECT_GT(runs[0].first, 0u);
      EXPECT_EQ(runs[0].first % 64, 0u);
      EXPECT_EQ(runs[0].end, 3027u);
      ExpectDisk(*first, bytes, runs);
    }
}

TEST(ExpertWitnessFormats, ADeflatedSetWithASegmentMissingOrCutReadsAroundIt) {
  TempDir dir;
  std::vector<std::uint8_t> bytes = RandomBytes(9000 * 512);
  std::fill(bytes.begin() + 3000 * 512, bytes.begin() + 6000 * 512, 0);
  WriteFile(dir / "disk.img", bytes);
  ASSERT_EQ(Shell("ewfacquire -u -q -b 64 -c best -S 1MiB -t " + (dir / "disk") + " " +
                  (dir / "disk.img")),
            0);
  ASSERT_TRUE(std::filesystem::exists(dir / "disk.E03"));
  const auto e02 = ReadWholeFile(dir / "disk.E02");
  for (const bool cut : {false, true}) {
    SCOPED_TRACE(cut ? "cut" : "missing");
    if (cut)
      WriteFile(dir / "disk.E02", std::vector<std::uint8_t>(e02.begin(), e02.begin() + 400000));
    else
      std::filesystem::remove(dir / "disk.E02");
    std::string err;
    const auto reader = OpenSectorReader(dir / "disk.E01", &err, nullptr, {true});
    ASSERT_NE(reader, nullptr) << err;
    // One run of whole chunks does not read; every other sector reads as it was.
    const auto runs = UnreadableRuns(*reader);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_GT(runs[0].first, 0u);
    EXPECT_LT(runs[0].end, 9000u);
    EXPECT_EQ(runs[0].first % 64, 0u);
    EXPECT_EQ(runs[0].end % 64, 0u);
    ExpectDisk(*reader, bytes, runs);
  }
}

// Five pieces of 1 MiB of random bytes: disk.img.001 to disk.img.005.
class SplitImageSet : public testing::Test {
 protected:
  void SetUp() override {
    bytes_ = RandomBytes(5 * 2048 * 512);
    WriteFile(dir_ / "disk.img", bytes_);
    ASSERT_EQ(Shell("split -d -a 3 --numeric-suffixes=1 -b 1M " + (dir_ / "disk.img") + " " +
                    (dir_ / "disk.img.")),
              0);
    ASSERT_TRUE(std::filesystem::exists(dir_ / "disk.img.005"));
  }

  std::unique_ptr<SectorReader> OpenBoth(const std::string& problem) {
    std::string err;
    int error_number = 0;
    EXPECT_EQ(OpenSectorReader(dir_ / "disk.img.001", &err, &error_number), nullptr);
    EXPECT_NE(err.find(problem), std::string::npos) << err;
    EXPECT_EQ(error_number, ENODATA);
    auto reader = OpenSectorReader(dir_ / "disk.img.001", &err, &error_number, {true});
    EXPECT_NE(reader, nullptr) << err;
    return reader;
  }

  TempDir dir_;
  std::vector<std::uint8_t> bytes_;
};

TEST_F(SplitImageSet, AMissingPieceIsNamedAndAllowedReadsAsUnreadableSectors) {
  std::filesystem::remove(dir_ / "disk.img.003");
  const auto reader = OpenBoth("disk.img.003 is missing (disk.img.004 ... disk.img.005 follow it)");
  ASSERT_NE(reader, nullptr);
  ExpectDisk(*reader, bytes_, {{4096, 6144}});
  EXPECT_EQ(SourcePieces(dir_ / "disk.img.001"),
            (std::vector<std::string>{dir_ / "disk.img.001", dir_ / "disk.img.002",
                                      dir_ / "disk.img.004", dir_ / "disk.img.005"}));
  std::filesystem::remove(dir_ / "disk.img.004");
  EXPECT_NE(OpenBoth("disk.img.003 ... disk.img.004 are missing (disk.img.005 follows them)"),
            nullptr);
}

TEST_F(SplitImageSet, APieceCutShortIsNamedAndItsLostEndReadsAsUnreadable) {
  std::filesystem::resize_file(dir_ / "disk.img.002", 600000);
  const auto reader = OpenBoth("disk.img.002 is cut short: 586 KiB of 1 MiB");
  ASSERT_NE(reader, nullptr);
  // 600000 bytes end inside sector 1171 of the piece: that sector gives what it has.
  std::vector<std::uint8_t> out(512);
  const ReadResult r = reader->ReadAt((2048 + 1171) * 512, out.data(), 512);
  EXPECT_EQ(r.bytes, 600000u - 1171 * 512);
  EXPECT_EQ(r.error, EIO);
  EXPECT_EQ(std::memcmp(out.data(), bytes_.data() + (2048 + 1171) * 512, r.bytes), 0);
  ExpectDisk(*reader, bytes_, {{2048 + 1171, 4096}});
  // The last piece may be shorter: nothing is missing.
  std::filesystem::resize_file(dir_ / "disk.img.002", 1 << 20);
  std::filesystem::resize_file(dir_ / "disk.img.005", 1000);
  std::string err;
  EXPECT_NE(OpenSectorReader(dir_ / "disk.img.001", &err), nullptr) << err;
}

// The section chain is followed however it is built: sections that point back, to
// themselves or past the end end the chain there, with what is wrong said.
TEST(ExpertWitnessChain, AHostileChainEndsWithItsFault) {
  // Sections of a type, the offset of the next, and a size (0: not set, as some writers do).
  struct Section {
    std::string type;
    std::uint64_t next;
    std::uint64_t size = 0;
  };
  auto segment = [](std::vector<Section> sections, std::size_t file_size) {
    std::vector<std::uint8_t> file = {'E', 'V', 'F', 9, 13, 10, 0xFF, 0, 1, 1, 0, 0, 0};
    file.resize(file_size);
    std::size_t at = 13;
    for (const auto& [type, next, size] : sections) {
      std::memcpy(&file[at], type.data(), type.size());
      for (int i = 0; i < 8; ++i) {
        file[at + 16 + i] = static_cast<std::uint8_t>(next >> (8 * i));
        file[at + 24 + i] = static_cast<std::uint8_t>(size >> (8 * i));
      }
      const std::uint32_t sum = Adler32(&file[at], 72);
      for (int i = 0; i < 4; ++i) file[at + 72 + i] = static_cast<std::uint8_t>(sum >> (8 * i));
      at = static_cast<std::size_t>(next);
    }
    return file;
  };
  const struct {
    std::vector<std::uint8_t> file;
    EwfChainEnd end;
    std::string problem;
  } cases[] = {
      {segment({{"header", 13}}, 200), EwfChainEnd::kDamaged,
       "the header section at byte 13 points back to byte 13"},
      {segment({{"header", 89}, {"header", 13}}, 200), EwfChainEnd::kDamaged,
       "the header section at byte 89 points back to byte 13"},
      {segment({{"sectors", 1 << 20}}, 200), EwfChainEnd::kCut,
       "200 B of at least 1 MiB (the sectors section at byte 13 runs past its end)"},
      {segment({{"header", 150}}, 200), EwfChainEnd::kCut,
       "200 B of at least 226 B (a section header at byte 150 lies past its end)"},
      {segment({{"table", 200}, {"done", 200}}, 300), EwfChainEnd::kDamaged,
       "its chunk table at byte 13 fails its checksum"},
      {segment({{"header", 89, 76}, {"header", 189, 76}, {"done", 189}}, 300),
       EwfChainEnd::kDamaged,
       "the header section at byte 89 is 76 bytes long but the next one begins at byte 189"},
      {segment({{"header", 89, 76}, {"done", 89}}, 200), EwfChainEnd::kDone, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.problem);
    const EwfSegment read = ReadEwfSegment(MemorySegmentBytes(c.file.data(), c.file.size()));
    EXPECT_EQ(read.end, c.end);
    EXPECT_EQ(read.problem, c.problem);
    EXPECT_TRUE(read.tables.empty());
  }
}

}  // namespace
