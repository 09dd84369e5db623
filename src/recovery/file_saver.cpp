/*
 * Copies recovered files from the source into the output folder: found files through CopyOne and
 * files named by a file system through CopyNamed. Save first holds back found files whose first
 * byte lies where a named file's bytes are (same_bytes_at), so each is saved only if its named
 * file cannot be. It then totals files and bytes for the observer and copies the found lists
 * before the named files. Both paths end in CopyRuns, which reads chunk by chunk through a
 * RescueReader and writes through OutputFile. For named files, OpenNamed and EnterFolder choose
 * names the output takes, and made_ records per folder what this save created so that clashes get
 * numbers. Failures throw SaveError, with totals_.incomplete naming the file left half written.
 */
#include "recovery/file_saver.h"

#include "disk/disk_info.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <limits>
#include <set>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// One MiB: the size of each read and write, of buffer_, and the unit of the size limit in the
// constructor.
constexpr std::size_t kCopyChunk = 1048576;

/// Closes a descriptor on every way out; a failed close of a written file is a write error.
class OutputFile {
 public:
  explicit OutputFile(int fd) : fd_(fd) {}
  ~OutputFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  /// 0 on success, else the errno of the failure (ENOSPC for a write that fell short).
  int Write(const std::uint8_t* data, std::size_t size) {
    // Retries on EINTR and continues after a short write; a write that returns 0 with bytes still
    // left is reported as ENOSPC.
    while (size > 0) {
      const ssize_t n = ::write(fd_, data, size);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return n < 0 ? errno : ENOSPC;
      data += n;
      size -= static_cast<std::size_t>(n);
    }
    return 0;
  }
  // Hands the descriptor to another owner; this object then closes nothing.
  int Release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  // Reports close's errno so the caller can treat a failed close as a failed write; the destructor
  // then does nothing.
  int Close() {
    const int rc = ::close(fd_);
    fd_ = -1;
    return rc == 0 ? 0 : errno;
  }

 private:
  int fd_;
};

/// Errors any other name would meet as well: the disk's, not the name's.
bool DiskWide(int err) {
  // These errors end the whole save; any other error on a name lets the next candidate name be
  // tried.
  return err == ENOSPC || err == EDQUOT || err == EROFS || err == EIO || err == EMFILE ||
         err == ENFILE || err == ENOMEM;
}

/// Numbers past this for one name mean the names cannot be told apart at all.
constexpr int kMostNumbers = 100000;

/// Closes a folder descriptor on every way out.
class FolderFd {
 public:
  explicit FolderFd(int fd) : fd_(fd) {}
  ~FolderFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  FolderFd(const FolderFd&) = delete;
  FolderFd& operator=(const FolderFd&) = delete;
  [[nodiscard]] int fd() const { return fd_; }
  // Closes the folder held before taking the next one, so walking down a path keeps one descriptor
  // open.
  void Reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

// Joins the reasons as "a; b; c".
std::string Joined(const std::vector<std::string>& parts) {
  std::string text;
  for (const std::string& part : parts) text += (text.empty() ? "" : "; ") + part;
  return text;
}

// Folder paths are relative to the output folder and empty at its top, where a name stands alone.
std::string InFolder(const std::string& folder, const std::string& name) {
  return folder.empty() ? name : folder + "/" + name;
}

// The kind of thing found under a name, for the refusal message.
const char* KindOf(mode_t mode) {
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a regular file";
}

}  // namespace

// A limit of 0 means no limit; otherwise the limit is max_size_mb MiB, so 4 gives 4194304 bytes.
// rescue_ reads the main reader and keeps its unreadable sectors in bad_map_.
FileSaver::FileSaver(SectorReader& reader, std::string folder, std::uint32_t max_size_mb,
                     const CancelToken& cancel, SaveObserver& observer)
    : reader_(reader),
      rescue_(reader, bad_map_),
      folder_(std::move(folder)),
      limit_bytes_(max_size_mb == 0 ? std::numeric_limits<std::uint64_t>::max()
                                    : std::uint64_t{max_size_mb} * kCopyChunk),
      cancel_(cancel),
      observer_(observer),
      buffer_(kCopyChunk) {}

