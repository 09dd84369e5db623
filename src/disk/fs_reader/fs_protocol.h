#pragma once

// What the file-system reader process and the program that starts it say to each other. The
// reader reads the disk only by asking for its bytes (kRead, answered with an errno and the
// bytes), and tells what it found in the messages below; the last is kDone.

#include <cstddef>
#include <cstdint>

namespace fs_protocol {

/// The program's name, started beside the running one.
inline constexpr char kProgram[] = "trawlex-fs-reader";

/// The first byte of each message from the reader.
enum Kind : std::uint8_t {
  kRead = 'R',       ///< u64 offset, u32 size: the reader needs these bytes of the disk
  kPartition = 'P',  ///< u64 start, u64 end (bytes), u32 slot, text description
  kNoTable = 'p',    ///< no partition table the reader knows
  kTrying = 'T',     ///< u32 index into kTypes: about to look for that file system
  kOpened = 'F',     ///< text type name, u64 start, u64 end, u32 block size
  kFreeRuns = 'r',   ///< u32 count, then count x (u64 offset, u64 length), in disk order
  kDeleted = 'D',    ///< text path, u64 size, u8 flags, u32 runs (u64, u64)..., bytes content
  kNote = 'N',       ///< text: a sentence for the user
  kDone = 'E',       ///< the work asked for is finished
};

/// Flags of a kDeleted entry.
inline constexpr std::uint8_t kDeletedInUse = 1;
inline constexpr std::uint8_t kDeletedPartial = 2;

/// The kinds of file system looked for, in this order, each by its own type (no other kind is
/// ever tried): what the program lists as read.
inline constexpr const char* kTypeNames[] = {"FAT or exFAT", "NTFS", "ext2/3/4", "HFS+",
                                             "ISO 9660"};
inline constexpr std::size_t kTypeCount = sizeof kTypeNames / sizeof kTypeNames[0];

/// The most bytes one kRead asks for.
inline constexpr std::uint32_t kMaxRead = 1 << 20;
/// The most runs one kFreeRuns carries.
inline constexpr std::uint32_t kMaxRunsPerMessage = 1 << 14;

}  // namespace fs_protocol
