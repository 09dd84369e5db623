#include "recovery/output_guard.h"

#include "disk/sector_reader.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string_view>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace fs = std::filesystem;

namespace {

constexpr int kMaxDepth = 16;
/// /dev/fuse, the device every FUSE daemon holds open to serve its mounts.
constexpr unsigned kFuseMajor = 10;
constexpr unsigned kFuseMinor = 229;

using FileKey = std::pair<dev_t, ino_t>;

std::string DevName(dev_t dev) {
  return std::to_string(major(dev)) + ":" + std::to_string(minor(dev));
}

/// stat that never asks a FUSE or network file system to refresh what it said before, so
/// that a daemon that stopped answering cannot stop the check.
bool StatCached(const std::string& path, struct stat& st) {
  struct statx sx {};
  if (::statx(AT_FDCWD, path.c_str(), AT_STATX_DONT_SYNC, STATX_TYPE | STATX_INO, &sx) != 0)
    return false;
  st = {};
  st.st_mode = sx.stx_mode;
  st.st_ino = sx.stx_ino;
  st.st_dev = makedev(sx.stx_dev_major, sx.stx_dev_minor);
  st.st_rdev = makedev(sx.stx_rdev_major, sx.stx_rdev_minor);
  return true;
}

/// Mountinfo writes space, tab, newline and backslash as \ooo.
std::string Unescape(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto octal = [&](std::size_t k) { return text[k] >= '0' && text[k] <= '7'; };
    if (text[i] == '\\' && i + 3 < text.size() && octal(i + 1) && octal(i + 2) && octal(i + 3)) {
      out += static_cast<char>((text[i + 1] - '0') * 64 + (text[i + 2] - '0') * 8 +
                               (text[i + 3] - '0'));
      i += 3;
    } else {
      out += text[i];
    }
  }
  return out;
}

/// One line of mountinfo.
struct Mount {
  std::string point;
  std::string type;
  std::string source;

  [[nodiscard]] bool IsFuse() const {
    return type == "fuse" || type == "fuseblk" || type.starts_with("fuse.");
  }
};

/// The mounts of the file system whose device number is `dev`.
std::vector<Mount> MountsOf(const std::string& mountinfo, dev_t dev) {
  std::vector<Mount> out;
  std::ifstream in(mountinfo);
  const std::string want = DevName(dev);
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    std::string id, parent, numbers, root, point;
    fields >> id >> parent >> numbers >> root >> point;
    if (numbers != want) continue;
    const auto dash = line.find(" - ");
    if (dash == std::string::npos) continue;
    std::istringstream tail(line.substr(dash + 3));
    std::string type, source;
    tail >> type >> source;
    out.push_back({Unescape(point), Unescape(type), Unescape(source)});
  }
  return out;
}

/// A process that serves FUSE mounts (it holds /dev/fuse open) and what it can write to.
struct FuseDaemon {
  std::string pid;
  std::string name;
  fs::path cwd;  ///< its working folder, through proc: where its relative names lead
  struct Held {
    struct stat st;
    std::string path;
  };
  std::vector<Held> writable;  ///< the regular files and block devices open for writing
};

/// True when the descriptor `fdinfo` describes was opened for writing.
bool OpenForWriting(const fs::path& fdinfo) {
  std::ifstream in(fdinfo);
  for (std::string line; std::getline(in, line);) {
    if (!line.starts_with("flags:")) continue;
    const unsigned long flags = std::strtoul(line.c_str() + 6, nullptr, 8);
    return (flags & O_ACCMODE) != O_RDONLY;
  }
  return false;
}