SaveTotals FileSaver::Save(const std::vector<std::vector<TfileExt>>& work,
                           const std::vector<NamedFile>& named, SectorReader* disk) {
  // Per-call state is reset so that each Save starts with empty totals, holds and name records.
  totals_ = {};
  held_.clear();
  made_.clear();
  // Found files that are the bytes of a named file wait for it: saved only if it cannot be.
  std::set<std::uint64_t> holds;
  for (const NamedFile& file : named)
    if (file.same_bytes_at) holds.insert(*file.same_bytes_at);
  std::vector<std::vector<TfileExt>> kept;
  if (!holds.empty()) {
    for (const auto& list : work) {
      std::vector<TfileExt> left;
      for (const TfileExt& file : list) {
        // The found file's first byte on the disk is compared with the offsets named files share;
        // several found files may wait under one offset.
        const std::uint64_t at = place_.DiskLBA(file.LBA) * kSectorSize;
        if (holds.count(at) > 0)
          held_[at].push_back(file);
        else
          left.push_back(file);
      }
      // Lists left empty by the holds are dropped.
      if (!left.empty()) kept.push_back(std::move(left));
    }
  }
  // Refers to `work` itself when nothing is held, so no copy is made.
  const std::vector<std::vector<TfileExt>>& lists = holds.empty() ? work : kept;
  // Name rules of the output folder are probed only when named files will need them.
  if (!named.empty()) naming_ = ProbeOutputNaming(folder_);
  // Held files are not counted. Each file adds its size clipped to the limit: a 10 MiB file under
  // a 4 MiB limit adds 4 MiB.
  amount_ = named.size();
  bytes_to_copy_ = 0;
  for (const auto& list : lists) {
    amount_ += list.size();
    for (const TfileExt& file : list) bytes_to_copy_ += std::min(file.Size, limit_bytes_);
  }
  for (const NamedFile& file : named) bytes_to_copy_ += std::min(file.size, limit_bytes_);
  observer_.AmountOfFile(amount_);
  observer_.Bytes(0, bytes_to_copy_);
  try {
    for (const auto& list : lists) {
      if (cancel_.Cancelled()) break;
      CopyFoundFiles(list);
    }
    if (!named.empty() && !cancel_.Cancelled()) {
      // Named files may come from another reader, `disk`, so their unreadable sectors go to
      // disk_bad_map_, apart from those of the main reader.
      RescueReader disk_rescue(disk ? *disk : reader_, disk_bad_map_);
      observer_.Queue(named.size());
      for (const NamedFile& file : named) {
        if (cancel_.Cancelled()) break;
        CopyNamed(file, disk_rescue);
        ++totals_.files_handled;
        observer_.Processed(totals_.files_handled);
        // min keeps the unsigned difference from wrapping below zero.
        observer_.Queue(amount_ - std::min(amount_, totals_.files_handled));
      }
      observer_.CurrentFile("");
    }
  } catch (const SaveError& e) {
    // The error's kind of end is kept in totals_ before the exception goes on to the caller.
    totals_.end = e.end();
    throw;
  }
  // A cancel between files or inside one ends the save as stopped.
  if (cancel_.Cancelled()) totals_.end = SaveEnd::kStopped;
  return totals_;
}

void FileSaver::CopyFoundFiles(const std::vector<TfileExt>& files) {
  observer_.Queue(files.size());
  observer_.CurrentFile("");
  // Clears the current file name on every way out, including a SaveError thrown by CopyOne.
  struct EndSteps {
    SaveObserver& observer;
    ~EndSteps() { observer.CurrentFile(""); }
  } end_steps{observer_};
  for (const TfileExt& file : files) {
    if (cancel_.Cancelled()) break;
    CopyOne(file);
    ++totals_.files_handled;
    observer_.Processed(totals_.files_handled);
    observer_.Queue(amount_ - std::min(amount_, totals_.files_handled));
  }
}

