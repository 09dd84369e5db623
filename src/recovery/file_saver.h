#pragma once

#include "disk/bad_sector_map.h"
#include "disk/cancel_token.h"
#include "disk/rescue_reader.h"
#include "disk/sector_reader.h"
#include "recovery/found_file.h"
#include "recovery/found_place.h"
#include "recovery/output_guard.h"
#include "recovery/save_name.h"

#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

/// How a save ended.
enum class SaveEnd {
  kCompleted,
  kStopped,     ///< the caller's token was cancelled
  kFailed,      ///< a file could not be created or written
  kSourceLost,  ///< the disk stopped answering or ended early
};

/// An error that ends a save: "Cannot create file %s", "Stream write error" or "The disk
/// can no longer be read". `reason` holds the system's word for it ("No space left on
/// device") when there is one.
class SaveError : public std::runtime_error {
 public:
  SaveError(const std::string& message, std::string reason, SaveEnd end = SaveEnd::kFailed)
      : std::runtime_error(message), reason_(std::move(reason)), end_(end) {}
  [[nodiscard]] const std::string& reason() const { return reason_; }
  [[nodiscard]] SaveEnd end() const { return end_; }

 private:
  std::string reason_;
  SaveEnd end_;
};

/// How a front end follows a save. Every call comes from the thread that saves.
class SaveObserver {
 public:
  virtual ~SaveObserver() = default;
  /// The number of files to copy in this save (the gauge's maximum).
  virtual void AmountOfFile(std::size_t /*count*/) {}
  /// "File in queue : " followed by `count`.
  virtual void Queue(std::size_t /*count*/) {}
  /// "File name : " followed by `name` (empty between files).
  virtual void CurrentFile(const std::string& /*name*/) {}
  /// `processed` files are handled (the gauge's position).
  virtual void Processed(std::size_t /*processed*/) {}
  /// `done` bytes of the `total` this save copies (each file cut to the limit) are written.
  virtual void Bytes(std::uint64_t /*done*/, std::uint64_t /*total*/) {}
  /// A file is saved under another name than it was to have (see SaveTotals::renamed).
  virtual void Renamed(const SavedName& /*name*/) {}
};

struct SaveTotals {
  std::size_t files_handled = 0;
  std::size_t files_written = 0;
  std::uint64_t bytes_written = 0;       ///< including the part of an incomplete file
  std::uint64_t unreadable_sectors = 0;  ///< written as zeros
  std::vector<std::string> written;      ///< names of the files written whole, in order
  /// The files saved under other names than they were to have: a name the output cannot
  /// take, one taken already where case does not count, or the found copy of an undeleted
  /// file that could not be created. `written` holds the names used.
  std::vector<SavedName> renamed;
  /// The file cut by Stop, a lost source or a write error: it keeps what was written.
  /// Empty when no file was cut.
  std::string incomplete;
  SaveEnd end = SaveEnd::kCompleted;
};

/// A file saved under a path of its own, from its pieces on the disk: an undeleted file.
struct NamedFile {
  std::string path;  ///< relative to the folder saved into, made safe (see SafeRelativePath)
  std::uint64_t size = 0;
  std::vector<ByteRun> runs;          ///< where its bytes lie on the disk, in order
  std::vector<std::uint8_t> content;  ///< its bytes, when `runs` is empty
  /// The disk byte where found files that are these same bytes start: those are left out of
  /// the save, and saved under their own names only when this file cannot be created.
  std::optional<std::uint64_t> same_bytes_at = {};
};

/// Copies found files from a disk into a folder: each record's sectors from its start,
/// cut to the per-file limit, into folder/FileName. Only a regular file of that name is
/// replaced; a symbolic link, FIFO, device or folder of that name, or the source itself,
/// ends the save with an error and is left as it was.
/// Named files get names the output's file system takes (see ProbeOutputNaming): cut to
/// its limit, its refused characters replaced, numbered where it sees two as one; a name
/// it still refuses is saved as file<N> or the found copy's name, and said in `renamed`.
class FileSaver {
 public:
  /// `cancel` is this save's stop request, owned by the caller: a cancelled token ends
  /// the save after the chunk being written. `max_size_mb` 0 means no limit.
  FileSaver(SectorReader& reader, std::string folder, std::uint32_t max_size_mb,
            const CancelToken& cancel, SaveObserver& observer);