/// Every process under `proc` that holds /dev/fuse open, as far as this process may look.
std::vector<FuseDaemon> FindFuseDaemons(const std::string& proc) {
  std::vector<FuseDaemon> out;
  std::error_code ec;
  for (const auto& process : fs::directory_iterator(proc, ec)) {
    const std::string pid = process.path().filename().string();
    if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) continue;
    FuseDaemon daemon{pid, {}, process.path() / "cwd", {}};
    bool serves = false;
    std::error_code fd_ec;
    for (const auto& fd : fs::directory_iterator(process.path() / "fd", fd_ec)) {
      std::error_code link_ec;
      const fs::path target = fs::read_symlink(fd.path(), link_ec);
      struct stat st {};
      if (!StatCached(fd.path().string(), st)) {
        serves = serves || target == "/dev/fuse";
        continue;
      }
      if (S_ISCHR(st.st_mode)) {
        serves = serves || target == "/dev/fuse" ||
                 (major(st.st_rdev) == kFuseMajor && minor(st.st_rdev) == kFuseMinor);
        continue;
      }
      if (!S_ISREG(st.st_mode) && !S_ISBLK(st.st_mode)) continue;
      if (!OpenForWriting(process.path() / "fdinfo" / fd.path().filename())) continue;
      daemon.writable.push_back({st, target.string()});
    }
    if (!serves) continue;
    std::ifstream comm(process.path() / "comm");
    if (!std::getline(comm, daemon.name) || daemon.name.empty()) daemon.name = "pid " + pid;
    out.push_back(std::move(daemon));
  }
  return out;
}

/// How writing into a file system ends up in a file: message = lead + the file + tail.
struct Way {
  std::string lead;
  std::string tail;
  std::string path;  ///< the file as it was named where it was found
};

/// Where writing into a file system ends up: every block device it lies on and every file
/// it is kept in (loop backing files, sources of file-backed and FUSE mounts, files FUSE
/// daemons write to), walking down through everything they in turn lie on.
class Reach {
 public:
  struct Views {
    std::string sysfs;
    std::string mountinfo;
    std::string proc;
  };

  /// `folder_side`: where writing into the folder ends up: a file the file system is kept in
  /// counts with the file system that file lies on, and so do the files FUSE daemons write.
  /// Else (the source's side) what the source is built on: only the files behind its loop
  /// devices themselves count, as writing beside an image does not write into it.
  Reach(const Views& views, bool folder_side) : views_(views), folder_side_(folder_side) {}

  /// Everything under the file system whose st_dev is `dev`.
  void FileSystem(dev_t dev, int depth) {
    if (depth > kMaxDepth || !file_systems_.insert(dev).second) return;
    Device(dev, depth);
    for (const Mount& mount : MountsOf(views_.mountinfo, dev)) {
      const std::string kind = mount.IsFuse() ? "FUSE mount " : "mount ";
      for (const std::string& path : SourcePaths(mount)) {
        struct stat st {};
        if (!StatCached(path, st)) continue;
        if (S_ISBLK(st.st_mode)) {
          Device(st.st_rdev, depth + 1);
          AddBtrfsSet(path, depth + 1);
        } else if (S_ISREG(st.st_mode)) {
          // The folder's own mount is named already; one further down is named here.
          Way way =
              depth == 0
                  ? Way{"which is mounted (" + mount.type + ") from ", "", path}
                  : Way{"which is kept in ",
                        ", the source of " + kind + mount.point + " (" + mount.type + ")", path};
          File(st, std::move(way), folder_side_, depth + 1);
        }
      }
      if (mount.IsFuse() && folder_side_) FuseDaemonFiles(depth + 1);
    }
  }

  /// Everything under block device `dev`, the device included.
  void Device(dev_t dev, int depth) {
    if (depth > kMaxDepth || devices_.contains(dev)) return;
    std::error_code ec;
    const fs::path node =
        fs::canonical(fs::path(views_.sysfs) / "dev" / "block" / DevName(dev), ec);
    devices_[dev] = ec ? DevName(dev) : node.filename().string();
    if (ec) return;
    // A partition lies inside its whole disk.
    if (fs::exists(node / "partition", ec)) DeviceAt(node.parent_path(), depth);
    for (const auto& slave : fs::directory_iterator(node / "slaves", ec))
      DeviceAt(fs::canonical(slave.path(), ec), depth);
    // A loop device lies in its backing file.
    std::ifstream backing(node / "loop" / "backing_file");
    std::string file;
    struct stat st {};
    if (std::getline(backing, file) && StatCached(file, st))
      File(st, {"which is kept in ", " through loop device " + devices_[dev], file}, folder_side_,
           depth + 1);
  }

