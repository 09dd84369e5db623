#pragma once

// The layout of an Expert Witness (EWF-E01, EWF-S01) image as its segment files state it:
// each segment's chain of sections, the chunk tables in it, the media size the volume
// section declares, and where each table's chunks lie on the media once every segment is
// known. The files are hostile input: every size read is checked against the file before it
// is used, no allocation follows from one, and each loop advances or stops.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

/// The bytes of one segment file: a file for the reader, memory for the tests and the fuzzer.
class SegmentBytes {
 public:
  virtual ~SegmentBytes() = default;
  [[nodiscard]] virtual std::uint64_t Size() const = 0;
  /// Exactly `size` bytes at `offset`; false when they are not all there.
  virtual bool Read(std::uint64_t offset, void* out, std::size_t size) const = 0;
};

/// One segment file held as bytes in memory.
class MemorySegmentBytes final : public SegmentBytes {
 public:
  MemorySegmentBytes(const void* data, std::size_t size)
      : data_(static_cast<const std::uint8_t*>(data)), size_(size) {}
  [[nodiscard]] std::uint64_t Size() const override { return size_; }
  bool Read(std::uint64_t offset, void* out, std::size_t size) const override;

 private:
  const std::uint8_t* data_;
  std::size_t size_;
};

/// What a "volume", "disk" or "data" section says of the whole media.
struct EwfVolume {
  std::uint64_t sectors = 0;
  std::uint32_t sectors_per_chunk = 0;
  std::uint32_t bytes_per_sector = 0;
  std::array<std::uint8_t, 16> set_id{};  ///< the set's GUID (EnCase 5 on), zeros when not set
  bool from_volume = false;               ///< a "volume" or "disk" section, not a "data" copy
};

/// One chunk table of a segment: `count` four-byte entries at `entries_offset`, each the
/// offset of a chunk from `base` with the top bit set when the chunk is deflated.
struct EwfTable {
  std::uint64_t entries_offset = 0;
  std::uint32_t count = 0;
  std::uint64_t base = 0;
  /// Where the stored bytes of the last chunk end: the end of the section holding it.
  std::uint64_t last_chunk_end = 0;
  /// Instead of entries in the file, for chunks found by walking a section whose table is
  /// lost: `count` + 1 file offsets, each chunk's start with bit 63 set when it is
  /// deflated, then the end of the last.
  std::shared_ptr<const std::vector<std::uint64_t>> walked;
};

/// How the section chain of a segment ends.
enum class EwfChainEnd {
  kNext,     ///< a "next" section: more segments follow
  kDone,     ///< a "done" section: the last segment
  kCut,      ///< the chain runs past the end of the file
  kDamaged,  ///< a section fails its checksum or makes no sense
  kForeign,  ///< not an Expert Witness segment at all
};

/// One segment file as its section chain describes it.
struct EwfSegment {
  std::uint16_t number = 0;  ///< from the file header; 0 when it is cut before it
  std::uint64_t file_size = 0;
  EwfChainEnd end = EwfChainEnd::kForeign;
  /// For kCut, kDamaged and kForeign: what is wrong, in words, without the file's name.
  std::string problem;
  std::optional<EwfVolume> volume;
  /// The tables that lie whole inside the file, in chain order; a cut or damaged chain
  /// keeps those before the break.
  std::vector<EwfTable> tables;
  std::uint64_t chunks = 0;  ///< entries of `tables`
  /// The body of a "sectors" section that a cut or damaged chain left without its table:
  /// its chunks can only be found by walking them (WalkChunks). Empty when there is none.
  std::uint64_t unindexed_start = 0;
  std::uint64_t unindexed_end = 0;
  /// Runs of media sectors (first, count) that did not read when the image was made
  /// ("error2"): what stands for them is zeros.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> acquisition_errors;
};

/// At most this many sections are followed in one segment.
inline constexpr std::size_t kMaxEwfSections = 1 << 16;
/// The largest chunk taken: 32768 sectors of 2048 bytes.
inline constexpr std::uint64_t kMaxEwfChunkBytes = 64ull << 20;
/// The most a deflated chunk is read beyond the chunk's own size: a chunk is stored
/// deflated only when that makes it smaller.
inline constexpr std::uint64_t kEwfDeflateSlack = 4096;

/// Follows the section chain of one segment file and checks it.
[[nodiscard]] EwfSegment ReadEwfSegment(const SegmentBytes& file);

/// The chunks stored back to back from `start` up to `end`, each `chunk_bytes` of media
/// either stored with its Adler-32 after it or deflated, as far as each passes its check. A
/// table of them (`walked`); its count is 0 when not even the first passes.
[[nodiscard]] EwfTable WalkChunks(const SegmentBytes& file, std::uint64_t start, std::uint64_t end,
                                  std::uint64_t chunk_bytes);

/// One numbered place in a segment set: the file's name and, unless it is missing, what it
/// holds.
struct EwfSlot {
  std::string name;
  std::optional<EwfSegment> segment;
};

/// The chunks of one table, placed on the media.
struct EwfChunkRun {
  std::uint64_t first_chunk = 0;
  std::size_t slot = 0;  ///< index into the slots the plan was made from
  EwfTable table;
};

/// The media of a segment set: its size and the chunk runs in media order. A chunk in no
/// run is unreadable.
struct EwfPlan {
  /// Why the set cannot be read; empty when it can.
  std::string error;
  /// The set lacks pieces or holds cut ones (not a size or format problem): allowing
  /// missing segments reads the rest.
  bool pieces_missing = false;
  /// What is missing or cut, one line each, for saying what was read without it.
  std::vector<std::string> gaps;
  std::uint64_t media_bytes = 0;
  std::uint32_t bytes_per_sector = 0;
  std::uint32_t sectors_per_chunk = 0;
  std::uint64_t chunk_bytes = 0;
  std::vector<EwfChunkRun> runs;
  /// Byte ranges [first, end) of the media that did not read when the image was made, in
  /// order: unreadable, whatever the chunks hold there.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> acquisition_errors;
};

/// The geometry of the set: from the volume section, else a copy of it, of a segment in
/// its place; with the slot it is in. None when no segment has one.
[[nodiscard]] std::optional<std::pair<EwfVolume, std::size_t>> SetVolume(
    const std::vector<EwfSlot>& slots);

/// Places the chunks of `slots` (slot i holds segment number i + 1; the last slot may be
/// missing to say that the last file ends in "next"). Without `allow_missing`, a missing,
/// cut, damaged or foreign segment is an error naming it; with it, the chunks that cannot
/// be placed are unreadable. A declared media size beyond what the segments (and the
/// missing ones, at most as large as the largest present) can hold is always an error.
[[nodiscard]] EwfPlan PlanEwfSet(const std::vector<EwfSlot>& slots, bool allow_missing);

/// The first few of `lines` joined with "; ", and how many more there are.
[[nodiscard]] std::string JoinProblems(const std::vector<std::string>& lines);

/// `bytes` in words: "512 B", "1.2 MiB", "512 TiB".
[[nodiscard]] std::string ByteSizeText(std::uint64_t bytes);
