/*
 * Tests FileSaver, which copies found records (start sector, size, type) and named files from a
 * SectorReader into an output folder, and also tests FormatFileSize. Most tests wrap in-memory
 * pattern bytes in a FaultyReader, which can fail or lose sectors and logs each request. They then
 * build a FileSaver over that reader with a folder, a per-file MiB limit, a CancelToken and a
 * SaveEvents observer, and call Save with lists of records and sometimes named files. Each test
 * then checks the files on disk, the returned or kept SaveTotals, the events seen, and any
 * SaveError thrown when the save ends early. The observer's on_file hook lets a test act just as a
 * file begins, for example by cancelling or cutting the image short.
 */
#include "recovery/file_saver.h"
#include "disk/memory_sector_reader.h"
#include "recovery/dfxml_report.h"
#include "recovery/format_size.h"
#include "support/temp_dir.h"
#include "support/test_disks.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// Records what the saver reports. amount and processed keep only their latest value, queue keeps
// every value in order, and names keeps each non-empty file name; an empty name is neither
// recorded nor passed to on_file.
struct SaveEvents final : SaveObserver {
  void AmountOfFile(std::size_t n) override { amount = n; }
  void Queue(std::size_t n) override { queue.push_back(n); }
  void CurrentFile(const std::string& name) override {
    if (!name.empty()) names.push_back(name);
    if (on_file && !name.empty()) on_file(name);
  }
  void Processed(std::size_t n) override { processed = n; }
  std::size_t amount = 0, processed = 0;
  std::vector<std::size_t> queue;
  std::vector<std::string> names;
  std::function<void(const std::string&)> on_file;
};

// The members are declared in the order dir, memory, reader, cancel, events, saver, so everything
// the saver's constructor is given already exists. With the defaults the disk is 60000 sectors
// (30,720,000 bytes) and each file is limited to 20 MiB.
struct SaveFixture {
  explicit SaveFixture(std::size_t sectors = 60000, std::uint32_t max_mb = 20)
      : memory(PatternBytes(sectors)),
        reader(memory),
        saver(reader, dir.path().string(), max_mb, cancel, events) {}
  // Rebuilds the pattern just long enough to cover the file, rounding size up to whole sectors,
  // then slices out its bytes. For lba 7 and size 1536 this builds 10 sectors and returns bytes
  // 3584 to 5120. It assumes PatternBytes(n) equals the first n sectors of the fixture's larger
  // disk.
  [[nodiscard]] std::vector<std::uint8_t> Expected(std::uint64_t lba, std::size_t size) const {
    const auto all = PatternBytes(lba + (size + 511) / 512);
    return {all.begin() + static_cast<std::ptrdiff_t>(lba * 512),
            all.begin() + static_cast<std::ptrdiff_t>(lba * 512 + size)};
  }
  TempDir dir;
  MemorySectorReader memory;
  FaultyReader reader;
  CancelToken cancel;
  SaveEvents events;
  FileSaver saver;
};

// The type is the index FindFileType gives for the tag; the tests expect the saved name
// FILE_<lba>.<tag>.
TfileExt Record(std::uint64_t lba, std::uint64_t size, const char* tag = "JPG") {
  return {lba, size, static_cast<std::uint8_t>(FindFileType(tag))};
}

// At 2048 sectors per MiB, a 3 MiB file starting at sector 100 is read as three requests at
// sectors 100, 2148 and 4196. The 1536-byte file is read in a single request of exactly 1536
// bytes, not rounded up to a sector.
TEST(FileSaver, CopiesInMebibyteReadsFromTheStartSector) {
  SaveFixture f;
  f.saver.Save({{Record(100, 3 * 1048576)}});
  const auto requests = f.reader.Requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].first, 100u * 512);
  EXPECT_EQ(requests[1].first, (100u + 2048) * 512);
  EXPECT_EQ(requests[2].first, (100u + 4096) * 512);
  EXPECT_EQ(ReadWholeFile(f.dir / "FILE_100.JPG"), f.Expected(100, 3 * 1048576));

  SaveFixture g;
  g.saver.Save({{Record(7, 1536, "PDF")}});
  ASSERT_EQ(g.reader.Requests().size(), 1u);
  EXPECT_EQ(g.reader.Requests()[0].second, 1536u);
  EXPECT_EQ(ReadWholeFile(g.dir / "FILE_7.PDF"), g.Expected(7, 1536));
}