  /// Device number → its name in sysfs ("sdb1", "loop0").
  [[nodiscard]] const std::map<dev_t, std::string>& Devices() const { return devices_; }
  [[nodiscard]] const std::map<FileKey, Way>& Files() const { return files_; }

 private:
  void DeviceAt(const fs::path& node, int depth) {
    std::ifstream in(node / "dev");
    unsigned ma = 0, mi = 0;
    char colon = 0;
    if (in >> ma >> colon >> mi) Device(makedev(ma, mi), depth + 1);
  }

  void File(const struct stat& st, Way way, bool follow, int depth) {
    files_.emplace(FileKey{st.st_dev, st.st_ino}, std::move(way));
    if (follow) FileSystem(st.st_dev, depth + 1);
  }

  /// Where a mount's source field may name a file. A FUSE daemon names its source as it
  /// was given, so a relative name is tried from here and from each daemon's folder.
  std::vector<std::string> SourcePaths(const Mount& mount) {
    if (mount.source.starts_with("/")) return {mount.source};
    if (!mount.IsFuse() || !folder_side_ || mount.source.empty()) return {};
    std::vector<std::string> out{mount.source};
    for (const FuseDaemon& daemon : Daemons()) out.push_back((daemon.cwd / mount.source).string());
    return out;
  }

  /// What FUSE daemons hold open for writing: while the folder is on a FUSE mount, whatever
  /// its daemon writes to may be written through it.
  void FuseDaemonFiles(int depth) {
    if (daemon_files_added_) return;
    daemon_files_added_ = true;
    for (const FuseDaemon& daemon : Daemons()) {
      for (const FuseDaemon::Held& held : daemon.writable) {
        if (S_ISBLK(held.st.st_mode)) {
          Device(held.st.st_rdev, depth);
          continue;
        }
        File(held.st,
             {"which lies on a FUSE mount while FUSE daemon " + daemon.name + " (pid " +
                  daemon.pid + ") holds ",
              " open for writing", held.path},
             false, depth);
      }
    }
  }

  const std::vector<FuseDaemon>& Daemons() {
    if (!daemons_) daemons_ = FindFuseDaemons(views_.proc);
    return *daemons_;
  }

  /// Every device of the btrfs file system that `source` belongs to.
  void AddBtrfsSet(const std::string& source, int depth) {
    std::error_code ec;
    const std::string name = fs::canonical(source, ec).filename().string();
    if (ec) return;
    for (const auto& fsid : fs::directory_iterator(fs::path(views_.sysfs) / "fs" / "btrfs", ec)) {
      if (!fs::exists(fsid.path() / "devices" / name, ec)) continue;
      for (const auto& member : fs::directory_iterator(fsid.path() / "devices", ec))
        DeviceAt(fs::canonical(member.path(), ec), depth);
    }
  }

  const Views& views_;
  bool folder_side_;
  std::set<dev_t> file_systems_;
  std::map<dev_t, std::string> devices_;
  std::map<FileKey, Way> files_;
  std::optional<std::vector<FuseDaemon>> daemons_;
  bool daemon_files_added_ = false;
};

/// The mount point the folder lies under, for messages: the longest that holds it, else any
/// mount of its file system (as seen from another mount namespace), else the folder itself.
std::string MountPointOf(const std::string& mountinfo, const std::string& folder, dev_t dev) {
  std::error_code ec;
  const std::string path = fs::weakly_canonical(fs::absolute(folder, ec), ec).string();
  std::string best, first;
  for (const Mount& mount : MountsOf(mountinfo, dev)) {
    const std::string& point = mount.point;
    if (first.empty()) first = point;
    const bool holds =
        path == point || point == "/" ||
        (path.starts_with(point) && path.size() > point.size() && path[point.size()] == '/');
    if (holds && point.size() > best.size()) best = point;
  }
  return !best.empty() ? best : !first.empty() ? first : path;
}