// Gives the descriptor, or -1 with either `error` set from errno or `refusal` set. A refusal means
// something of that name is there and is left untouched; an empty refusal means the name itself
// failed. O_NOFOLLOW failing with ELOOP is a refusal only when fstatat confirms a symbolic link.
int FileSaver::TryOpenOutput(int dir, const std::string& name, int& error, std::string& refusal) {
  // Not O_TRUNC: what the name stands for is checked before anything is cut. O_NOFOLLOW
  // refuses a symbolic link; O_NONBLOCK keeps a FIFO without a reader from waiting.
  const int fd =
      ::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
  if (fd < 0) {
    error = errno;
    struct stat st {};
    if (error == ELOOP && ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISLNK(st.st_mode))
      refusal = "a symbolic link of that name is in the folder; it is left as it is";
    else if (error == ENXIO)
      refusal = "a FIFO of that name is in the folder; it is left as it is";
    else if (error == EISDIR)
      refusal = std::strerror(error);
    return -1;
  }
  // From here every refusal closes the descriptor through the guard.
  OutputFile guard(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    error = errno;
    refusal = std::strerror(error);
    return -1;
  }
  // Devices, sockets and the like open but are refused here, before anything is truncated.
  if (!S_ISREG(st.st_mode)) {
    refusal =
        std::string(KindOf(st.st_mode)) + " of that name is in the folder; it is left as it is";
    return -1;
  }
  // Matched by device and inode, so a piece of the source is refused under any path that leads to
  // it. Pieces are shown counting from 1.
  if (const int piece = source_.PieceIndex(st.st_dev, st.st_ino); piece >= 0) {
    refusal = source_.pieces.size() > 1
                  ? "that is piece " + std::to_string(piece + 1) +
                        " of the disk image being recovered; it is left as "
                        "it is"
                  : "that is the disk image being recovered; it is left as it is";
    return -1;
  }
  // Truncated only once every check has passed.
  if (::ftruncate(fd, 0) != 0) {
    error = errno;
    refusal = std::strerror(error);
    return -1;
  }
  const int flags = ::fcntl(fd, F_GETFL);
  // O_NONBLOCK is cleared so that the copy's writes block normally; if F_GETFL fails the flags are
  // left as they are.
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return guard.Release();
}

// The refusal text, when there is one, is preferred to the bare errno in the error thrown.
int FileSaver::OpenOutput(int dir, const std::string& name, const std::string& path) {
  int error = 0;
  std::string refusal;
  const int fd = TryOpenOutput(dir, name, error, refusal);
  if (fd < 0)
    throw SaveError("Cannot create file " + path,
                    refusal.empty() ? std::string(std::strerror(error)) : refusal);
  return fd;
}

void FileSaver::CopyOne(const TfileExt& file) {
  const std::string name = place_.FileName(file);
  observer_.CurrentFile(name);
  std::uint64_t remaining = std::min(file.Size, limit_bytes_);
  if (remaining == 0) return;  // an open-ended record makes no file
  // Checked before the output is created, so a disk already gone makes no empty file.
  if (std::string gone = reader_.CheckPresent(); !gone.empty())
    throw SaveError("The disk can no longer be read", gone, SaveEnd::kSourceLost);
  // Found files go straight into the output folder under their found names, opened relative to the
  // current directory.
  const std::string path = (std::filesystem::path(folder_) / name).string();
  // One run from the file's first sector, of the clipped size, read through rescue_ on the main
  // reader.
  CopyRuns({{file.LBA * kSectorSize, remaining}}, rescue_, OpenOutput(AT_FDCWD, path, path), name);
}

