// Disks full of one file header, made by the tools that write them, scanned with real ends:
// each start is listed, yet the files listed add up to about the disk once, not once per
// header. Files of a kind held in a file of the same kind, or right after one, still come out
// at their own length.

#include "detect/file_catalogue.h"
#include "disk/memory_sector_reader.h"
#include "recovery/scan_engine.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

/// Runs `command` in a shell with its output thrown away; true when it exits with 0.
bool RunShell(const std::string& command) {
  return std::system(("(" + command + ") >/dev/null 2>&1").c_str()) == 0;
}

Bytes RandomBytes(std::size_t size, std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  Bytes bytes(size);
  for (auto& b : bytes) b = static_cast<std::uint8_t>(rng());
  return bytes;
}

/// The files a scan with real ends lists, by start sector; the scan must complete.
std::map<std::uint64_t, TfileExt> ScanWithRealEnds(Bytes disk) {
  MemorySectorReader reader(std::move(disk));
  DiskInfo info;
  info.SetSectorCount(reader.SectorCount());
  FoundTypeRows rows;
  CancelToken cancel;
  ScanObserver quiet;
  ScanOptions options;
  options.real_ends = true;
  options.workers = 2;
  EXPECT_EQ(ScanDisk(reader, info, rows, cancel, quiet, options).reason, ScanEnd::kCompleted);
  std::map<std::uint64_t, TfileExt> found;
  for (int k = 0; k < FoundTypeRows::size(); ++k)
    for (const TfileExt& f : rows[k].Files()) found[f.LBA] = f;
  return found;
}

/// What saving every listed file would write.
std::uint64_t ListedBytes(const std::map<std::uint64_t, TfileExt>& found) {
  std::uint64_t sum = 0;
  for (const auto& [lba, f] : found) sum += f.Size;
  return sum;
}

/// Where `part` lies in `whole`, or npos.
std::size_t Find(const Bytes& whole, const Bytes& part) {
  const auto at = std::search(whole.begin(), whole.end(), part.begin(), part.end());
  return at == whole.end() ? std::string::npos : static_cast<std::size_t>(at - whole.begin());
}

/// One sector that a tool wrote as the start of a file which the next sector may go on: the
/// header of an empty tar member, a stored ZIP entry of 512 bytes, a gzip member of 512
/// bytes, an xz stream with its padding, a zstd frame of 512 bytes.
struct HeaderSector {
  const char* tag;
  const char* make;  ///< shell commands run in a fresh folder; they leave the bytes in "out"
};

const HeaderSector kHeaderSectors[] = {
    {"TAR", ": > a && tar --format=gnu -cf t.tar a && head -c 512 t.tar > out"},
    {"ZIP", "head -c 481 /dev/urandom > a && zip -q -X -0 z.zip a && head -c 512 z.zip > out"},
    {"GZ",
     "for n in $(seq 480 500); do head -c $n /dev/urandom | gzip -n -c > out;"
     " [ $(stat -c %s out) = 512 ] && break; done"},
    {"XZ", "printf 'repeated' | xz -c > out && truncate -s 512 out"},
    {"ZST",
     "for n in $(seq 490 510); do head -c $n /dev/urandom | zstd -q -c --no-check > out;"
     " [ $(stat -c %s out) = 512 ] && break; done"},
};

class RepeatedHeaders : public testing::TestWithParam<HeaderSector> {};

TEST_P(RepeatedHeaders, EveryStartIsListedAndTheFilesAddUpToTheDiskAboutOnce) {
  const HeaderSector& kind = GetParam();
  TempDir dir;
  if (!RunShell("cd '" + dir.path().string() + "' && " + kind.make))
    GTEST_SKIP() << "the tool for " << kind.tag << " did not run";
  const Bytes sector = ReadWholeFile(dir / "out");
  ASSERT_EQ(sector.size(), 512u) << "the tool wrote another length";
  constexpr std::size_t kSectors = 16384;  // 8 MiB
  Bytes disk;
  for (std::size_t s = 0; s < kSectors; ++s) disk.insert(disk.end(), sector.begin(), sector.end());

  const auto found = ScanWithRealEnds(disk);
  ASSERT_EQ(found.size(), kSectors) << "every header is listed";
  const TfileExt& first = found.at(0);
  EXPECT_EQ(FileTypeTag(first.Type), kind.tag);
  // The first header's file takes the whole disk (an xz file ends before its last padding).
  EXPECT_GT(first.Size, disk.size() - 512);
  EXPECT_LE(first.Size, disk.size());
  // Every later header is a member of it: saved with it, and listed up to the next header.
  std::size_t longer = 0;
  for (const auto& [lba, f] : found)
    if (lba > 0 && (f.Size > 512 || f.End == EndReason::kFormat || f.End == EndReason::kBroken))
      ++longer;
  EXPECT_EQ(longer, 0u);
  EXPECT_LE(ListedBytes(found), 2 * disk.size());
}

