#include "recovery/output_guard.h"
#include "detect/file_catalogue.h"
#include "disk/sector_reader.h"
#include "recovery/file_saver.h"
#include "support/temp_dir.h"
#include "support/test_disks.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace {

namespace fs = std::filesystem;

int Shell(const std::string& command) {
  return std::system((command + " >/dev/null 2>&1").c_str());
}

std::string Numbers(dev_t dev) {
  return std::to_string(major(dev)) + ":" + std::to_string(minor(dev));
}

dev_t DeviceOf(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_dev;
}

std::vector<std::uint8_t> RandomBytes(std::size_t size) {
  std::mt19937 random(5);
  std::vector<std::uint8_t> bytes(size);
  for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
  return bytes;
}

/// What the system tells about devices, mounts and processes, made up under one folder:
/// sysfs as `sys`, a mountinfo file and proc as `proc`.
struct FakeSystem {
  FakeSystem() {
    fs::create_directories(root / "sys/dev/block");
    fs::create_directories(root / "proc");
    WriteText(mountinfo(), "");
  }
  void Device(const std::string& path, dev_t dev) {
    WriteText(root / "sys" / path / "dev", Numbers(dev) + "\n");
    fs::create_directory_symlink(root / "sys" / path, root / "sys/dev/block" / Numbers(dev));
  }
  /// A loop device `name` backed by `file`.
  void Loop(const std::string& name, dev_t dev, const fs::path& file) {
    Device("devices/virtual/block/" + name, dev);
    WriteText(root / "sys/devices/virtual/block" / name / "loop/backing_file",
              file.string() + "\n");
  }
  /// Says that the file system `dev` is mounted at `point`, of `type`, from `source`.
  void Mount(dev_t dev, const fs::path& point, const std::string& type, const std::string& source) {
    std::ofstream out(mountinfo(), std::ios::app);
    out << "45 27 " << Numbers(dev) << " / " << Escaped(point.string()) << " rw,relatime - " << type
        << " " << Escaped(source) << " rw,user_id=0,group_id=0\n";
  }
  /// A name as mountinfo writes it: a space as \040.
  static std::string Escaped(std::string text) {
    for (std::size_t at = 0; (at = text.find(' ', at)) != std::string::npos;)
      text.replace(at, 1, "\\040");
    return text;
  }
  /// Process `pid`, named `name`, working in `cwd`, holding the files `fds` open with the
  /// open flags given.
  void Process(int pid, const std::string& name, const fs::path& cwd,
               const std::vector<std::pair<fs::path, int>>& fds) {
    const fs::path dir = root / "proc" / std::to_string(pid);
    WriteText(dir / "comm", name + "\n");
    fs::create_directory_symlink(cwd, dir / "cwd");
    fs::create_directories(dir / "fd");
    int n = 3;
    for (const auto& [target, flags] : fds) {
      fs::create_symlink(target, dir / "fd" / std::to_string(n));
      std::ostringstream info;
      info << "pos:\t0\nflags:\t0" << std::oct << flags << "\nmnt_id:\t27\n";
      WriteText(dir / "fdinfo" / std::to_string(n), info.str());
      ++n;
    }
  }
  [[nodiscard]] std::string Problem(const SourceIdentity& source, const fs::path& folder) const {
    return OutputFolderProblem(source, folder.string(), (root / "sys").string(), mountinfo(),
                               (root / "proc").string());
  }
  [[nodiscard]] std::string mountinfo() const { return (root / "mountinfo").string(); }

  TempDir dir;
  fs::path root = dir.path();
};