// Takes ownership of `fd`. `left` counts the bytes of all runs together, so a cancel after the
// last chunk still finishes the file. With 1.5 MiB in total, a cancel after the first 1 MiB chunk
// leaves left at 0.5 MiB, the loop breaks, and false is returned.
bool FileSaver::CopyRuns(const std::vector<ByteRun>& runs, RescueReader& rescue, int fd,
                         const std::string& name) {
  OutputFile out(fd);
  // From here on a way out that is not the end of the file leaves it incomplete.
  totals_.incomplete = name;
  std::uint64_t left = 0;
  for (const ByteRun& run : runs) left += run.length;
  for (const ByteRun& run : runs) {
    std::uint64_t offset = run.offset;
    std::uint64_t remaining = run.length;
    while (remaining > 0) {
      const auto c = static_cast<std::size_t>(std::min<std::uint64_t>(remaining, kCopyChunk));
      std::string lost;
      // Unreadable sectors are filled and added to totals_.unreadable_sectors; a false return is
      // treated as the source being lost, with the reason in `lost`.
      if (!rescue.ReadFilling(offset, buffer_.data(), c, totals_.unreadable_sectors, lost))
        throw SaveError("The disk can no longer be read", lost, SaveEnd::kSourceLost);
      if (const int err = out.Write(buffer_.data(), c); err != 0)
        throw SaveError("Stream write error", std::strerror(err));
      totals_.bytes_written += c;
      observer_.Bytes(totals_.bytes_written, bytes_to_copy_);
      remaining -= c;
      offset += c;
      left -= c;
      if (cancel_.Cancelled() && left > 0) break;
    }
    if (cancel_.Cancelled() && left > 0) break;
  }
  // The close is checked even after a cancel, since a failed close means the written bytes may be
  // lost.
  if (const int err = out.Close(); err != 0)
    throw SaveError("Stream write error", std::strerror(err));
  if (left > 0) return false;  // cut by Stop: stays named as incomplete
  totals_.incomplete.clear();
  ++totals_.files_written;
  totals_.written.push_back(name);
  return true;
}

// Records the rename for the report and tells the observer.
void FileSaver::Note(const std::string& wanted, const std::string& used,
                     const std::string& reason) {
  totals_.renamed.push_back({wanted, used, reason});
  observer_.Renamed(totals_.renamed.back());
}

// Gives the descriptor of the folder entered, or -1 with the reason added to `why`, in which case
// the file goes into the folder reached so far. Candidates are the name fitted to the output, then
// the Windows-safe form when it differs.
int FileSaver::EnterFolder(int dir, const std::string& dir_path, const std::string& part,
                           std::string& used_part, std::vector<std::string>& why) {
  std::map<std::string, Made>& made = made_[dir_path];
  const std::string fitted = FitName(part, naming_);
  std::vector<std::string> candidates{fitted};
  if (const std::string windows =
          WindowsName(CutName(CleanName(part), std::min<std::size_t>(naming_.name_max, 255)));
      windows != fitted)
    candidates.push_back(windows);
  int first_error = 0;
  for (const std::string& candidate : candidates) {
    // A folder this save made already under a name the file system takes as this one is
    // the same folder; a file of that name makes this one numbered.
    std::string tried = candidate;
    auto it = made.find(NameKey(tried, naming_.case_blind));
    // A file this save made under the same key pushes the folder name on to numbered forms,
    // starting at 2. A folder it made is reused under the name it was made with. A name still held
    // by a file after kMostNumbers tries moves on to the next candidate.
    for (int n = 2; it != made.end() && !it->second.folder && n < kMostNumbers; ++n) {
      tried = NumberedName(candidate, n, naming_.name_max);
      it = made.find(NameKey(tried, naming_.case_blind));
    }
    if (it != made.end()) {
      if (!it->second.folder) continue;
      tried = it->second.name;
    }
    const std::string shown = folder_ + "/" + InFolder(dir_path, tried);
    // EEXIST is accepted so that an existing folder is entered. The openat below, with O_DIRECTORY
    // and O_NOFOLLOW, then refuses a symbolic link or anything other than a folder.
    if (::mkdirat(dir, tried.c_str(), 0755) != 0 && errno != EEXIST) {
      const int err = errno;
      if (DiskWide(err)) throw SaveError("Cannot create folder " + shown, std::strerror(err));
      if (first_error == 0) first_error = err;
      continue;
    }
    const int next = ::openat(dir, tried.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0) {
      const int err = errno;
      if (err == ELOOP || err == ENOTDIR)
        throw SaveError("Cannot create folder " + shown,
                        "something other than a folder of that name is there; it is left as it is");
      if (DiskWide(err)) throw SaveError("Cannot create folder " + shown, std::strerror(err));
      if (first_error == 0) first_error = err;
      continue;
    }
    // Keyed by NameKey, which folds case when the output treats upper and lower case as one.
    made[NameKey(tried, naming_.case_blind)] = {tried, true};
    if (tried != part) why.push_back("the folder " + part + " is saved as " + tried);
    used_part = tried;
    return next;
  }
  why.push_back("the folder " + part + " could not be created (" + std::strerror(first_error) +
                ")");
  return -1;
}

