#pragma once

// What trawlex says to trawlex-disk-reader, the program of ours that opens a source and reads
// it, so that a read that never returns holds only that process. Both are built from this
// header, so the messages are plain structs of fixed-width fields.
//
// The program is started as
//   trawlex-disk-reader [--allow-missing-segments] CHANNELS WINDOW_BYTES SOURCE
// with descriptor 3 its control channel, 4 the shared memory (CHANNELS x WINDOW_BYTES, sealed
// against resizing) and 5, 6, ... one data channel each. Every channel is a SOCK_SEQPACKET
// socket: one message a packet. The first packet on the control channel is a ReaderHello.
// Data channel i answers reads (at most WINDOW_BYTES) into bytes [i x WINDOW_BYTES, ...) of the
// shared memory; the control channel answers IsCached and CheckPresent and takes Forget
// without an answer. The program ends when its control channel closes.

#include <cstddef>
#include <cstdint>

inline constexpr char kDiskReaderProgram[] = "trawlex-disk-reader";
inline constexpr std::uint32_t kReaderMagic = 0x54524452;  // "TRDR", and the version
inline constexpr int kReaderControlFd = 3;
inline constexpr int kReaderMemoryFd = 4;
inline constexpr int kReaderFirstChannelFd = 5;
/// The most data channels a reader program serves.
inline constexpr std::uint32_t kReaderMaxChannels = 16;
/// The largest window a data channel reads.
inline constexpr std::uint64_t kReaderMaxWindow = std::uint64_t{64} << 20;
/// The page-cache state of a window is told per piece of this size, one bit each.
inline constexpr std::uint64_t kReaderCachePiece = 64 * 1024;
/// The longest text in a ReaderHello or a CheckPresent answer.
inline constexpr std::size_t kReaderTextBytes = 2048;

enum class ReaderOp : std::uint32_t {
  kRead = 1,          ///< ReadAt into the channel's memory
  kReadUncached = 2,  ///< ReadUncached into the channel's memory
  kReadWindow = 3,    ///< ReadAt, with the page-cache state before it in ReaderReply::cached
  kIsCached = 4,      ///< control: ReaderReply::bytes is 1 or 0
  kForget = 5,        ///< control: no answer
  kCheckPresent = 6,  ///< control: the answer's text says why the source is gone, or is empty
};

struct ReaderRequest {
  std::uint32_t op = 0;
  std::uint32_t seq = 0;  ///< given back in the answer
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
};

struct ReaderReply {
  std::uint32_t seq = 0;
  std::int32_t error = 0;  ///< the read's errno, 0 when it simply ended
  std::uint64_t bytes = 0;
  /// kReadWindow: bit i set when bytes [offset + i x kReaderCachePiece, ...) were all in the
  /// page cache before the read.
  std::uint64_t cached = 0;
  std::uint32_t text_bytes = 0;  ///< kCheckPresent: the length of `text`
  char text[kReaderTextBytes] = {};
};

/// The first message: the source opened, or why it could not be.
struct ReaderHello {
  std::uint32_t magic = kReaderMagic;
  std::uint32_t opened = 0;  ///< 1 when the source is open
  std::int32_t error_number = 0;
  std::uint32_t logical_sector = 512;
  std::uint64_t size_bytes = 0;
  std::uint32_t text_bytes = 0;
  char text[kReaderTextBytes] = {};
};

/// The part of a ReaderReply that always comes; `text` follows only for its length.
inline constexpr std::size_t kReaderReplyHead = offsetof(ReaderReply, text);