INSTANTIATE_TEST_SUITE_P(Tools, RepeatedHeaders, testing::ValuesIn(kHeaderSectors),
                         [](const testing::TestParamInfo<HeaderSector>& info) {
                           return std::string(info.param.tag);
                         });

/// A tar archive of one 8 MiB member whose bytes hold 256 copies of the archive's first
/// header: each copy claims the whole member again, past the archive's end.
TEST(RepeatedHeaders, CopiesOfAHeaderInsideItsMemberAreNotEachListedAtItsLength) {
  TempDir dir;
  WriteFile(dir / "big.bin", RandomBytes(8 << 20, 3));
  if (!RunShell("cd '" + dir.path().string() + "' && tar --format=gnu -cf big.tar big.bin"))
    GTEST_SKIP() << "no tar";
  const Bytes tar = ReadWholeFile(dir / "big.tar");
  ASSERT_GT(tar.size(), std::size_t{8 << 20});
  Bytes disk = tar;
  const Bytes header(tar.begin(), tar.begin() + 512);
  constexpr std::size_t kCopies = 256, kStep = (8 << 20) / kCopies;
  for (std::size_t i = 0; i < kCopies; ++i)
    std::copy(header.begin(), header.end(), disk.begin() + std::ptrdiff_t(512 + i * kStep));
  const Bytes after = RandomBytes(1 << 20, 4);
  disk.insert(disk.end(), after.begin(), after.end());

  const auto found = ScanWithRealEnds(disk);
  ASSERT_TRUE(found.contains(0));
  // The archive still ends where its zero blocks say.
  EXPECT_EQ(EndReasonName(found.at(0).End), "format");
  EXPECT_EQ(found.at(0).Size, tar.size());
  std::size_t copies = 0;
  for (const auto& [lba, f] : found) {
    if (lba == 0) continue;
    ++copies;
    // A copy runs to the next start, and never past the archive it lies in.
    EXPECT_LE(lba * 512 + f.Size, tar.size()) << "copy at " << lba;
  }
  EXPECT_EQ(copies, kCopies);
  EXPECT_LE(ListedBytes(found), 2 * disk.size());
}

/// Two files of one family, one inside the other or one right after the other: each is
/// expected at its own length.
struct TwoOfAKind {
  const char* name;
  /// Shell commands run in a fresh folder, making "outer" and "inner"; "outer_size" when the
  /// outer file ends before the bytes that follow it are all its own, "inner_at" when the inner
  /// file's bytes come first elsewhere.
  const char* make;
  const char* family;  ///< the tag the inner file is found as
};