// Splits the path on '/', dropping empty parts, so "/a//b/" gives a and b. An empty path is saved
// as "_".
int FileSaver::OpenNamed(const NamedFile& file, std::string& used, std::string& why_text) {
  std::vector<std::string> parts;
  for (std::size_t begin = 0; begin <= file.path.size();) {
    std::size_t end = file.path.find('/', begin);
    if (end == std::string::npos) end = file.path.size();
    if (end > begin) parts.push_back(file.path.substr(begin, end - begin));
    begin = end + 1;
  }
  if (parts.empty()) parts.emplace_back("_");
  // The walk starts at the output folder, and each level is opened relative to the one above.
  const int top = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (top < 0) throw SaveError("Cannot create folder " + folder_, std::strerror(errno));
  FolderFd dir(top);
  std::string dir_path;
  std::vector<std::string> why;
  // Every part but the last is a folder.
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    std::string used_part;
    const int next = EnterFolder(dir.fd(), dir_path, parts[i], used_part, why);
    if (next < 0) break;  // then saved in the folder reached
    dir.Reset(next);
    dir_path = InFolder(dir_path, used_part);
  }

  // Its own name as the output takes it, then with everything Windows refuses replaced,
  // then one that any file system takes.
  const std::string& name = parts.back();
  const std::string clean = CleanName(name);
  const std::string fitted = FitName(name, naming_);
  std::vector<std::string> candidates{fitted};
  if (const std::string windows =
          WindowsName(CutName(clean, std::min<std::size_t>(naming_.name_max, 255)));
      windows != fitted)
    candidates.push_back(windows);
  // The fallback is the first held found file's name when found files wait for these bytes;
  // otherwise FallbackName numbers it by the files handled so far plus one. It is added only when
  // it differs from the candidates already listed.
  const auto held = file.same_bytes_at ? held_.find(*file.same_bytes_at) : held_.end();
  const std::string fallback = held != held_.end() && !held->second.empty()
                                   ? place_.FileName(held->second.front())
                                   : FallbackName(name, totals_.files_handled + 1);
  if (std::find(candidates.begin(), candidates.end(), fallback) == candidates.end())
    candidates.push_back(fallback);

  std::map<std::string, Made>& made = made_[dir_path];
  int first_error = 0;
  for (std::size_t c = 0; c < candidates.size(); ++c) {
    std::string tried = candidates[c];
    std::string key = NameKey(tried, naming_.case_blind);
    const auto clash = made.find(key);
    // Taken before numbering, to say whether the clash was exact or only by case.
    const bool same_case = clash != made.end() && clash->second.name == tried;
    // Numbers past the names this save already made in that folder.
    for (int n = 2; made.count(key) > 0 && n < kMostNumbers; ++n) {
      tried = NumberedName(candidates[c], n, naming_.name_max);
      key = NameKey(tried, naming_.case_blind);
    }
    // A candidate that no number frees is skipped.
    if (made.count(key) > 0) continue;
    int error = 0;
    std::string refusal;
    const std::string shown = folder_ + "/" + InFolder(dir_path, tried);
    const int fd = TryOpenOutput(dir.fd(), tried, error, refusal);
    if (fd < 0) {
      // A refusal or an error of the disk ends the attempt at once; any other error lets the next
      // candidate be tried.
      if (!refusal.empty()) throw SaveError("Cannot create file " + shown, refusal);
      if (DiskWide(error)) throw SaveError("Cannot create file " + shown, std::strerror(error));
      if (first_error == 0) first_error = error;
      continue;
    }
    made[key] = {tried, false};
    used = InFolder(dir_path, tried);
    // A later candidate explains why the first failed, with EEXIST when it was skipped only for
    // clashing. The first candidate lists how its name was cleaned, cut or adjusted.
    if (c > 0) {
      why.push_back("the name " + fitted + " could not be created (" +
                    std::strerror(first_error == 0 ? EEXIST : first_error) + ")");
    } else {
      if (clean != name)
        why.push_back("characters that hide or change how the name shows are replaced by _");
      if (clean.size() > naming_.name_max)
        why.push_back("the name is cut to the " + std::to_string(naming_.name_max) +
                      " bytes the folder saved into takes");
      // Compared with the cleaned name merely cut, so only changes made for Windows rules are
      // named here.
      if (naming_.windows_names && fitted != CutName(clean, naming_.name_max))
        why.push_back("characters the file system saved into refuses are replaced by _");
    }
    if (tried != candidates[c])
      why.push_back(
          same_case ? "another file saved has that name"
                    : "another file saved has that name where upper and lower case count as one");
    why_text = Joined(why);
    return fd;
  }
  throw SaveError("Cannot create file " + folder_ + "/" + file.path,
                  std::strerror(first_error == 0 ? EEXIST : first_error));
}