std::string PieceName(const SourceIdentity& source, std::size_t index) {
  const std::string& path = source.pieces[index].path;
  if (source.pieces.size() == 1) return path + " (the image being recovered)";
  return path + " (piece " + std::to_string(index + 1) + " of " +
         std::to_string(source.pieces.size()) + " of the image being recovered)";
}

constexpr const char* kWouldOverwrite = "; saving there would overwrite the files being recovered";

}  // namespace

int SourceIdentity::PieceIndex(dev_t device, ino_t inode) const {
  for (std::size_t i = 0; i < pieces.size(); ++i)
    if (pieces[i].device == device && pieces[i].inode == inode) return static_cast<int>(i);
  return -1;
}

SourceIdentity IdentifySource(const std::string& path) {
  SourceIdentity id;
  const auto add = [&](const std::string& piece) {
    struct stat st {};
    if (::stat(piece.c_str(), &st) != 0 || id.PieceIndex(st.st_dev, st.st_ino) >= 0) return;
    id.pieces.push_back({piece, st.st_dev, st.st_ino, S_ISBLK(st.st_mode) ? st.st_rdev : 0});
  };
  for (const std::string& piece : SourcePieces(path)) add(piece);
  // The name given is always one of them, however the pieces were spelled.
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && id.PieceIndex(st.st_dev, st.st_ino) < 0)
    id.pieces.insert(id.pieces.begin(),
                     {path, st.st_dev, st.st_ino, S_ISBLK(st.st_mode) ? st.st_rdev : 0});
  return id;
}

std::string OutputFolderProblem(const SourceIdentity& source, const std::string& folder,
                                const std::string& sysfs, const std::string& mountinfo,
                                const std::string& proc) {
  if (!source.Known()) return {};
  struct stat st {};
  if (!StatCached(folder, st)) return {};
  const Reach::Views views{sysfs, mountinfo, proc};
  Reach reach(views, true);
  reach.FileSystem(st.st_dev, 0);
  const std::string where = "the folder lies on " + MountPointOf(mountinfo, folder, st.st_dev);
  for (std::size_t i = 0; i < source.pieces.size(); ++i) {
    const SourcePiece& piece = source.pieces[i];
    if (piece.rdev == 0) {
      const auto hit = reach.Files().find({piece.device, piece.inode});
      if (hit != reach.Files().end())
        return where + ", " + hit->second.lead + PieceName(source, i) + hit->second.tail +
               kWouldOverwrite;
      continue;
    }
    // A disk: its whole disk and what it is built on, and the files behind its loop
    // devices, but not the file system a backing file lies on.
    Reach disk(views, false);
    disk.FileSystem(piece.rdev, 0);
    // Named by the disk itself when the folder lies on it, else by a device under both.
    auto shared = disk.Devices().find(piece.rdev);
    if (!reach.Devices().contains(piece.rdev))
      shared = std::find_if(disk.Devices().begin(), disk.Devices().end(), [&](const auto& device) {
        return reach.Devices().contains(device.first);
      });
    if (shared != disk.Devices().end())
      return where + ", which lies on the disk being recovered (" + shared->second + ", device " +
             DevName(shared->first) + ")" + kWouldOverwrite;
    for (const auto& [key, behind] : disk.Files()) {
      const auto hit = reach.Files().find(key);
      if (hit != reach.Files().end())
        return where + ", " + hit->second.lead + behind.path + " (the image behind " + piece.path +
               ", the disk being recovered)" + hit->second.tail + kWouldOverwrite;
    }
  }
  return {};
}