TEST(OutputGuard, RefusesAFolderOnTheSourceThroughItsHolders) {
  TempDir folder;
  FakeSystem sys;
  // The folder's file system lies on a device-mapper device over partition sdz2 of disk
  // sdz; disk sdy is another disk.
  sys.Device("devices/virtual/block/dm-0", DeviceOf(folder.path()));
  sys.Device("devices/pci/block/sdz", makedev(259, 0));
  sys.Device("devices/pci/block/sdz/sdz1", makedev(259, 1));
  sys.Device("devices/pci/block/sdz/sdz2", makedev(259, 2));
  WriteText(sys.root / "sys/devices/pci/block/sdz/sdz1/partition", "1\n");
  WriteText(sys.root / "sys/devices/pci/block/sdz/sdz2/partition", "2\n");
  sys.Device("devices/pci/block/sdy", makedev(259, 8));
  fs::create_directories(sys.root / "sys/devices/virtual/block/dm-0/slaves");
  fs::create_directory_symlink(sys.root / "sys/devices/pci/block/sdz/sdz2",
                               sys.root / "sys/devices/virtual/block/dm-0/slaves/sdz2");
  const struct {
    const char* source;
    dev_t rdev;
    const char* named;  ///< the device the reason names; null: not refused
  } cases[] = {
      {"the whole disk under the dm device", makedev(259, 0), "(sdz, device 259:0)"},
      {"the partition under it", makedev(259, 2), "(sdz2, device 259:2)"},
      {"another partition of that disk", makedev(259, 1), "(sdz, device 259:0)"},
      {"another disk", makedev(259, 8), nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    SourceIdentity source;
    source.pieces.push_back({"/dev/x", 0, 0, c.rdev});
    const std::string problem = sys.Problem(source, folder.path());
    if (!c.named) {
      EXPECT_EQ(problem, "");
      continue;
    }
    EXPECT_EQ(problem, "the folder lies on " + folder.path().string() +
                           ", which lies on the disk being recovered " + c.named +
                           "; saving there would overwrite the files being recovered");
  }
}

/// A raw image split in three pieces and an Expert Witness set of four segments, made by
/// ewfacquire, in a folder whose name needs escaping in mountinfo.
class ImagePieces : public testing::Test {
 protected:
  void SetUp() override {
    const fs::path folder = dir_.path() / "two disks";
    for (int i = 1; i <= 3; ++i)
      WriteFile((folder / ("disk.00" + std::to_string(i))).string(), RandomBytes(64 << 10));
    if (Shell("command -v ewfacquire") != 0) GTEST_SKIP() << "needs ewfacquire (ewf-tools)";
    WriteFile((folder / "raw").string(), RandomBytes(3 << 20));
    ASSERT_EQ(Shell("ewfacquire -u -q -c none -S 1MiB -t '" + (folder / "set").string() + "' '" +
                    (folder / "raw").string() + "'"),
              0);
  }
  [[nodiscard]] fs::path Folder() const { return dir_.path() / "two disks"; }

  TempDir dir_;
};

TEST_F(ImagePieces, EveryPieceAndSegmentIsIdentified) {
  const SourceIdentity split = IdentifySource((Folder() / "disk.001").string());
  ASSERT_EQ(split.pieces.size(), 3u);
  EXPECT_EQ(split.pieces[1].path, (Folder() / "disk.002").string());
  struct stat st {};
  ASSERT_EQ(::stat((Folder() / "disk.003").c_str(), &st), 0);
  EXPECT_EQ(split.PieceIndex(st.st_dev, st.st_ino), 2);
  EXPECT_EQ(split.pieces[2].rdev, 0u);

  const SourceIdentity set = IdentifySource((Folder() / "set.E01").string());
  ASSERT_EQ(set.pieces.size(), 4u);
  ASSERT_EQ(::stat((Folder() / "set.E02").c_str(), &st), 0);
  EXPECT_EQ(set.PieceIndex(st.st_dev, st.st_ino), 1);

  EXPECT_EQ(IdentifySource((Folder() / "raw").string()).pieces.size(), 1u);
  EXPECT_FALSE(IdentifySource((Folder() / "none.img").string()).Known());
}

TEST_F(ImagePieces, AFolderKeptInAnyPieceIsRefusedAndNamesTheMountAndPiece) {
  // Every way a file system can be kept in a file while the folder lies on it; each case
  // aims at the second piece, which is what the first-piece-only check missed.
  enum Way {
    kLoop,               ///< a loop device over the piece
    kFuseSource,         ///< a FUSE mount whose source field is the piece
    kFuseRelative,       ///< ... named relative to its daemon's folder
    kDaemonWrites,       ///< a FUSE daemon holds the piece open for writing
    kDaemonReads,        ///< ... only for reading
    kNotFuse,            ///< a daemon writes it but the folder is not on a FUSE mount
    kNoFuseDevice,       ///< a process writes it but serves no FUSE mount
    kOtherImage,         ///< a FUSE mount of another image
    kFileBackedKernelFs  ///< a kernel file system mounted straight from the piece
  };
  const struct {
    const char* name;
    Way way;
    bool refused;
    const char* lead;  ///< the reason says: lead, the piece, tail
    const char* tail;
  } cases[] = {
      {"loop device", kLoop, true, "which is kept in ", " through loop device loop7"},
      {"FUSE source", kFuseSource, true, "which is mounted (fuseblk) from ", ""},
      {"relative FUSE source", kFuseRelative, true, "which is mounted (fuse.ext4) from ", ""},
      {"daemon writes", kDaemonWrites, true,
       "which lies on a FUSE mount while FUSE daemon ntfs-3g (pid 4242) holds ",
       " open for writing"},
      {"daemon reads", kDaemonReads, false, "", ""},
      {"not on FUSE", kNotFuse, false, "", ""},
      {"no /dev/fuse", kNoFuseDevice, false, "", ""},
      {"other image", kOtherImage, false, "", ""},
      {"file-backed kernel mount", kFileBackedKernelFs, true, "which is mounted (erofs) from ", ""},
  };
  WriteFile((Folder() / "other.img").string(), RandomBytes(4096));
  const struct {
    const char* first;
    const char* second;
    int count;
  } sets[] = {{"disk.001", "disk.002", 3}, {"set.E01", "set.E02", 4}};
  for (const auto& set : sets) {
    const SourceIdentity source = IdentifySource((Folder() / set.first).string());
    ASSERT_EQ(source.pieces.size(), static_cast<std::size_t>(set.count));
    const fs::path piece = Folder() / set.second;
    const std::string piece_field = piece.string();
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(set.first) + ": " + c.name);
      TempDir mounted;
      const fs::path point = mounted.path() / "recovered here";
      fs::create_directories(point / "new");
      const dev_t dev = DeviceOf(point);
      FakeSystem sys;
      switch (c.way) {
        case kLoop:
          sys.Device("devices/virtual/block/loop7", dev);
          WriteText(sys.root / "sys/devices/virtual/block/loop7/loop/backing_file",
                    piece.string() + "\n");
          sys.Mount(dev, point, "ext4", "/dev/loop7");
          break;
        case kFuseSource:
          sys.Mount(dev, point, "fuseblk", piece_field);
          break;
        case kFuseRelative:
          sys.Mount(dev, point, "fuse.ext4", piece.filename().string());
          sys.Process(4242, "fuse2fs", piece.parent_path(), {{"/dev/fuse", O_RDWR}});
          break;
        case kDaemonWrites:
          sys.Mount(dev, point, "fuse", "ntfs-3g");
          sys.Process(4242, "ntfs-3g", "/", {{"/dev/fuse", O_RDWR}, {piece, O_RDWR}});
          break;
        case kDaemonReads:
          sys.Mount(dev, point, "fuse", "ewfmount");
          sys.Process(4242, "ewfmount", "/", {{"/dev/fuse", O_RDWR}, {piece, O_RDONLY}});
          break;
        case kNotFuse:
          sys.Mount(dev, point, "ext4", "/dev/vdz");
          sys.Process(4242, "ntfs-3g", "/", {{"/dev/fuse", O_RDWR}, {piece, O_RDWR}});
          break;
        case kNoFuseDevice:
          sys.Mount(dev, point, "fuse", "sshfs");
          sys.Process(4242, "dd", "/", {{"/dev/null", O_RDWR}, {piece, O_WRONLY}});
          break;
        case kOtherImage:
          sys.Mount(dev, point, "fuse", (Folder() / "other.img").string());
          sys.Process(4242, "ntfs-3g", "/",
                      {{"/dev/fuse", O_RDWR}, {Folder() / "other.img", O_RDWR}});
          break;
        case kFileBackedKernelFs:
          sys.Mount(dev, point, "erofs", piece_field);
          break;
      }
      const std::string problem = sys.Problem(source, point / "new");
      EXPECT_EQ(!problem.empty(), c.refused) << problem;
      if (!c.refused) continue;
      EXPECT_EQ(problem, "the folder lies on " + point.string() + ", " + c.lead + piece.string() +
                             " (piece 2 of " + std::to_string(set.count) +
                             " of the image being recovered)" + c.tail +
                             "; saving there would overwrite the files being recovered");
    }
  }
}

