// The section chain of Expert Witness segment files and the placing of their chunks. The
// format: a 13-byte file header ("EVF\x09\x0d\x0a\xff\x00", 0x01, the segment number as
// two little-endian bytes, 0x0000), then sections back to back, each opened by a 76-byte
// descriptor (type[16], offset of the next section u64, size u64, 40 bytes, Adler-32 of the
// 72 before it). "volume"/"disk" (and their "data" copies) give the media's geometry;
// "table" (mirrored by "table2") lists the chunks' offsets; "next" or "done" ends a segment.

#include "disk/image/ewf_layout.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>

namespace {

constexpr std::uint8_t kSignature[8] = {'E', 'V', 'F', 0x09, 0x0d, 0x0a, 0xff, 0x00};
constexpr std::uint64_t kFileHeaderBytes = 13;
constexpr std::uint64_t kDescriptorBytes = 76;
constexpr std::uint64_t kTableHeaderBytes = 24;
constexpr std::size_t kErrorHeaderBytes = 520;
/// The volume section as EnCase, FTK and linen write it, and as the original
/// description of the format (and SMART) has it.
constexpr std::size_t kEncaseVolumeBytes = 1052;
constexpr std::size_t kSmartVolumeBytes = 94;
/// The least a deflated chunk and its table entry take in a segment (a zlib stream of a
/// chunk of equal bytes takes more): what a missing segment could hold at most.
constexpr std::uint64_t kMinStoredDeflatedChunk = 12;
/// Entries checked against a table's checksum per read.
constexpr std::size_t kEntriesPerRead = 16384;

std::uint32_t Le32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

std::uint64_t Le64(const std::uint8_t* p) {
  return static_cast<std::uint64_t>(Le32(p)) | static_cast<std::uint64_t>(Le32(p + 4)) << 32;
}

std::uint32_t Adler32(const std::uint8_t* data, std::size_t size) {
  return static_cast<std::uint32_t>(adler32(1, data, static_cast<uInt>(size)));
}

std::string At(std::uint64_t offset) {
  return "at byte " + std::to_string(offset);
}

/// A section's body [start, end) in the file.
struct Span {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
};

/// Reads the geometry from a volume-like section's body; none when it fails its checksum
/// or is of no known size.
std::optional<EwfVolume> ReadVolume(const SegmentBytes& file, Span body, bool from_volume) {
  const std::uint64_t length = body.end - body.start;
  std::uint8_t b[kEncaseVolumeBytes] = {};
  EwfVolume volume;
  volume.from_volume = from_volume;
  if (length >= kEncaseVolumeBytes) {
    if (!file.Read(body.start, b, kEncaseVolumeBytes)) return std::nullopt;
    const std::uint32_t stored = Le32(b + 1048);
    // Some writers leave the checksum of the copies at zero.
    if (stored != 0 && stored != Adler32(b, 1048)) return std::nullopt;
    volume.sectors = Le64(b + 16);
    std::memcpy(volume.set_id.data(), b + 64, volume.set_id.size());
  } else if (length >= kSmartVolumeBytes) {
    if (!file.Read(body.start, b, kSmartVolumeBytes)) return std::nullopt;
    const std::uint32_t stored = Le32(b + 90);
    if (stored != 0 && stored != Adler32(b, 90)) return std::nullopt;
    volume.sectors = Le32(b + 16);
  } else {
    return std::nullopt;
  }
  volume.sectors_per_chunk = Le32(b + 8);
  volume.bytes_per_sector = Le32(b + 12);
  return volume;
}

/// A table section read: the table, and whether its header and its entries pass their
/// checksums.
struct TableRead {
  EwfTable table;
  bool header_ok = false;
  bool entries_ok = false;
  std::uint64_t descriptor = 0;
};

/// Reads the table in `body`. Its chunks lie in `sectors`, the body of the last "sectors"
/// section before it, or (in the older formats) in `own`, the body of the table section.
TableRead ReadTable(const SegmentBytes& file, Span body, std::optional<Span> sectors, Span own) {
  TableRead read;
  read.descriptor = body.start - kDescriptorBytes;
  std::uint8_t header[kTableHeaderBytes];
  if (body.end - body.start < kTableHeaderBytes || !file.Read(body.start, header, sizeof header))
    return read;
  read.table.count = Le32(header);
  read.table.base = Le64(header + 8);
  read.table.entries_offset = body.start + kTableHeaderBytes;
  const std::uint64_t entries_bytes = std::uint64_t{read.table.count} * 4;
  if (Adler32(header, 20) != Le32(header + 20) ||
      entries_bytes > body.end - read.table.entries_offset)
    return read;
  read.header_ok = true;
  // The entries, read in blocks: their checksum (a four-byte footer after them in every
  // format but SMART's) and the last one.
  std::vector<std::uint8_t> block(std::min<std::uint64_t>(entries_bytes, kEntriesPerRead * 4));
  std::uint32_t sum = 1;
  std::uint32_t last = 0;
  bool readable = true;
  for (std::uint64_t done = 0; done < entries_bytes;) {
    const auto n =
        static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), entries_bytes - done));
    if (!file.Read(read.table.entries_offset + done, block.data(), n)) {
      readable = false;
      break;
    }
    sum = static_cast<std::uint32_t>(adler32(sum, block.data(), static_cast<uInt>(n)));
    last = Le32(block.data() + n - 4);
    done += n;
  }
  if (!readable) {
    read.header_ok = false;
    return read;
  }
  std::uint8_t footer[4];
  const std::uint64_t entries_end = read.table.entries_offset + entries_bytes;
  read.entries_ok =
      entries_end + 4 <= body.end && file.Read(entries_end, footer, 4) && Le32(footer) == sum;
  // The last chunk ends with the section that holds it.
  if (read.table.count > 0) {
    const std::uint64_t start = read.table.base + (last & 0x7fffffffu);
    for (const std::optional<Span>& span : {sectors, std::optional<Span>(own)})
      if (span && start >= span->start && start < span->end) {
        read.table.last_chunk_end = span->end;
        break;
      }
  }
  return read;
}