// The limit is in MiB: 20 gives 20971520 bytes and 5 gives 5242880. The 20000-sector disk
// (10,240,000 bytes) is large enough to hold the 8 MiB asked for.
TEST(FileSaver, CutsEachFileToTheLimit) {
  SaveFixture f;
  f.saver.Save({{Record(0, 25 * 1048576)}});
  EXPECT_EQ(fs::file_size(f.dir / "FILE_0.JPG"), 20971520u);
  SaveFixture five(20000, 5);
  five.saver.Save({{Record(0, 8 * 1048576)}});
  EXPECT_EQ(fs::file_size(five.dir / "FILE_0.JPG"), 5242880u);
  // A limit of 0 is no limit.
  SaveFixture none(60000, 0);
  const SaveTotals totals = none.saver.Save({{Record(0, 25 * 1048576)}});
  EXPECT_EQ(totals.files_written, 1u);
  EXPECT_EQ(fs::file_size(none.dir / "FILE_0.JPG"), 25u * 1048576);
}

TEST(FileSaver, CountsEveryListIntoOneQueue) {
  SaveFixture f;
  // Five records in two lists: a record of size 0 still counts as processed (5) but writes no file
  // (4 written).
  const SaveTotals totals = f.saver.Save({{Record(0, 512), Record(1, 512), Record(2, 0)},
                                          {Record(10, 1024, "PDF"), Record(12, 512, "PDF")}});
  EXPECT_EQ(f.events.amount, 5u);
  EXPECT_EQ(f.events.processed, 5u);
  EXPECT_EQ(totals.files_written, 4u);
  // Each list first shows its own size, then the files left in the whole save.
  EXPECT_EQ(f.events.queue, (std::vector<std::size_t>{3, 4, 3, 2, 2, 1, 0}));
  EXPECT_FALSE(fs::exists(f.dir / "FILE_2.JPG"));  // size 0: nothing to write
  EXPECT_EQ(totals.end, SaveEnd::kCompleted);
}

TEST(FileSaver, ReplacesFilesOfAnEarlierSave) {
  SaveFixture f;
  // The 5000-byte leftover is longer than the new 1024 bytes, so an exact whole-file match shows
  // the old tail was truncated, not kept.
  WriteText(f.dir / "FILE_3.JPG", std::string(5000, 'x'));
  f.saver.Save({{Record(3, 1024)}});
  EXPECT_EQ(ReadWholeFile(f.dir / "FILE_3.JPG"), f.Expected(3, 1024));
}

TEST(FileSaver, UnreadableSectorsBecomeZerosAndTheRestIsCopied) {
  SaveFixture f;
  // Sector 2050 is the 51st of the file's 100 sectors, so only bytes 25600 to 26111 of the saved
  // file become zeros.
  f.reader.FailAt(2050);
  const SaveTotals totals = f.saver.Save({{Record(2000, 100 * 512)}});
  EXPECT_EQ(totals.unreadable_sectors, 1u);
  auto expected = f.Expected(2000, 100 * 512);
  std::fill(expected.begin() + 50 * 512, expected.begin() + 51 * 512, 0);
  EXPECT_EQ(ReadWholeFile(f.dir / "FILE_2000.JPG"), expected);
}