TEST(OutputGuard, ADiskIsRefusedAFolderKeptInTheFileBehindIt) {
  // The source is a loop device over an image; the folder is on a FUSE mount of that
  // same image file, so writing there changes what the loop device reads.
  TempDir images;
  WriteFile(images / "disk.img", RandomBytes(4096));
  WriteFile(images / "other.img", RandomBytes(4096));
  TempDir folder;
  const dev_t dev = DeviceOf(folder.path());
  for (const char* mounted : {"disk.img", "other.img"}) {
    SCOPED_TRACE(mounted);
    FakeSystem sys;
    sys.Loop("loop9", makedev(7, 9), images / "disk.img");
    sys.Mount(dev, folder.path(), "fuse.ext4", images / mounted);
    SourceIdentity source;
    source.pieces.push_back({"/dev/loop9", 0, 0, makedev(7, 9)});
    const std::string problem = sys.Problem(source, folder.path());
    if (std::string(mounted) == "other.img") {
      EXPECT_EQ(problem, "");
      continue;
    }
    EXPECT_EQ(problem, "the folder lies on " + folder.path().string() + ", which is mounted " +
                           "(fuse.ext4) from " + images / "disk.img" +
                           " (the image behind /dev/loop9, the disk being recovered); saving " +
                           "there would overwrite the files being recovered");
  }
}