/// Adds the sector runs an "error2" section in `body` lists: those that did not read when
/// the image was made, stored as zeros. Nothing when its header fails its checksum.
void ReadAcquisitionErrors(const SegmentBytes& file, Span body,
                           std::vector<std::pair<std::uint64_t, std::uint64_t>>& runs) {
  std::uint8_t header[kErrorHeaderBytes];
  if (body.end - body.start < sizeof header || !file.Read(body.start, header, sizeof header) ||
      Adler32(header, kErrorHeaderBytes - 4) != Le32(header + kErrorHeaderBytes - 4))
    return;
  const std::uint64_t count =
      std::min<std::uint64_t>(Le32(header), (body.end - body.start - sizeof header) / 8);
  std::uint8_t block[8 * 512];
  for (std::uint64_t done = 0; done < count;) {
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(512, count - done));
    if (!file.Read(body.start + sizeof header + done * 8, block, n * 8)) return;
    for (std::size_t i = 0; i < n; ++i)
      if (const std::uint32_t sectors = Le32(block + 8 * i + 4); sectors > 0)
        runs.emplace_back(Le32(block + 8 * i), sectors);
    done += n;
  }
}

void Damaged(EwfSegment& segment, EwfChainEnd end, std::string problem) {
  segment.end = end;
  segment.problem = std::move(problem);
}

}  // namespace

bool MemorySegmentBytes::Read(std::uint64_t offset, void* out, std::size_t size) const {
  if (offset > size_ || size > size_ - offset) return false;
  if (size > 0) std::memcpy(out, data_ + offset, size);
  return true;
}