// Both cases must end with kSourceLost after FILE_100.JPG is saved, and FILE_5000.JPG must never
// be started. The lost device fails at sector 3000, inside the second file (sectors 2000 to 6095),
// so that file is named as incomplete. The truncated image is cut to 3000 sectors as the second
// file begins, and that case reports no incomplete name. Either way, at most 1000 sectors of the
// second file can have been read.
TEST(FileSaver, ALostSourceEndsTheSaveAndNamesTheFileCut) {
  // A disk that answers "no such device", and an image cut short while it is saved
  // (reads return nothing with no error before the size the image had).
  struct Case {
    const char* name;
    std::function<std::unique_ptr<SectorReader>(const fs::path& image)> open;
    bool cut_before_second = false;  ///< the image is cut as the second file begins
    const char* incomplete;
  };
  const Case cases[] = {
      {"vanished device",
       [](const fs::path&) {
         // memory is declared before faulty, so faulty is built over an already filled buffer;
         // LoseAt(3000) makes reads from that sector on report the device gone.
         struct Lost final : SectorReader {
           Lost() : memory(PatternBytes(60000)), faulty(memory) { faulty.LoseAt(3000); }
           ReadResult ReadAt(std::uint64_t o, void* b, std::size_t n) override {
             return faulty.ReadAt(o, b, n);
           }
           std::uint64_t SizeBytes() const override { return faulty.SizeBytes(); }
           MemorySectorReader memory;
           FaultyReader faulty;
         };
         return std::make_unique<Lost>();
       },
       false, "FILE_2000.JPG"},
      {"truncated image",
       [](const fs::path& image) {
         const auto bytes = PatternBytes(60000);
         WriteFile(image.string(), bytes);
         std::string err;
         return OpenSectorReader(image.string(), &err);
       },
       true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path out = dir / "out";
    fs::create_directories(out);
    auto reader = c.open(dir / "disk.img");
    ASSERT_TRUE(reader);
    CancelToken cancel;
    SaveEvents events;
    FileSaver saver(*reader, out.string(), 20, cancel, events);
    // The cut happens inside CurrentFile, before the second file's first read, so that read
    // already sees the shorter image.
    events.on_file = [&](const std::string& name) {
      if (c.cut_before_second && name == "FILE_2000.JPG")
        fs::resize_file(dir / "disk.img", 3000 * 512);
    };
    try {
      saver.Save({{Record(100, 512), Record(2000, 4096 * 512), Record(5000, 512)}});
      FAIL() << "no error";
    } catch (const SaveError& e) {
      EXPECT_STREQ(e.what(), "The disk can no longer be read");
      EXPECT_EQ(e.end(), SaveEnd::kSourceLost);
      EXPECT_FALSE(e.reason().empty());
    }
    const SaveTotals& totals = saver.Totals();
    EXPECT_EQ(totals.end, SaveEnd::kSourceLost);
    EXPECT_EQ(totals.written, std::vector<std::string>{"FILE_100.JPG"});
    EXPECT_EQ(totals.incomplete, c.incomplete);
    // A cut file keeps what was read; nothing was made up past the loss.
    if (fs::exists(out / "FILE_2000.JPG")) {
      EXPECT_LE(fs::file_size(out / "FILE_2000.JPG"), 1000u * 512);
    }
    EXPECT_FALSE(fs::exists(out / "FILE_5000.JPG"));
  }
}

// Four kinds of obstacle are placed at the second output name. The first file must be saved, the
// second must throw, and the third must never be created. The symlink target and the source image
// must be unchanged afterwards.
TEST(FileSaver, RefusesANameThatIsNotARegularFileOrIsTheSource) {
  TempDir dir;
  const auto bytes = PatternBytes(100);
  // The source image itself lies in the folder under the name of the first found file.
  WriteFile(dir / "FILE_1.TAR", bytes);
  std::string err;
  auto image = OpenSectorReader(dir / "FILE_1.TAR", &err);
  ASSERT_TRUE(image) << err;
  WriteText(dir / "target.txt", "keep me");
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;  ///< puts something at the output name
    const char* reason;
  };
  const Case cases[] = {
      {"symbolic link", [&](const fs::path& p) { fs::create_symlink(dir / "target.txt", p); },
       "a symbolic link of that name is in the folder; it is left as it is"},
      {"FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0); },
       "a FIFO of that name is in the folder; it is left as it is"},
      {"folder", [](const fs::path& p) { fs::create_directory(p); }, "Is a directory"},
      {"source image", [&](const fs::path& p) { fs::create_hard_link(dir / "FILE_1.TAR", p); },
       "that is the disk image being recovered; it is left as it is"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path out = dir / c.name;
    fs::create_directories(out);
    // make runs inside the loop, so each case's obstacle sits in its own fresh subfolder.
    c.make(out / "FILE_2.JPG");
    CancelToken cancel;
    SaveEvents events;
    FileSaver saver(*image, out.string(), 20, cancel, events);
    // Giving the saver the source's identity is what lets it recognise the hard link as the image
    // itself, rather than a plain file to overwrite.
    saver.SetSource(IdentifySource(dir / "FILE_1.TAR"));
    try {
      saver.Save({{Record(1, 512), Record(2, 512), Record(3, 512)}});
      FAIL() << "no error";
    } catch (const SaveError& e) {
      EXPECT_EQ(std::string(e.what()), "Cannot create file " + (out / "FILE_2.JPG").string());
      EXPECT_EQ(e.reason(), c.reason);
    }
    EXPECT_EQ(saver.Totals().written, std::vector<std::string>{"FILE_1.JPG"});
    EXPECT_TRUE(saver.Totals().incomplete.empty());
    EXPECT_FALSE(fs::exists(out / "FILE_3.JPG"));
  }
  EXPECT_EQ(ReadWholeFile(dir / "target.txt").size(), 7u);
  EXPECT_EQ(ReadWholeFile(dir / "FILE_1.TAR"), bytes);
}

TEST(FileSaver, CreateAndWriteFailuresEndTheSave) {
  TempDir dir;
  MemorySectorReader memory(PatternBytes(100));
  CancelToken cancel;
  SaveEvents events;
  const std::string missing = (dir.path() / "no" / "such").string();
  // The output folder does not exist, so creating the very first file fails and nothing is counted
  // as processed.
  FileSaver saver(memory, missing, 20, cancel, events);
  try {
    saver.Save({{Record(1, 512), Record(2, 512)}});
    FAIL() << "no error";
  } catch (const SaveError& e) {
    EXPECT_EQ(std::string(e.what()), "Cannot create file " + missing + "/FILE_1.JPG");
    EXPECT_EQ(e.reason(), "No such file or directory");
  }
  EXPECT_EQ(events.processed, 0u);

  // A target that fills up: writes past the file-size limit fail like a full disk.
  FileSaver full(memory, dir.path().string(), 20, cancel, events);
  // With the size limit lowered, a write past it raises SIGXFSZ, whose default action ends the
  // process; ignoring it makes the write fail with EFBIG instead.
  std::signal(SIGXFSZ, SIG_IGN);
  rlimit old{};
  ::getrlimit(RLIMIT_FSIZE, &old);
  rlimit small = old;
  // Only the soft limit is lowered, so setting the old limits back afterwards succeeds without
  // privilege.
  small.rlim_cur = 4096;
  ::setrlimit(RLIMIT_FSIZE, &small);
  std::string message, reason;
  try {
    full.Save({{Record(0, 100 * 512)}});
  } catch (const SaveError& e) {
    message = e.what();
    reason = e.reason();
  }
  ::setrlimit(RLIMIT_FSIZE, &old);
  EXPECT_EQ(message, "Stream write error");
  EXPECT_EQ(reason, "File too large");
  // 4096 bytes is the file-size limit that was set, so exactly that much of the 51200-byte file
  // reaches the disk before the failure.
  EXPECT_EQ(fs::file_size(dir / "FILE_0.JPG"), 4096u);  // what was written stays
  EXPECT_EQ(full.Totals().incomplete, "FILE_0.JPG");
}

TEST(FileSaver, StopEndsTheCurrentFileAfterItsChunkAndStartsNoOther) {
  SaveFixture f;
  // Cancelling as soon as the first file begins shows that the chunk already under way is
  // finished: one 1 MiB read is written and nothing after it.
  f.events.on_file = [&](const std::string&) { f.cancel.Cancel(); };
  const SaveTotals totals =
      f.saver.Save({{Record(0, 3 * 1048576), Record(9000, 512)}, {Record(9100, 512, "PDF")}});
  EXPECT_EQ(fs::file_size(f.dir / "FILE_0.JPG"), 1048576u);
  EXPECT_EQ(totals.files_handled, 1u);
  EXPECT_EQ(totals.files_written, 0u);
  EXPECT_EQ(totals.incomplete, "FILE_0.JPG");
  EXPECT_EQ(totals.end, SaveEnd::kStopped);
  EXPECT_EQ(f.events.names, (std::vector<std::string>{"FILE_0.JPG"}));
  EXPECT_FALSE(fs::exists(f.dir / "FILE_9100.PDF"));
}

TEST(FileSaver, AStopPressedBeforeTheSaveBeginsIsNotLost) {
  SaveFixture f;
  // The token is cancelled before Save is called; Save must still see it and handle no files at
  // all.
  f.cancel.Cancel();
  const SaveTotals totals = f.saver.Save({{Record(0, 512)}, {Record(5, 512, "PDF")}});
  EXPECT_EQ(totals.files_handled, 0u);
  EXPECT_EQ(totals.end, SaveEnd::kStopped);
}

/// A named file of `size` bytes read from sector `lba` of the fixture's disk.
NamedFile Named(const std::string& path, std::uint64_t lba, std::uint64_t size) {
  // The run's offset is in bytes (lba * 512), not sectors, and a single run covers the whole size.
  NamedFile f;
  f.path = path;
  f.size = size;
  f.runs = {{lba * 512, size}};
  return f;
}

TEST(FileSaver, NamesTooLongForTheFolderAreCutApartAndReported) {
  // Two names of 300 bytes alike in their first 255, as NTFS or FAT can hold them.
  std::string accents;
  // 127 two-byte characters give 254 bytes; with 41 x and "A.txt" the last path part is 300 bytes.
  for (int i = 0; i < 127; ++i) accents += "\xC3\xA9";
  const std::string stem = "undeleted/ntfs/" + accents + std::string(41, 'x');
  SaveFixture f;
  const std::vector<NamedFile> named = {Named(stem + "A.txt", 10, 3000),
                                        Named(stem + "B.txt", 20, 4000),
                                        Named("undeleted/ntfs/short.txt", 30, 100)};
  SaveTotals totals;
  // There are no found records here; the named files are read through the reader passed as the
  // third argument.
  ASSERT_NO_THROW(totals = f.saver.Save({}, named, &f.reader));
  ASSERT_EQ(totals.written.size(), 3u);
  // Traced: 250 bytes of accents plus ".txt" is 254 bytes, cut on a character boundary; the
  // numbered name is 248 bytes plus "~2.txt", also 254 bytes.
  const std::string cut = "undeleted/ntfs/" + accents.substr(0, 250) + ".txt";
  const std::string numbered = "undeleted/ntfs/" + accents.substr(0, 248) + "~2.txt";
  EXPECT_EQ(totals.written, (std::vector<std::string>{cut, numbered, "undeleted/ntfs/short.txt"}));
  EXPECT_EQ(ReadWholeFile(f.dir / cut), f.Expected(10, 3000));
  EXPECT_EQ(ReadWholeFile(f.dir / numbered), f.Expected(20, 4000));
  ASSERT_EQ(totals.renamed.size(), 2u);
  EXPECT_EQ(totals.renamed[0].wanted, named[0].path);
  EXPECT_EQ(totals.renamed[0].used, cut);
  EXPECT_NE(totals.renamed[0].reason.find("cut to the 255 bytes"), std::string::npos);
  EXPECT_EQ(totals.renamed[1].used, numbered);
  EXPECT_NE(totals.renamed[1].reason.find("another file saved has that name"), std::string::npos);

  // The report names each file by the path its file system gave and where it was saved.
  FreeSpaceLayout layout;
  layout.file_systems.push_back({"ntfs", 0, 60000 * 512, 4096, 60000 * 512, 0});
  std::vector<UndeletedFile> undeleted(named.size());
  for (std::size_t i = 0; i < named.size(); ++i) {
    // substr(15) drops the 15-byte "undeleted/ntfs/" prefix, leaving the path as the file system
    // gave it.
    undeleted[i].entry.path = named[i].path.substr(15);
    undeleted[i].entry.size = named[i].size;
    undeleted[i].entry.runs = named[i].runs;
    undeleted[i].saved_path = named[i].path;
  }
  std::string err;
  ASSERT_TRUE(WriteRecoveryReport(f.dir.path().string(), ReportSource{}, {}, totals.written, &err,
                                  {}, &layout, undeleted, totals.renamed))
      << err;
  const auto report_bytes = ReadWholeFile(f.dir / "report.xml");
  const std::string report(report_bytes.begin(), report_bytes.end());
  EXPECT_NE(report.find("<trawlex:saved_as>" + numbered + "</trawlex:saved_as>"),
            std::string::npos);
  EXPECT_NE(report.find("<filename>" + undeleted[1].entry.path + "</filename>"), std::string::npos);
  EXPECT_NE(report.find("<trawlex:name_note>the name is cut"), std::string::npos);
  EXPECT_EQ(report.find(named[0].path), std::string::npos);  // never saved under that path
}

// same_bytes_at marks the found record at sector 40 as a copy of the named file, so the two are
// counted as one item. The found copy is saved, at its full found size of 5120 bytes, only when
// the named file cannot be written. The blocked case puts a directory symlink where the named
// file's folder would go.
TEST(FileSaver, FoundCopiesOfANamedFileAreSavedOnlyWhenItCannotBe) {
  // A found file at sector 40 is the named file's bytes; the one at sector 90 is not.
  struct Case {
    const char* name;
    bool blocked;  ///< something not a folder stands where the named file's folder goes
  };
  for (const Case c : {Case{"named file saved", false}, Case{"named file blocked", true}}) {
    SCOPED_TRACE(c.name);
    SaveFixture f;
    TempDir elsewhere;
    if (c.blocked) fs::create_directory_symlink(elsewhere.path(), f.dir.path() / "undeleted");
    NamedFile named = Named("undeleted/fat32/DCIM/IMG_0001.JPG", 40, 5000);
    named.same_bytes_at = 40 * 512;
    const std::vector<std::vector<TfileExt>> work = {{Record(40, 5120), Record(90, 1024)}};
    SaveTotals totals;
    ASSERT_NO_THROW(totals = f.saver.Save(work, {named}, &f.reader));
    EXPECT_EQ(totals.end, SaveEnd::kCompleted);
    EXPECT_EQ(f.events.amount, 2u);  // the found copy is counted in its named file
    EXPECT_EQ(ReadWholeFile(f.dir / "FILE_90.JPG"), f.Expected(90, 1024));
    if (!c.blocked) {
      EXPECT_EQ(totals.written, (std::vector<std::string>{"FILE_90.JPG", named.path}));
      EXPECT_EQ(ReadWholeFile(f.dir / named.path), f.Expected(40, 5000));
      EXPECT_FALSE(fs::exists(f.dir / "FILE_40.JPG"));
      EXPECT_TRUE(totals.renamed.empty());
    } else {
      EXPECT_EQ(totals.written, (std::vector<std::string>{"FILE_90.JPG", "FILE_40.JPG"}));
      EXPECT_EQ(ReadWholeFile(f.dir / "FILE_40.JPG"), f.Expected(40, 5120));
      ASSERT_EQ(totals.renamed.size(), 1u);
      EXPECT_EQ(totals.renamed[0].wanted, named.path);
      EXPECT_EQ(totals.renamed[0].used, "FILE_40.JPG");
      EXPECT_NE(totals.renamed[0].reason.find("something other than a folder"), std::string::npos);
      EXPECT_TRUE(fs::is_empty(elsewhere.path()));  // the link was not followed
    }
  }
}

// Without a found copy to fall back on, the symlink in the way ends the save with a SaveError, and
// nothing is written through the link.
TEST(FileSaver, NamedFilesWithoutFoundCopiesStillStopAtWhatIsInTheWay) {
  SaveFixture f;
  TempDir elsewhere;
  fs::create_directory_symlink(elsewhere.path(), f.dir.path() / "undeleted");
  EXPECT_THROW(f.saver.Save({}, {Named("undeleted/ext4/a.txt", 40, 100)}, &f.reader), SaveError);
  EXPECT_TRUE(fs::is_empty(elsewhere.path()));
}

TEST(FileSaver, NamesTheFolderTakesAsOneAreToldApartOnlyWhereItDoes) {
  // On a case-sensitive folder, names alike but for case stay as they are; names made alike
  // by a cut are numbered.
  SaveFixture f;
  // The temporary folder is case-sensitive, so the three case variants keep their names. The
  // fourth name's special bytes are replaced with "_", making x_gpj.exe, and this is the only
  // rename.
  const std::vector<NamedFile> named = {Named("undeleted/ext4/PHOTO.JPG", 10, 600),
                                        Named("undeleted/ext4/Photo.jpg", 20, 700),
                                        Named("undeleted/ext4/photo.jpg", 30, 800),
                                        Named("undeleted/ext4/x\xE2\x80\xAEgpj.exe", 40, 900)};
  SaveTotals totals;
  ASSERT_NO_THROW(totals = f.saver.Save({}, named, &f.reader));
  EXPECT_EQ(totals.written, (std::vector<std::string>{named[0].path, named[1].path, named[2].path,
                                                      "undeleted/ext4/x_gpj.exe"}));
  EXPECT_EQ(ReadWholeFile(f.dir / named[1].path), f.Expected(20, 700));
  ASSERT_EQ(totals.renamed.size(), 1u);
  EXPECT_NE(totals.renamed[0].reason.find("hide or change how the name shows"), std::string::npos);
}

TEST(FormatFileSize, FollowsTheSizeTable) {
  EXPECT_EQ(FormatFileSize(0), "0 Bytes");
  EXPECT_EQ(FormatFileSize(1023), "1023 Bytes");
  EXPECT_EQ(FormatFileSize(1024), "1.00 KB");
  EXPECT_EQ(FormatFileSize(1536), "1.50 KB");
  EXPECT_EQ(FormatFileSize(1048575), "1024.00 KB");
  EXPECT_EQ(FormatFileSize(1048576), "1.00 MB");
  EXPECT_EQ(FormatFileSize(1073741823), "1024.00 MB");
  EXPECT_EQ(FormatFileSize(3221225472ULL), "3.00 GB");
  EXPECT_EQ(FormatFileSize(5ULL << 40), "5120.00 GB");
  EXPECT_EQ(FormatFileSize(1536, ','), "1,50 KB");
}

}  // namespace