TEST(OutputGuard, AFolderBesideTheImageIsAllowed) {
  // The folder lies on the same file system as the image; only writing into it matters.
  TempDir dir;
  WriteFile(dir / "disk.img", RandomBytes(4096));
  fs::create_directories(dir.path() / "out");
  EXPECT_EQ(OutputFolderProblem(IdentifySource(dir / "disk.img"), dir / "out"), "");
}

TEST_F(ImagePieces, TheSaverNeverWritesIntoALaterPiece) {
  std::string err;
  auto image = OpenSectorReader((Folder() / "disk.001").string(), &err);
  ASSERT_TRUE(image) << err;
  const auto before = ReadWholeFile((Folder() / "disk.002").string());
  const fs::path out = dir_.path() / "out";
  fs::create_directories(out);
  fs::create_hard_link(Folder() / "disk.002", out / "FILE_1.JPG");
  CancelToken cancel;
  SaveObserver events;
  FileSaver saver(*image, out.string(), 20, cancel, events);
  saver.SetSource(IdentifySource((Folder() / "disk.001").string()));
  try {
    saver.Save({{{1, 512, static_cast<std::uint8_t>(FindFileType("JPG"))}}});
    FAIL() << "no error";
  } catch (const SaveError& e) {
    EXPECT_EQ(e.reason(), "that is piece 2 of the disk image being recovered; it is left as it is");
  }
  EXPECT_EQ(ReadWholeFile((Folder() / "disk.002").string()), before);
}

}  // namespace