EwfSegment ReadEwfSegment(const SegmentBytes& file) {
  EwfSegment segment;
  segment.file_size = file.Size();
  std::uint8_t head[kFileHeaderBytes] = {};
  const auto got = static_cast<std::size_t>(std::min(segment.file_size, kFileHeaderBytes));
  if (!file.Read(0, head, got) ||
      std::memcmp(head, kSignature, std::min(got, sizeof kSignature)) != 0 || got == 0) {
    Damaged(segment, EwfChainEnd::kForeign, "is not an Expert Witness segment");
    return segment;
  }
  if (got < kFileHeaderBytes) {
    Damaged(segment, EwfChainEnd::kCut,
            ByteSizeText(segment.file_size) + " of at least " + ByteSizeText(kFileHeaderBytes));
    return segment;
  }
  segment.number = static_cast<std::uint16_t>(head[9] | head[10] << 8);
  if (segment.number == 0) {
    Damaged(segment, EwfChainEnd::kForeign, "says it is segment 0");
    return segment;
  }
  std::optional<Span> sectors;       // the last "sectors" body
  Span unindexed;                    // the same, until a table follows it; empty when none
  Span table_body;                   // of the last "table"
  std::optional<TableRead> pending;  // the last table, until it is known whether a mirror follows
  std::string previous_type;
  // Settles the pending table: kept when it passes, else the chain is damaged there.
  auto settle = [&]() -> bool {
    if (!pending) return true;
    TableRead table = std::move(*pending);
    pending.reset();
    if (!table.header_ok) {
      Damaged(segment, EwfChainEnd::kDamaged,
              "its chunk table " + At(table.descriptor) + " fails its checksum");
      return false;
    }
    if (table.table.count == 0) return true;
    segment.tables.push_back(table.table);
    segment.chunks += table.table.count;
    return true;
  };
  std::uint64_t offset = kFileHeaderBytes;
  for (std::size_t sections = 0;; ++sections) {
    if (sections == kMaxEwfSections) {
      Damaged(segment, EwfChainEnd::kDamaged,
              "it has more than " + std::to_string(kMaxEwfSections) + " sections");
      break;
    }
    std::uint8_t d[kDescriptorBytes];
    if (offset > segment.file_size || kDescriptorBytes > segment.file_size - offset ||
        !file.Read(offset, d, sizeof d)) {
      Damaged(segment, EwfChainEnd::kCut,
              ByteSizeText(segment.file_size) + " of at least " +
                  ByteSizeText(offset + kDescriptorBytes) + " (a section header " + At(offset) +
                  " lies past its end)");
      break;
    }
    if (Adler32(d, 72) != Le32(d + 72)) {
      Damaged(segment, EwfChainEnd::kDamaged,
              "the section header " + At(offset) + " fails its checksum");
      break;
    }
    const std::string type(reinterpret_cast<const char*>(d),
                           strnlen(reinterpret_cast<char*>(d), 16));
    const std::uint64_t next = Le64(d + 16);
    const std::uint64_t size = Le64(d + 24);
    if (type == "next" || type == "done") {
      if (!settle()) break;
      segment.end = type == "done" ? EwfChainEnd::kDone : EwfChainEnd::kNext;
      unindexed = {};
      break;
    }
    if (next < offset + kDescriptorBytes) {
      Damaged(segment, EwfChainEnd::kDamaged,
              "the " + type + " section " + At(offset) + " points back to byte " +
                  std::to_string(next));
      break;
    }
    const std::uint64_t claimed_end =
        size > std::numeric_limits<std::uint64_t>::max() - offset ? size : offset + size;
    if (next > segment.file_size || claimed_end > segment.file_size) {
      if (type == "sectors" && offset + kDescriptorBytes < segment.file_size)
        unindexed = Span{offset + kDescriptorBytes, segment.file_size};
      Damaged(segment, EwfChainEnd::kCut,
              ByteSizeText(segment.file_size) + " of at least " +
                  ByteSizeText(std::max(next, claimed_end)) + " (the " + type + " section " +
                  At(offset) + " runs past its end)");
      break;
    }
    if (size != 0 && claimed_end != next) {
      // Two ways to the next section would make two images of one file.
      Damaged(segment, EwfChainEnd::kDamaged,
              "the " + type + " section " + At(offset) + " is " + std::to_string(size) +
                  " bytes long but the next one begins at byte " + std::to_string(next));
      break;
    }
    const Span body{offset + kDescriptorBytes, next};
    if (type == "table2" && previous_type == "table" && pending) {
      // A mirror of the table before it: it stands in when that one fails its checks.
      TableRead mirror = ReadTable(file, body, sectors, table_body);
      if (mirror.header_ok && (!pending->header_ok || (!pending->entries_ok && mirror.entries_ok)))
        pending = std::move(mirror);
    } else {
      if (!settle()) break;
      if (type == "table" || type == "table2") {
        table_body = body;
        pending = ReadTable(file, body, sectors, body);
        if (pending->header_ok) unindexed = {};
      } else if (type == "sectors") {
        sectors = body;
        unindexed = body;
      } else if (type == "error2") {
        ReadAcquisitionErrors(file, body, segment.acquisition_errors);
      } else if (type == "volume" || type == "disk" || type == "data") {
        const bool from_volume = type != "data";
        if (!segment.volume || (from_volume && !segment.volume->from_volume))
          if (auto volume = ReadVolume(file, body, from_volume)) segment.volume = volume;
      }
    }
    previous_type = type;
    offset = next;
  }
  if (unindexed.end > unindexed.start && segment.end != EwfChainEnd::kNext &&
      segment.end != EwfChainEnd::kDone) {
    segment.unindexed_start = unindexed.start;
    segment.unindexed_end = unindexed.end;
  }
  return segment;
}