  /// The source the reader reads, every piece of it, so that no output file can be one.
  void SetSource(const SourceIdentity& source) { source_ = source; }
  /// Names the files by where they lie on the disk when the reader is a stream of its pieces.
  void SetPlace(const FoundPlace& place) { place_ = place; }

  /// Saves every list of `work` in order, then each of `named` under its path, its folders
  /// made as needed (never through a symbolic link), read from `disk` (the reader's own
  /// disk when null). Throws SaveError when a file cannot be created or written or the
  /// source is lost; the files written so far stay, and Totals() tells what was saved and
  /// which file was cut. A named file that cannot be created in any name has its found
  /// copies (see NamedFile::same_bytes_at) saved instead.
  SaveTotals Save(const std::vector<std::vector<TfileExt>>& work,
                  const std::vector<NamedFile>& named = {}, SectorReader* disk = nullptr);

  [[nodiscard]] const SaveTotals& Totals() const { return totals_; }

 private:
  void CopyFoundFiles(const std::vector<TfileExt>& files);
  void CopyOne(const TfileExt& file);
  void CopyNamed(const NamedFile& file, RescueReader& disk);
  /// The opened output of a named file and the path it got, relative to the folder saved
  /// into; `why` says why that is not its own path. Throws SaveError when no name can be
  /// created, or something not made by this save is in the way.
  int OpenNamed(const NamedFile& file, std::string& used, std::string& why);
  /// The folder `part` in the open folder `dir` (its path `dir_path` in the save), made as
  /// needed under a name the output takes; -1 when no name of it can be made.
  int EnterFolder(int dir, const std::string& dir_path, const std::string& part,
                  std::string& used_part, std::vector<std::string>& why);
  /// Records `wanted` as saved under `used`, and tells the observer.
  void Note(const std::string& wanted, const std::string& used, const std::string& reason);
  /// Copies `runs` of `rescue` into the opened output `fd`, named `name`; false when Stop
  /// cut it.
  bool CopyRuns(const std::vector<ByteRun>& runs, RescueReader& rescue, int fd,
                const std::string& name);
  /// The opened output file `name` in folder `dir` (AT_FDCWD: `name` is a path), emptied;
  /// throws SaveError, naming it `shown`, for anything but a regular file that is not the
  /// source.
  int OpenOutput(int dir, const std::string& name, const std::string& shown);
  /// OpenOutput without the throw: the descriptor, or -1 with the errno in `error` or, for
  /// something that must be left as it is, the words in `refusal`.
  int TryOpenOutput(int dir, const std::string& name, int& error, std::string& refusal);

  SectorReader& reader_;
  BadSectorMap bad_map_;
  RescueReader rescue_;
  BadSectorMap disk_bad_map_;  ///< for named files, which are read from the disk itself
  std::string folder_;
  std::uint64_t limit_bytes_;
  const CancelToken& cancel_;
  SaveObserver& observer_;
  SourceIdentity source_;
  FoundPlace place_;
  std::size_t amount_ = 0;
  std::uint64_t bytes_to_copy_ = 0;  ///< every file of the save, each cut to the limit
  SaveTotals totals_;
  std::vector<std::uint8_t> buffer_;
  OutputNaming naming_;
  /// Found files left out as the same bytes as a named file, by their disk byte.
  std::map<std::uint64_t, std::vector<TfileExt>> held_;
  /// What this save made in one of its folders: by NameKey, the name used and whether it
  /// is a folder.
  struct Made {
    std::string name;
    bool folder = false;
  };
  std::map<std::string, std::map<std::string, Made>> made_;  ///< by the folder's path
};