const TwoOfAKind kTwoOfAKind[] = {
    // A tar of twelve files stored in a tar of others.
    {"TarInTar",
     "mkdir in out && for i in $(seq 12); do head -c $((i * 3000)) /dev/urandom > in/f$i; done"
     " && tar --format=gnu -cf inner -C in . && head -c 70000 /dev/urandom > out/a"
     " && cp inner out/inner.tar && head -c 90000 /dev/urandom > out/b"
     " && tar --format=gnu -cf outer -C out a inner.tar b",
     "TAR"},
    // A ZIP of twenty members stored in a ZIP of thirty: its members are more than the ZIPs
    // followed at once, and the inner ZIP comes after a member that puts it on a sector.
    {"ZipInZip",
     "mkdir in out && for i in $(seq 20); do head -c $((i * 700)) /dev/urandom > in/f$i; done"
     " && (cd in && zip -q -X -0 ../inner.zip f*) && mv inner.zip inner"
     " && head -c 440 /dev/urandom > out/pad"
     " && cp inner out/inner.zip && for i in $(seq 30); do head -c 900 /dev/urandom > out/g$i;"
     " done && (cd out && zip -q -X -0 ../outer.zip pad inner.zip g*) && mv outer.zip outer",
     "ZIP"},
    // A photo stored in a tar, whose member headers are tar starts too.
    {"JpegInTar",
     "mkdir out && convert -seed 5 -size 160x120 plasma:red-blue out/photo.jpg"
     " && cp out/photo.jpg inner && head -c 20000 /dev/urandom > out/a"
     " && tar --format=gnu -cf outer -C out a photo.jpg",
     "JPG"},
    // Two MPEG-4 videos one right after the other: the second is no part of the first.
    {"Mp4AfterMp4",
     "ffmpeg -nostdin -v error -f lavfi -i testsrc=size=96x64:rate=10:duration=2 -c:v mpeg4"
     " -f mp4 first.mp4 && ffmpeg -nostdin -v error -f lavfi -i"
     " testsrc=size=64x48:rate=10:duration=1 -c:v mpeg4 -f mp4 inner"
     " && stat -c %s first.mp4 > outer_size && truncate -s %512 first.mp4"
     " && cat first.mp4 inner > outer",
     "MP4"},
    // The same video twice in a row: the second copy's first sector is the first's again.
    {"Mp4AfterTheSameMp4",
     "ffmpeg -nostdin -v error -f lavfi -i testsrc=size=96x64:rate=10:duration=2 -c:v mpeg4"
     " -f mp4 inner && stat -c %s inner > outer_size && cp inner first.mp4"
     " && truncate -s %512 first.mp4 && stat -c %s first.mp4 > inner_at"
     " && cat first.mp4 inner > outer",
     "MP4"},
    // The same tar twice in a row.
    {"TarAfterTheSameTar",
     "mkdir in && for i in $(seq 5); do head -c $((i * 5000)) /dev/urandom > in/f$i; done"
     " && tar --format=gnu -cf inner -C in . && stat -c %s inner > outer_size"
     " && stat -c %s inner > inner_at && cat inner inner > outer",
     "TAR"},
};

class SameKindFiles : public testing::TestWithParam<TwoOfAKind> {};

TEST_P(SameKindFiles, EachComesBackAtItsOwnLength) {
  const TwoOfAKind& pair = GetParam();
  TempDir dir;
  if (!RunShell("cd '" + dir.path().string() + "' && " + pair.make))
    GTEST_SKIP() << "the tools for " << pair.name << " did not run";
  const Bytes outer = ReadWholeFile(dir / "outer");
  const Bytes inner = ReadWholeFile(dir / "inner");
  const auto number = [&](const char* name) -> std::optional<std::uint64_t> {
    const Bytes text = ReadWholeFile(dir / name);
    if (text.empty()) return std::nullopt;
    return std::stoull(std::string(text.begin(), text.end()));
  };
  const std::size_t at = number("inner_at").value_or(Find(outer, inner));
  ASSERT_NE(at, std::string::npos);
  ASSERT_LE(at + inner.size(), outer.size());
  ASSERT_TRUE(std::equal(inner.begin(), inner.end(), outer.begin() + std::ptrdiff_t(at)));
  ASSERT_EQ(at % 512, 0u) << "the inner file does not begin on a sector";
  Bytes disk = RandomBytes(64 * 512, 6);
  const std::size_t outer_lba = disk.size() / 512;
  disk.insert(disk.end(), outer.begin(), outer.end());
  disk.resize((disk.size() + 511) / 512 * 512 + 64 * 512, 0x5A);

  const auto found = ScanWithRealEnds(disk);
  const std::uint64_t inner_lba = outer_lba + at / 512;
  ASSERT_TRUE(found.contains(inner_lba)) << "the inner file is not found";
  const TfileExt& f = found.at(inner_lba);
  EXPECT_EQ(FileTypeTag(f.Type), pair.family);
  EXPECT_EQ(EndReasonName(f.End), "format");
  EXPECT_EQ(f.Size, inner.size());
  ASSERT_TRUE(found.contains(outer_lba));
  const std::uint64_t outer_size = number("outer_size").value_or(outer.size());
  EXPECT_EQ(EndReasonName(found.at(outer_lba).End), "format");
  EXPECT_EQ(found.at(outer_lba).Size, outer_size);
}

INSTANTIATE_TEST_SUITE_P(Tools, SameKindFiles, testing::ValuesIn(kTwoOfAKind),
                         [](const testing::TestParamInfo<TwoOfAKind>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