EwfTable WalkChunks(const SegmentBytes& file, std::uint64_t start, std::uint64_t end,
                    std::uint64_t chunk_bytes) {
  EwfTable table;
  if (chunk_bytes == 0 || chunk_bytes > kMaxEwfChunkBytes || end > file.Size() || start >= end)
    return table;
  auto offsets = std::make_shared<std::vector<std::uint64_t>>();
  std::vector<std::uint8_t> in(static_cast<std::size_t>(chunk_bytes + kEwfDeflateSlack));
  std::vector<std::uint8_t> out(static_cast<std::size_t>(chunk_bytes));
  constexpr std::uint64_t kDeflated = std::uint64_t{1} << 63;
  std::uint64_t at = start;
  while (at < end && offsets->size() < std::numeric_limits<std::uint32_t>::max()) {
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(in.size(), end - at));
    if (!file.Read(at, in.data(), n)) break;
    const auto whole = static_cast<std::size_t>(chunk_bytes);
    if (n >= whole + 4 && Adler32(in.data(), whole) == Le32(in.data() + whole)) {
      offsets->push_back(at);
      at += chunk_bytes + 4;
      continue;
    }
    z_stream z{};
    if (inflateInit(&z) != Z_OK) break;
    z.next_in = in.data();
    z.avail_in = static_cast<uInt>(n);
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    const int status = inflate(&z, Z_FINISH);
    const std::uint64_t used = z.total_in;
    const bool whole_chunk = status == Z_STREAM_END && z.avail_out == 0;
    inflateEnd(&z);
    if (!whole_chunk) break;
    offsets->push_back(at | kDeflated);
    at += used;
  }
  if (offsets->empty()) return table;
  offsets->push_back(at);
  table.count = static_cast<std::uint32_t>(offsets->size() - 1);
  table.walked = std::move(offsets);
  return table;
}

std::string JoinProblems(const std::vector<std::string>& lines) {
  constexpr std::size_t kShown = 3;
  std::string text;
  for (std::size_t i = 0; i < lines.size() && i < kShown; ++i)
    text += (i == 0 ? "" : "; ") + lines[i];
  if (lines.size() > kShown)
    text += "; and " + std::to_string(lines.size() - kShown) + " more problems";
  return text;
}

