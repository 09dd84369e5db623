// Names of saved files as the output's file system takes them: cut, replaced and told apart,
// and whole saves onto real FAT and exFAT file systems mounted for the test.
#include "recovery/save_name.h"

#include "disk/memory_sector_reader.h"
#include "recovery/file_saver.h"
#include "recovery/undelete.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>

#include <unistd.h>

namespace {

namespace fs = std::filesystem;

/// True when every byte of `s` is part of a whole UTF-8 character.
bool WholeUtf8(const std::string& s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    const std::size_t n = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : 4;
    if (i + n > s.size()) return false;
    for (std::size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    i += n;
  }
  return true;
}

std::string Repeat(const std::string& piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

TEST(SaveName, CleanNameReplacesWhatHidesOrChangesHowANameShows) {
  const struct {
    std::string name, clean;
  } cases[] = {
      {"IMG_0001.JPG", "IMG_0001.JPG"},
      {"caf\xC3\xA9 \xE2\x82\xAC.txt", "caf\xC3\xA9 \xE2\x82\xAC.txt"},  // é and € stay
      {std::string("a\tb\x7f\x01", 5), "a_b__"},
      {"invoice\xE2\x80\xAEgpj.exe", "invoice_gpj.exe"},  // U+202E right-to-left override
      {"\xE2\x81\xA6x\xE2\x81\xA9", "_x_"},               // U+2066, U+2069 isolates
      {"a\xE2\x80\x8B\xE2\x80\x8D"
       "b",
       "a__b"},                       // zero-width space and joiner
      {"\xEF\xBB\xBFname", "_name"},  // U+FEFF
      {"soft\xC2\xAD"
       "hyphen",
       "soft_hyphen"},                                    // U+00AD
      {"\xD8\xA7\xD8\x9C\xD8\xA8", "\xD8\xA7_\xD8\xA8"},  // U+061C between Arabic letters
      {"mark\xE2\x80\x8F", "mark_"},                      // U+200F
      {"c1\xC2\x85", "c1_"},                              // U+0085, a C1 control
      {"raw\xFF\xFE.bin", "raw\xFF\xFE.bin"},             // not UTF-8: Linux takes it
  };
  for (const auto& c : cases) EXPECT_EQ(CleanName(c.name), c.clean) << c.name;
}

TEST(SaveName, WindowsNameReplacesWhatWindowsRefuses) {
  const struct {
    std::string name, windows;
  } cases[] = {
      {"a:b?c.txt", "a_b_c.txt"},  {"<\"*|\\>.doc", "______.doc"},
      {"report. ", "report__"},    {"ends with dots...", "ends with dots___"},
      {"raw\xFF.bin", "raw_.bin"}, {"caf\xC3\xA9.txt", "caf\xC3\xA9.txt"},
      {"tab\there", "tab_here"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(WindowsName(c.name), c.windows) << c.name;
    EXPECT_LE(WindowsName(c.name).size(), c.name.size());
  }
}

TEST(SaveName, CutsKeepWholeCharactersAndTheExtension) {
  const std::string long_ascii = std::string(300, 'a') + ".jpg";
  const std::string long_accents = Repeat("\xC3\xA9", 150) + ".txt";  // 304 bytes
  const std::string long_euros = Repeat("\xE2\x82\xAC", 100);         // 300 bytes, no ending
  const struct {
    std::string name;
    std::size_t max;
    std::string cut;
  } cases[] = {
      {"short.jpg", 255, "short.jpg"},
      {long_ascii, 255, std::string(251, 'a') + ".jpg"},
      {long_accents, 255, Repeat("\xC3\xA9", 125) + ".txt"},
      {long_euros, 255, Repeat("\xE2\x82\xAC", 85)},
      // An ending too long to be one is cut like the rest of the name.
      {std::string(250, 'b') + ".this-is-no-extension", 255, std::string(250, 'b') + ".this"},
      // No room for an ending and a stem: the name is cut as it is.
      {"abcdefgh.jpg", 6, "abcdef"},
  };
  for (const auto& c : cases) {
    const std::string cut = CutName(c.name, c.max);
    EXPECT_EQ(cut, c.cut) << c.name;
    EXPECT_LE(cut.size(), c.max);
    EXPECT_TRUE(WholeUtf8(cut)) << cut;
  }
}

TEST(SaveName, NumbersGoBeforeTheExtensionAndStayWithinTheLimit) {
  const std::string full = Repeat("\xC3\xA9", 125) + ".txt";  // 254 bytes
  const struct {
    std::string name;
    int n;
    std::size_t max;
    std::string numbered;
  } cases[] = {
      {"photo.jpg", 2, 255, "photo~2.jpg"},
      {".bashrc", 3, 255, ".bashrc~3"},
      {"README", 2, 255, "README~2"},
      {"archive.tar.gz", 2, 255, "archive.tar~2.gz"},
      {std::string(255, 'a'), 2, 255, std::string(253, 'a') + "~2"},
      {std::string(251, 'a') + ".jpg", 12, 255, std::string(248, 'a') + "~12.jpg"},
      {full, 2, 255, Repeat("\xC3\xA9", 124) + "~2.txt"},
  };
  for (const auto& c : cases) {
    const std::string numbered = NumberedName(c.name, c.n, c.max);
    EXPECT_EQ(numbered, c.numbered) << c.name;
    EXPECT_LE(numbered.size(), c.max);
    EXPECT_TRUE(WholeUtf8(numbered)) << numbered;
  }
}

TEST(SaveName, NamesCompareAsTheFileSystemDoes) {
  EXPECT_EQ(NameKey("PHOTO.JPG", true), NameKey("photo.jpg", true));
  EXPECT_EQ(NameKey("Photo.jpg", true), NameKey("pHOTO.Jpg", true));
  EXPECT_EQ(NameKey("\xC3\x89T\xC3\x89.txt", true), NameKey("\xC3\xA9t\xC3\xA9.txt", true));  // ÉTÉ
  EXPECT_EQ(NameKey("\xCE\xA3\xCE\xB1", true), NameKey("\xCF\x83\xCE\x91", true));  // Σα, σΑ
  EXPECT_NE(NameKey("photo~2.jpg", true), NameKey("photo.jpg", true));
  EXPECT_NE(NameKey("PHOTO.JPG", false), NameKey("photo.jpg", false));
  EXPECT_EQ(NameKey("raw\xFF", true), "RAW\xFF");
}

TEST(SaveName, FallbackNamesKeepOnlyPlainExtensions) {
  const struct {
    std::string wanted;
    std::size_t n;
    std::string fallback;
  } cases[] = {
      {"holiday.jpg", 3, "file3.jpg"},
      {"\xC3\xA9t\xC3\xA9.JPEG", 12, "file12.JPEG"},
      {"a.j:g", 1, "file1"},
      {"noext", 7, "file7"},
      {"x.\xC3\xA9t\xC3\xA9", 2, "file2"},
      {"x.verylongext", 2, "file2"},
  };
  for (const auto& c : cases) EXPECT_EQ(FallbackName(c.wanted, c.n), c.fallback) << c.wanted;
}

TEST(SaveName, FitNameFollowsTheOutput) {
  OutputNaming linux_naming;
  OutputNaming windows{255, true, true};
  OutputNaming short_names{14, false, false};
  EXPECT_EQ(FitName("a:b?.txt", linux_naming), "a:b?.txt");
  EXPECT_EQ(FitName("a:b?.txt", windows), "a_b_.txt");
  EXPECT_EQ(FitName("x\xE2\x80\xAEy.txt", linux_naming), "x_y.txt");
  EXPECT_EQ(FitName("a-long-name-indeed.txt", short_names), "a-long-nam.txt");
  // A cut that leaves a trailing dot on a Windows-family file system replaces it too.
  EXPECT_EQ(FitName(std::string(254, 'a') + ". " + std::string(20, 'x'), windows),
            std::string(254, 'a') + "_");
}

TEST(SaveName, AProbeOfAnOrdinaryFolderLeavesNothingBehind) {
  TempDir dir;
  const OutputNaming naming = ProbeOutputNaming(dir.path().string());
  EXPECT_FALSE(naming.case_blind);
  EXPECT_FALSE(naming.windows_names);
  EXPECT_EQ(naming.name_max, 255u);
  EXPECT_TRUE(fs::is_empty(dir.path()));
  // A folder that is not there gets the defaults.
  const OutputNaming none = ProbeOutputNaming((dir.path() / "missing").string());
  EXPECT_EQ(none.name_max, 255u);
  EXPECT_FALSE(none.case_blind);
}

TEST(SaveName, SavedPathsOfDeletedFilesShowWhatTheyAreAndKeepTheirEndings) {
  const std::string accents = Repeat("\xC3\xA9", 150);  // 300 bytes
  const struct {
    std::string path, safe;
  } cases[] = {
      {"Docs/invoice\xE2\x80\xAEgpj.exe", "Docs/invoice_gpj.exe"},
      {"a\xE2\x80\x8B/b\xEF\xBB\xBF.txt", "a_/b_.txt"},
      {"d/" + accents + ".jpg", "d/" + Repeat("\xC3\xA9", 125) + ".jpg"},
      {accents + "/x", Repeat("\xC3\xA9", 127) + "/x"},
  };
  for (const auto& c : cases) EXPECT_EQ(SafeRelativePath(c.path), c.safe) << c.path;
}

// ---- saves onto real file systems ---------------------------------------------------------

int Shell(const std::string& command) {
  return std::system(("(" + command + ") >/dev/null 2>&1").c_str());
}

std::string ShellOutput(const std::string& command) {
  std::string out;
  if (FILE* pipe = ::popen((command + " 2>/dev/null").c_str(), "r")) {
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
    ::pclose(pipe);
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

bool Have(const std::string& tool) {
  return Shell("command -v " + tool) == 0;
}

/// An image made and mounted for one test; unmounted, detached and removed on every way out.
class MountedImage {
 public:
  ~MountedImage() {
    for (auto it = undo_.rbegin(); it != undo_.rend(); ++it) Shell(*it);
  }
  /// The loop device over `image`, or empty.
  std::string Loop(const std::string& image) {
    const std::string dev = ShellOutput("losetup -f --show " + image);
    if (!dev.empty()) undo_.push_back("losetup -d " + dev);
    return dev;
  }
  /// Runs `mount_command`, which mounts on `where`; false when it does not mount.
  bool Mount(const std::string& mount_command, const std::string& where) {
    fs::create_directories(where);
    if (Shell(mount_command) != 0 || Shell("mountpoint -q " + where) != 0) return false;
    undo_.push_back("umount " + where + " || umount -l " + where);
    return true;
  }

 private:
  std::vector<std::string> undo_;
};

struct Kind {
  const char* name;
  const char* mkfs;  ///< makes the file system in the image named at its end
  /// Mounts it on `where`: a reason it cannot, or empty.
  std::string (*mount)(MountedImage& m, const std::string& image, const std::string& where);
};

std::string MountFat(MountedImage& m, const std::string& image, const std::string& where) {
  if (m.Mount("mount -o loop " + image + " " + where, where)) return {};
  // Without the kernel's vfat, through FUSE.
  if (Have("fusefat") && m.Mount("fusefat -o rw+ " + image + " " + where, where)) return {};
  return "neither the kernel's vfat nor fusefat mounts a FAT image here";
}

std::string MountExfat(MountedImage& m, const std::string& image, const std::string& where) {
  if (!Have("mount.exfat-fuse")) return "no mount.exfat-fuse";
  // As root exfat-fuse wants a block device.
  const std::string dev = m.Loop(image);
  if (dev.empty()) return "no loop device";
  if (m.Mount("mount.exfat-fuse " + dev + " " + where, where)) return {};
  return "exfat-fuse does not mount here";
}

/// Names an undeleted file may bring that one of these file systems cannot take as they are:
/// three that differ only in case, ones it refuses, two of 300 bytes alike in their first 255,
/// folders alike but for case, and one that would show as another.
std::vector<std::string> HardNames() {
  const std::string accents = Repeat("\xC3\xA9", 127) + std::string(41, 'x');  // 295 bytes
  return {
      "undeleted/ext4/PHOTO.JPG",
      "undeleted/ext4/Photo.jpg",
      "undeleted/ext4/photo.jpg",
      "undeleted/ext4/a:b?.txt",
      "undeleted/ext4/what \"is\" <this>|*.doc",
      "undeleted/ntfs/" + accents + "A.txt",
      "undeleted/ntfs/" + accents + "B.txt",
      "undeleted/ext4/DCIM/IMG_1.JPG",
      "undeleted/ext4/dcim/img_1.jpg",
      "undeleted/ext4/invoice\xE2\x80\xAEgpj.exe",
      "undeleted/ext4/trailing dot.",
  };
}

TEST(SaveName, EveryFileIsSavedApartOntoRealFatAndExfat) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root: loop devices and mounts";
  const Kind kinds[] = {
      {"FAT", "mkfs.vfat -F 16", MountFat},
      {"exFAT", "mkfs.exfat", MountExfat},
  };
  const std::vector<std::string> names = HardNames();
  const std::vector<std::uint8_t> bytes = PatternBytes(names.size() * 8 + 8);
  MemorySectorReader disk(bytes);
  std::vector<NamedFile> named;
  for (std::size_t i = 0; i < names.size(); ++i) {
    NamedFile f;
    f.path = names[i];
    f.size = 3000 + i;  // every file other bytes, from another place on the disk
    f.runs = {{(i * 8 + 1) * 512, f.size}};
    named.push_back(f);
  }
  std::size_t tested = 0;
  for (const Kind& kind : kinds) {
    SCOPED_TRACE(kind.name);
    const std::string tool = std::string(kind.mkfs).substr(0, std::string(kind.mkfs).find(' '));
    if (!Have(tool)) continue;
    TempDir dir;
    const std::string image = dir / "fs.img", where = dir / "mnt";
    ASSERT_EQ(Shell("truncate -s 64M " + image + " && " + kind.mkfs + " " + image), 0);
    MountedImage mounted;
    if (const std::string why = kind.mount(mounted, image, where); !why.empty()) {
      std::printf("[  SKIPPED ] %s: %s\n", kind.name, why.c_str());
      continue;
    }
    ++tested;
    const std::string out = where + "/recovered";
    fs::create_directories(out);
    const OutputNaming naming = ProbeOutputNaming(out);
    EXPECT_TRUE(naming.case_blind);
    EXPECT_TRUE(naming.windows_names);
    EXPECT_LE(naming.name_max, 255u);

    CancelToken cancel;
    SaveObserver quiet;
    FileSaver saver(disk, out, 0, cancel, quiet);
    SaveTotals totals;
    ASSERT_NO_THROW(totals = saver.Save({}, named, &disk));
    EXPECT_EQ(totals.end, SaveEnd::kCompleted);
    ASSERT_EQ(totals.written.size(), named.size());
    std::map<std::string, std::string> used_for;  // wanted path -> used path
    for (std::size_t i = 0; i < named.size(); ++i) used_for[named[i].path] = totals.written[i];
    std::set<std::string> renamed;
    for (const SavedName& r : totals.renamed) {
      EXPECT_EQ(used_for[r.wanted], r.used);
      EXPECT_FALSE(r.reason.empty()) << r.wanted;
      renamed.insert(r.wanted);
    }
    std::set<std::string> keys;
    for (std::size_t i = 0; i < named.size(); ++i) {
      const std::string& used = totals.written[i];
      SCOPED_TRACE(used);
      EXPECT_TRUE(keys.insert(NameKey(used, true)).second) << "two files share " << used;
      EXPECT_EQ(used == named[i].path, renamed.count(named[i].path) == 0);
      for (const auto& part : fs::path(used)) {
        EXPECT_LE(part.string().size(), 255u);
        EXPECT_EQ(part.string(), WindowsName(part.string()));
      }
      const auto start = bytes.begin() + static_cast<std::ptrdiff_t>(named[i].runs[0].offset);
      EXPECT_EQ(
          ReadWholeFile(out + "/" + used),
          std::vector<std::uint8_t>(start, start + static_cast<std::ptrdiff_t>(named[i].size)));
    }
    // As many files in the folder as were saved: none took another's place.
    std::size_t on_disk = 0;
    for (const auto& entry : fs::recursive_directory_iterator(out))
      if (entry.is_regular_file()) ++on_disk;
    EXPECT_EQ(on_disk, named.size());
    // The first of the names alike keeps its own.
    EXPECT_EQ(used_for["undeleted/ext4/PHOTO.JPG"], "undeleted/ext4/PHOTO.JPG");
  }
  if (tested == 0) GTEST_SKIP() << "no FAT or exFAT file system could be mounted here";
}

}  // namespace