// When OpenNamed fails and found files hold these bytes, they are saved instead under their found
// names. A Note is kept for each one actually written, and the held entry is erased so it is not
// saved twice.
void FileSaver::CopyNamed(const NamedFile& file, RescueReader& disk) {
  observer_.CurrentFile(file.path);
  const std::uint64_t size = std::min(file.size, limit_bytes_);
  if (size == 0) return;
  if (std::string gone = reader_.CheckPresent(); !gone.empty())
    throw SaveError("The disk can no longer be read", gone, SaveEnd::kSourceLost);
  std::string used, why;
  int fd = -1;
  try {
    fd = OpenNamed(file, used, why);
  } catch (const SaveError& e) {
    const auto held = file.same_bytes_at ? held_.find(*file.same_bytes_at) : held_.end();
    if (held == held_.end()) throw;
    // The same bytes as they were found, under the found file's own name.
    const std::vector<TfileExt> found = std::move(held->second);
    held_.erase(held);
    for (const TfileExt& copy : found) {
      const std::size_t before = totals_.files_written;
      CopyOne(copy);
      if (totals_.files_written > before)
        Note(file.path, place_.FileName(copy),
             std::string(e.what()) + " (" + e.reason() + "); its bytes are saved as found");
    }
    return;
  }
  // The path shown changes to the name used.
  if (used != file.path) {
    Note(file.path, used, why);
    observer_.CurrentFile(used);
  }
  OutputFile out(fd);
  // Without runs the bytes come from file.content, at most `size` of them; content shorter than
  // size writes only what it holds. incomplete is set first so that a throw leaves the file named.
  if (file.runs.empty()) {
    totals_.incomplete = used;
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(size, file.content.size()));
    if (const int err = out.Write(file.content.data(), n); err != 0)
      throw SaveError("Stream write error", std::strerror(err));
    if (const int err = out.Close(); err != 0)
      throw SaveError("Stream write error", std::strerror(err));
    totals_.bytes_written += n;
    observer_.Bytes(totals_.bytes_written, bytes_to_copy_);
    totals_.incomplete.clear();
    ++totals_.files_written;
    totals_.written.push_back(used);
    return;
  }
  std::vector<ByteRun> runs;
  // Runs are clipped to the limited size: runs (0, 4096) and (8192, 4096) with size 5000 give (0,
  // 4096) and (8192, 904).
  std::uint64_t left = size;
  for (const ByteRun& run : file.runs) {
    if (left == 0) break;
    runs.push_back({run.offset, std::min(left, run.length)});
    left -= runs.back().length;
  }
  // The descriptor passes to CopyRuns. A cancel midway leaves totals_.incomplete naming the file.
  CopyRuns(runs, disk, out.Release(), used);
}
