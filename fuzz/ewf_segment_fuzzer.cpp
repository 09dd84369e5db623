// Feeds arbitrary bytes to the Expert Witness section-chain checker as one segment file, walks
// the chunks a cut chain left without their table, and places the segment as a set of its
// own. Nothing found may lie outside the file, and the media it makes must stay within what
// the segment (and one missing after it) could hold.

#include <cstddef>
#include <cstdint>

#include "disk/image/ewf_layout.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const MemorySegmentBytes file(data, size);
  EwfSegment segment = ReadEwfSegment(file);
  for (const EwfTable& table : segment.tables)
    if (table.entries_offset + std::uint64_t{table.count} * 4 > size || table.last_chunk_end > size)
      __builtin_trap();
  if (segment.unindexed_start > segment.unindexed_end || segment.unindexed_end > size)
    __builtin_trap();
  if (segment.volume && segment.unindexed_end > segment.unindexed_start) {
    const std::uint64_t chunk =
        std::uint64_t{segment.volume->sectors_per_chunk} * segment.volume->bytes_per_sector;
    // Chunks of up to 64 KiB keep each run short.
    if (chunk <= 65536) {
      EwfTable walked = WalkChunks(file, segment.unindexed_start, segment.unindexed_end, chunk);
      if (walked.count > 0) {
        if (!walked.walked || walked.walked->size() != walked.count + 1u ||
            (walked.walked->back() & ~(std::uint64_t{1} << 63)) > size)
          __builtin_trap();
        segment.chunks += walked.count;
        segment.tables.push_back(std::move(walked));
      }
    }
  }
  for (const bool allow : {false, true}) {
    std::vector<EwfSlot> slots{{"disk.E01", segment}};
    if (segment.end == EwfChainEnd::kNext) slots.push_back({"disk.E02", std::nullopt});
    const EwfPlan plan = PlanEwfSet(slots, allow);
    if (!plan.error.empty()) continue;
    if (plan.chunk_bytes == 0 || plan.media_bytes == 0) __builtin_trap();
    std::uint64_t next = 0;
    for (const EwfChunkRun& run : plan.runs) {
      if (run.first_chunk < next || run.slot != 0) __builtin_trap();
      next = run.first_chunk + run.table.count;
    }
    // Never more media than the chunks there, and those a missing segment as large as
    // this one could hold.
    const std::uint64_t most = segment.chunks + size / 12 + 1;
    if (plan.media_bytes / plan.chunk_bytes > most) __builtin_trap();
  }
  return 0;
}
