#pragma once

#include <string>
#include <vector>

#include <sys/types.h>

/// One file the source consists of, as the system names it.
struct SourcePiece {
  std::string path;
  dev_t device = 0;  ///< st_dev (the file system an image piece lies on)
  ino_t inode = 0;
  dev_t rdev = 0;  ///< the device number of a block-device source; 0 for an image file
};

/// The files a save reads from (a disk, an image, every piece of a split image, every
/// segment of an Expert Witness set), so that neither the output folder nor an output file
/// can be one of them. Empty when the source cannot be stat'ed.
struct SourceIdentity {
  std::vector<SourcePiece> pieces;

  [[nodiscard]] bool Known() const { return !pieces.empty(); }
  /// The index of the piece that is the file `device`/`inode`; -1 when none is.
  [[nodiscard]] int PieceIndex(dev_t device, ino_t inode) const;
};

/// The identity of the disk or image at `path` and of every other file it is read from.
[[nodiscard]] SourceIdentity IdentifySource(const std::string& path);

/// Why saving into `folder` could write onto the source; empty when it cannot. One
/// sentence naming the folder's mount and the piece it would write into.
///
/// A block device source is hit when the folder's file system is mounted from it, from one
/// of its partitions, or from anything built on them (loop devices over files on them,
/// device-mapper, LVM, crypt and md holders, btrfs device sets, FUSE mounts of them).
/// An image source is hit when the folder's file system is kept in one of its pieces:
/// through a loop device, as the source of a FUSE (or other file-backed) mount, or while
/// the folder is on a FUSE mount and some FUSE daemon holds a piece open for writing.
/// `sysfs`, `mountinfo` and `proc` are where the system tells it.
[[nodiscard]] std::string OutputFolderProblem(const SourceIdentity& source,
                                              const std::string& folder,
                                              const std::string& sysfs = "/sys",
                                              const std::string& mountinfo = "/proc/self/mountinfo",
                                              const std::string& proc = "/proc");