std::string ByteSizeText(std::uint64_t bytes) {
  static const char* const kUnits[] = {"B", "KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
  std::size_t unit = 0;
  double value = static_cast<double>(bytes);
  while (value >= 1024 && unit + 1 < std::size(kUnits)) {
    value /= 1024;
    ++unit;
  }
  char text[32];
  if (unit == 0 || value >= 100 || value == static_cast<double>(static_cast<std::uint64_t>(value)))
    std::snprintf(text, sizeof text, "%.0f %s", value, kUnits[unit]);
  else
    std::snprintf(text, sizeof text, "%.1f %s", value, kUnits[unit]);
  return text;
}

namespace {

/// What a slot of a set adds to the media.
enum class SlotState {
  kWhole,     ///< every table there
  kPartial,   ///< cut or damaged: the tables before the break, then an unknown number
  kAbsent,    ///< missing, or not a segment of this image: an unknown number of chunks
  kAfterEnd,  ///< past the segment that ends the image
};

/// A known run of chunks (a slot's tables) or an unknown one, in media order.
struct Unit {
  bool known = false;
  std::size_t slot = 0;
};

bool SameGeometry(const EwfVolume& a, const EwfVolume& b) {
  constexpr std::array<std::uint8_t, 16> kNoId{};
  return a.sectors == b.sectors && a.sectors_per_chunk == b.sectors_per_chunk &&
         a.bytes_per_sector == b.bytes_per_sector &&
         (a.set_id == kNoId || b.set_id == kNoId || a.set_id == b.set_id);
}

/// a x b, or the largest number when that does not fit.
std::uint64_t TimesAtMost(std::uint64_t a, std::uint64_t b) {
  return b != 0 && a > std::numeric_limits<std::uint64_t>::max() / b
             ? std::numeric_limits<std::uint64_t>::max()
             : a * b;
}

/// "A", or "A ... B".
std::string NameRange(const std::vector<EwfSlot>& slots, std::size_t first, std::size_t last) {
  return first == last ? slots[first].name : slots[first].name + " ... " + slots[last].name;
}

}  // namespace

std::optional<std::pair<EwfVolume, std::size_t>> SetVolume(const std::vector<EwfSlot>& slots) {
  std::optional<std::size_t> chosen;
  for (std::size_t i = 0; i < slots.size(); ++i) {
    const auto& segment = slots[i].segment;
    if (!segment || segment->end == EwfChainEnd::kForeign || segment->number != i + 1 ||
        !segment->volume)
      continue;
    if (!chosen || (segment->volume->from_volume && !slots[*chosen].segment->volume->from_volume))
      chosen = i;
  }
  if (!chosen) return std::nullopt;
  return std::make_pair(*slots[*chosen].segment->volume, *chosen);
}

EwfPlan PlanEwfSet(const std::vector<EwfSlot>& slots, bool allow_missing) {
  EwfPlan plan;
  auto usable = [&](std::size_t i) {
    const auto& s = slots[i].segment;
    return s && s->end != EwfChainEnd::kForeign && s->number == i + 1;
  };
  const auto chosen = SetVolume(slots);
  const EwfVolume* volume = chosen ? &chosen->first : nullptr;
  const std::optional<std::size_t> volume_slot =
      chosen ? std::optional<std::size_t>(chosen->second) : std::nullopt;

  std::vector<SlotState> states(slots.size(), SlotState::kAbsent);
  std::optional<std::size_t> done_slot;
  std::vector<std::string>& gaps = plan.gaps;
  for (std::size_t i = 0; i < slots.size(); ++i) {
    const auto& segment = slots[i].segment;
    const std::string& name = slots[i].name;
    if (done_slot) {
      states[i] = SlotState::kAfterEnd;
      if (segment)
        gaps.push_back(name + " follows " + slots[*done_slot].name + ", which ends the image");
      continue;
    }
    if (!segment) {
      // One line for a run of missing segments.
      if (i > 0 && !slots[i - 1].segment) continue;
      std::size_t last = i;
      while (last + 1 < slots.size() && !slots[last + 1].segment) ++last;
      std::size_t later = last + 1;
      std::string line = NameRange(slots, i, last) + (last == i ? " is missing" : " are missing");
      if (later < slots.size()) {
        std::size_t final_present = slots.size() - 1;
        while (!slots[final_present].segment) --final_present;
        line += " (" + NameRange(slots, later, final_present) +
                (later == final_present ? " follows " : " follow ") + (last == i ? "it" : "them") +
                ")";
      } else if (i > 0) {
        line += " (" + slots[i - 1].name + " does not end the image)";
      }
      gaps.push_back(std::move(line));
      continue;
    }
    if (segment->end == EwfChainEnd::kForeign) {
      gaps.push_back(name + " " + segment->problem);
    } else if (segment->number != 0 && segment->number != i + 1) {
      gaps.push_back(name + " says it is segment " + std::to_string(segment->number));
    } else if (volume && segment->volume && !SameGeometry(*volume, *segment->volume)) {
      gaps.push_back(name + " belongs to another image");
    } else if (segment->end == EwfChainEnd::kCut) {
      states[i] = SlotState::kPartial;
      gaps.push_back(name + " is cut short: " + segment->problem);
    } else if (segment->end == EwfChainEnd::kDamaged) {
      states[i] = SlotState::kPartial;
      gaps.push_back(name + " is damaged: " + segment->problem);
    } else {
      states[i] = SlotState::kWhole;
      if (segment->end == EwfChainEnd::kDone) done_slot = i;
    }
  }
  if (!done_slot && !slots.empty() && states.back() == SlotState::kWhole)
    gaps.push_back(slots.back().name + " does not end the image, and no segment follows it");
  if (!volume) {
    gaps.push_back("no segment says how large the image is");
    plan.error = JoinProblems(gaps);
    return plan;
  }
  const std::string& volume_name = slots[*volume_slot].name;
  const std::uint64_t spc = volume->sectors_per_chunk;
  const std::uint64_t bps = volume->bytes_per_sector;
  if (spc == 0 || bps == 0 || spc * bps > kMaxEwfChunkBytes) {
    plan.error = volume_name + " declares chunks of " + std::to_string(spc) + " sectors of " +
                 std::to_string(bps) + " bytes";
    return plan;
  }
  if (volume->sectors == 0) {
    plan.error = volume_name + " declares no sectors";
    return plan;
  }
  if (volume->sectors > (std::numeric_limits<std::uint64_t>::max() >> 1) / bps) {
    plan.error = volume_name + " declares " + std::to_string(volume->sectors) + " sectors";
    return plan;
  }
  if (!gaps.empty() && !allow_missing) {
    plan.error = JoinProblems(gaps);
    plan.pieces_missing = true;
    return plan;
  }
  plan.bytes_per_sector = static_cast<std::uint32_t>(bps);
  plan.sectors_per_chunk = static_cast<std::uint32_t>(spc);
  plan.chunk_bytes = spc * bps;
  const std::uint64_t declared = volume->sectors * bps;
  const std::uint64_t required = (volume->sectors + spc - 1) / spc;

  // The media in order: each slot's tables, and the runs of unknown length between them.
  std::vector<Unit> units;
  std::size_t unknown_slots = 0;
  auto add_unknown = [&] {
    ++unknown_slots;
    if (units.empty() || units.back().known) units.push_back({false, 0});
  };
  std::uint64_t largest_file = 0;
  for (std::size_t i = 0; i < slots.size(); ++i) {
    if (states[i] == SlotState::kAfterEnd) break;
    if (usable(i)) largest_file = std::max(largest_file, slots[i].segment->file_size);
    if (states[i] == SlotState::kAbsent) {
      add_unknown();
      continue;
    }
    units.push_back({true, i});
    if (states[i] == SlotState::kPartial) add_unknown();
  }
  if (!done_slot && (units.empty() || units.back().known)) add_unknown();

  auto place = [&](const Unit& unit, std::uint64_t& at) {
    for (const EwfTable& table : slots[unit.slot].segment->tables) {
      plan.runs.push_back({at, unit.slot, table});
      at += table.count;
    }
  };
  auto chunks_of = [&](std::size_t first, std::size_t end) {
    std::uint64_t n = 0;
    for (std::size_t u = first; u < end; ++u)
      if (units[u].known) n += slots[units[u].slot].segment->chunks;
    return n;
  };
  std::uint64_t placed = 0;
  std::size_t u = 0;
  for (; u < units.size() && units[u].known; ++u) place(units[u], placed);
  std::uint64_t media_chunks = required;
  if (u == units.size()) {
    if (required > placed) {
      const std::string line =
          volume_name + " declares " + ByteSizeText(declared) + " but its segments hold " +
          ByteSizeText(std::min(declared, TimesAtMost(placed, plan.chunk_bytes)));
      if (!allow_missing) {
        plan.error = line;
        return plan;
      }
      gaps.push_back(line + "; only that much is read");
      media_chunks = placed;
    }
  } else {
    // Chunks of unknown count lie after the first `placed`. Segments after the last gap can
    // still be placed from the end when the image's end is known and the declared size
    // leaves room for what the missing segments can hold; those between gaps cannot.
    std::size_t last_gap = units.size() - 1;
    while (units[last_gap].known) --last_gap;
    const std::uint64_t tail = chunks_of(last_gap + 1, units.size());
    const std::uint64_t between = chunks_of(u, last_gap);
    const std::uint64_t capacity =
        std::min(TimesAtMost(unknown_slots, largest_file / kMinStoredDeflatedChunk), required) +
        between;
    const bool fits = required >= placed + tail && required - placed - tail <= capacity;
    std::vector<std::size_t> unplaced;
    for (std::size_t k = u; k < units.size(); ++k)
      if (units[k].known && (k < last_gap || !done_slot || !fits))
        unplaced.push_back(units[k].slot);
    if (done_slot && fits) {
      std::uint64_t at = required - tail;
      for (std::size_t k = last_gap + 1; k < units.size(); ++k) place(units[k], at);
    } else {
      const std::uint64_t limit = placed + capacity;
      if (required > limit) {
        gaps.push_back(volume_name + " declares " + ByteSizeText(declared) +
                       " but its segments can hold at most " +
                       ByteSizeText(TimesAtMost(limit, plan.chunk_bytes)) +
                       "; only that much is read");
        media_chunks = limit;
      }
    }
    for (std::size_t slot : unplaced)
      if (slots[slot].segment->chunks > 0)
        gaps.push_back(slots[slot].name +
                       " cannot be placed on the disk: segments before it are missing");
  }
  plan.media_bytes = std::min(declared, TimesAtMost(media_chunks, plan.chunk_bytes));
  for (std::size_t i = 0; i < slots.size(); ++i) {
    if (!usable(i) || states[i] == SlotState::kAfterEnd) continue;
    for (const auto& [first, count] : slots[i].segment->acquisition_errors) {
      if (first >= plan.media_bytes / bps) continue;
      const std::uint64_t end = std::min(first + count, plan.media_bytes / bps + 1);
      plan.acquisition_errors.emplace_back(first * bps, std::min(end * bps, plan.media_bytes));
    }
  }
  std::sort(plan.acquisition_errors.begin(), plan.acquisition_errors.end());
  if (plan.media_bytes == 0) {
    plan.error = volume_name + " declares " + ByteSizeText(declared) +
                 " but its segments hold no chunk of it";
    return plan;
  }
  return plan;
}
