// trawlex-fs-reader: reads the partition table or one file system of a disk through The Sleuth
// Kit, in a process of its own. It can do nothing but ask its parent for the disk's bytes and
// tell what it found (descriptor 3); its memory is capped and every other system call fails.
// A damaged or hostile file system that crashes the library, loops or eats memory takes down
// only this process.
//
//   trawlex-fs-reader volumes DISK_BYTES SECTOR_BYTES
//   trawlex-fs-reader filesystem DISK_BYTES SECTOR_BYTES OFFSET LIMIT LIST_DELETED FIRST_TYPE

#include "disk/fs_reader/fs_protocol.h"
#include "disk/fs_reader/messages.h"
#include "disk/helper_process.h"

#include <tsk/libtsk.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

using namespace fs_protocol;

constexpr int kChannel = 3;

/// Exit codes the parent tells apart.
constexpr int kExitBadArguments = 2;
constexpr int kExitNoMemory = 3;
constexpr int kExitLost = 4;
constexpr int kExitUnconfined = 5;

void Send(const MessageWriter& message) {
  if (!SendMessage(kChannel, message.Data())) _exit(kExitLost);
}

/// The disk as The Sleuth Kit's image: each read is asked of the parent.
ssize_t ReadImage(TSK_IMG_INFO*, TSK_OFF_T offset, char* buffer, size_t size) {
  if (offset < 0) return -1;
  std::size_t done = 0;
  while (done < size) {
    const auto piece = static_cast<std::uint32_t>(std::min<std::size_t>(size - done, kMaxRead));
    Send(MessageWriter().U8(kRead).U64(static_cast<std::uint64_t>(offset) + done).U32(piece));
    std::vector<std::uint8_t> reply;
    if (!ReceiveMessage(kChannel, reply, kMaxRead + 16)) _exit(kExitLost);
    MessageReader in(reply);
    const std::uint32_t error = in.U32();
    const std::size_t got = std::min<std::size_t>(in.Left(), piece);
    if (!in.Ok()) _exit(kExitLost);
    std::memcpy(buffer + done, in.Rest(), got);
    done += got;
    if (got < piece) {
      if (done == 0 && error != 0) return -1;
      break;
    }
  }
  return static_cast<ssize_t>(done);
}

void CloseImage(TSK_IMG_INFO*) {}
void StatImage(TSK_IMG_INFO*, FILE*) {}

std::string LibraryError() {
  const char* text = tsk_error_get();
  std::string out = text ? text : "unknown reason";
  tsk_error_reset();
  return out;
}

struct FileSystemCloser {
  void operator()(TSK_FS_INFO* fs) const { tsk_fs_close(fs); }
};

/// Runs gathered in disk order, touching ones joined.
void Append(std::vector<std::pair<std::uint64_t, std::uint64_t>>& runs, std::uint64_t offset,
            std::uint64_t length) {
  if (length == 0) return;
  if (!runs.empty() && runs.back().first + runs.back().second == offset)
    runs.back().second += length;
  else
    runs.emplace_back(offset, length);
}

using Runs = std::vector<std::pair<std::uint64_t, std::uint64_t>>;

bool AllFree(const Runs& free, std::uint64_t offset, std::uint64_t length) {
  auto after = std::upper_bound(free.begin(), free.end(), offset,
                                [](std::uint64_t at, const auto& r) { return at < r.first; });
  if (after == free.begin()) return false;
  const auto& r = *std::prev(after);
  return offset + length <= r.first + r.second;
}

/// Small files whose bytes a file system keeps in its own records are read whole up to this.
constexpr std::uint64_t kMaxRecordBytes = 1 << 20;

struct DeletedWalk {
  TSK_FS_INFO* fs;
  const Runs* free;
  std::uint64_t area_bytes;
};

/// One name of the folder walk: a deleted regular file whose record no file in use has taken
/// is told to the parent.
TSK_WALK_RET_ENUM OnName(TSK_FS_FILE* file, const char* folder, void* data) {
  auto* walk = static_cast<DeletedWalk*>(data);
  if (!file->name || !(file->name->flags & TSK_FS_NAME_FLAG_UNALLOC) || !file->meta)
    return TSK_WALK_CONT;
  const TSK_FS_META* meta = file->meta;
  if ((meta->flags & TSK_FS_META_FLAG_ALLOC) || meta->type != TSK_FS_META_TYPE_REG ||
      meta->size <= 0)
    return TSK_WALK_CONT;
  const auto size = static_cast<std::uint64_t>(meta->size);
  std::uint8_t flags = 0;
  Runs runs;
  std::vector<std::uint8_t> content;
  // A size beyond the whole file system is a damaged record: its block map is not built (the
  // library takes time and memory in proportion to the size claimed).
  const TSK_FS_ATTR* attr = size <= walk->area_bytes ? tsk_fs_file_attr_get(file) : nullptr;
  if (!attr) {
    tsk_error_reset();
    flags |= kDeletedPartial;
  } else if (!(attr->flags & TSK_FS_ATTR_NONRES)) {
    if (size <= kMaxRecordBytes) {
      content.resize(static_cast<std::size_t>(size));
      const ssize_t got = tsk_fs_file_read(file, 0, reinterpret_cast<char*>(content.data()),
                                           content.size(), TSK_FS_FILE_READ_FLAG_NONE);
      if (got < 0) tsk_error_reset();
      content.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    }
    if (content.size() < size) flags |= kDeletedPartial;
  } else {
    const std::uint64_t block = walk->fs->block_size;
    const auto base = static_cast<std::uint64_t>(walk->fs->offset);
    std::uint64_t left = size;
    for (const TSK_FS_ATTR_RUN* run = attr->nrd.run; run && left > 0; run = run->next) {
      if (run->flags & (TSK_FS_ATTR_RUN_FLAG_FILLER | TSK_FS_ATTR_RUN_FLAG_SPARSE) ||
          run->len > walk->area_bytes / std::max<std::uint64_t>(block, 1)) {
        flags |= kDeletedPartial;
        break;
      }
      const std::uint64_t length = std::min(left, run->len * block);
      const std::uint64_t offset = base + run->addr * block;
      Append(runs, offset, length);
      if (!AllFree(*walk->free, offset, length)) flags |= kDeletedInUse;
      left -= length;
      if (runs.size() > kMaxRunsPerMessage) {
        flags |= kDeletedPartial;
        break;
      }
    }
    if (left > 0) flags |= kDeletedPartial;
  }
  MessageWriter out;
  out.U8(kDeleted).Text(std::string(folder ? folder : "") + file->name->name).U64(size).U8(flags);
  out.U32(static_cast<std::uint32_t>(runs.size()));
  for (const auto& [offset, length] : runs) out.U64(offset).U64(length);
  out.Bytes(content.data(), content.size());
  Send(out);
  return TSK_WALK_CONT;
}

struct FreeWalk {
  TSK_FS_INFO* fs;
  Runs* runs;
};

TSK_WALK_RET_ENUM OnFreeBlock(const TSK_FS_BLOCK* block, void* data) {
  auto* walk = static_cast<FreeWalk*>(data);
  const std::uint64_t size = walk->fs->block_size;
  Append(*walk->runs, static_cast<std::uint64_t>(walk->fs->offset) + block->addr * size, size);
  return TSK_WALK_CONT;
}

constexpr TSK_FS_TYPE_ENUM kTypes[kTypeCount] = {TSK_FS_TYPE_FAT_DETECT, TSK_FS_TYPE_NTFS_DETECT,
                                                 TSK_FS_TYPE_EXT_DETECT, TSK_FS_TYPE_HFS,
                                                 TSK_FS_TYPE_ISO9660_DETECT};

/// Looks for a file system at `offset`, trying the kinds from `first` on, and tells its free
/// runs and (with `list_deleted`) the deleted files it names.
void ReadFileSystem(TSK_IMG_INFO* img, std::uint64_t offset, std::uint64_t limit, bool list_deleted,
                    std::size_t first) {
  std::unique_ptr<TSK_FS_INFO, FileSystemCloser> fs;
  for (std::size_t i = first; i < kTypeCount && !fs; ++i) {
    Send(MessageWriter().U8(kTrying).U32(static_cast<std::uint32_t>(i)));
    fs.reset(tsk_fs_open_img(img, static_cast<TSK_OFF_T>(offset), kTypes[i]));
    if (!fs) tsk_error_reset();
  }
  if (!fs) return;
  const std::string type = tsk_fs_type_toname(fs->ftype);
  const std::uint64_t block = fs->block_size;
  const std::uint64_t blocks = static_cast<std::uint64_t>(fs->last_block_act) + 1;
  const std::uint64_t end =
      block > 0 && blocks <= (limit - offset) / block ? offset + blocks * block : limit;
  Send(MessageWriter().U8(kOpened).Text(type).U64(offset).U64(end).U32(fs->block_size));
  const std::string where =
      "the " + type + " file system at sector " + std::to_string(offset / 512);

  Runs free;
  FreeWalk state{fs.get(), &free};
  const auto flags = static_cast<TSK_FS_BLOCK_WALK_FLAG_ENUM>(TSK_FS_BLOCK_WALK_FLAG_UNALLOC |
                                                              TSK_FS_BLOCK_WALK_FLAG_AONLY);
  if (tsk_fs_block_walk(fs.get(), fs->first_block, fs->last_block_act, flags, OnFreeBlock,
                        &state) != 0) {
    Send(MessageWriter().U8(kNote).Text("The " + where.substr(4) + " could not be read (" +
                                        LibraryError() + "); its sectors are searched whole."));
    return;
  }
  std::erase_if(free, [&](auto& r) {
    if (r.first >= end) return true;
    r.second = std::min(r.second, end - r.first);
    return false;
  });
  for (std::size_t at = 0; at < free.size() || at == 0; at += kMaxRunsPerMessage) {
    const std::size_t count = std::min<std::size_t>(kMaxRunsPerMessage, free.size() - at);
    MessageWriter out;
    out.U8(kFreeRuns).U32(static_cast<std::uint32_t>(count));
    for (std::size_t i = at; i < at + count; ++i) out.U64(free[i].first).U64(free[i].second);
    Send(out);
    if (free.empty()) break;
  }
  if (list_deleted) {
    // Orphans are records no folder lists any more. NTFS records keep their own names, so
    // they are listed there (under $OrphanFiles); elsewhere they have no name to give and are
    // left to the search.
    DeletedWalk walk{fs.get(), &free, end - offset};
    auto walk_flags = TSK_FS_DIR_WALK_FLAG_RECURSE | TSK_FS_DIR_WALK_FLAG_UNALLOC;
    if (!TSK_FS_TYPE_ISNTFS(fs->ftype)) walk_flags |= TSK_FS_DIR_WALK_FLAG_NOORPHAN;
    if (tsk_fs_dir_walk(fs.get(), fs->root_inum, static_cast<TSK_FS_DIR_WALK_FLAG_ENUM>(walk_flags),
                        OnName, &walk) != 0)
      Send(MessageWriter().U8(kNote).Text("The folders of " + where + " could not all be read (" +
                                          LibraryError() +
                                          "); deleted names in them are not listed."));
  }
}

/// Tells the partitions of the first table kind found (GPT, then DOS; no other is tried).
void ListPartitions(TSK_IMG_INFO* img, std::uint64_t disk_bytes) {
  TSK_VS_INFO* vs = nullptr;
  for (const TSK_VS_TYPE_ENUM type : {TSK_VS_TYPE_GPT, TSK_VS_TYPE_DOS}) {
    vs = tsk_vs_open(img, 0, type);
    if (vs) break;
    tsk_error_reset();
  }
  if (!vs) {
    Send(MessageWriter().U8(kNoTable));
    return;
  }
  std::uint32_t slot = 0;
  for (const TSK_VS_PART_INFO* part = vs->part_list; part; part = part->next) {
    if (!(part->flags & TSK_VS_PART_FLAG_ALLOC)) continue;
    ++slot;
    const std::uint64_t unit = vs->block_size;
    if (unit == 0 || part->start > disk_bytes / unit) continue;
    const std::uint64_t start = static_cast<std::uint64_t>(vs->offset) + part->start * unit;
    const std::uint64_t length = part->len > disk_bytes / unit ? disk_bytes : part->len * unit;
    const std::uint64_t end = std::min(disk_bytes, start + length);
    if (start >= end) continue;
    Send(MessageWriter()
             .U8(kPartition)
             .U64(start)
             .U64(end)
             .U32(slot)
             .Text(part->desc ? part->desc : ""));
  }
  tsk_vs_close(vs);
}

bool Number(const char* text, std::uint64_t& out) {
  char* end = nullptr;
  out = std::strtoull(text, &end, 10);
  return end != text && *end == '\0';
}

}  // namespace

int main(int argc, char** argv) {
  std::set_new_handler([] { _exit(kExitNoMemory); });
  std::string why;
  if (!LimitHelper(HelperMemoryLimit(), &why) || !ConfineHelper({}, &why)) {
    std::fprintf(stderr, "trawlex-fs-reader: %s\n", why.c_str());
    return kExitUnconfined;
  }
  std::uint64_t disk_bytes = 0;
  std::uint64_t sector_bytes = 0;
  if (argc < 4 || !Number(argv[2], disk_bytes) || !Number(argv[3], sector_bytes) ||
      sector_bytes < 512 || sector_bytes > 65536)
    return kExitBadArguments;
  TSK_IMG_INFO info{};
  info.tag = TSK_IMG_INFO_TAG;
  TSK_IMG_INFO* img =
      tsk_img_open_external(&info, static_cast<TSK_OFF_T>(disk_bytes),
                            static_cast<unsigned>(sector_bytes), ReadImage, CloseImage, StatImage);
  if (!img) {
    Send(MessageWriter().U8(kNote).Text("The disk could not be opened for its file systems (" +
                                        LibraryError() + "); it is searched whole."));
    Send(MessageWriter().U8(kDone));
    return 0;
  }
  const std::string job = argv[1];
  if (job == "volumes") {
    ListPartitions(img, disk_bytes);
    Send(MessageWriter().U8(kDone));
    return 0;
  }
  std::uint64_t offset = 0;
  std::uint64_t limit = 0;
  std::uint64_t list_deleted = 0;
  std::uint64_t first = 0;
  if (job != "filesystem" || argc != 8 || !Number(argv[4], offset) || !Number(argv[5], limit) ||
      !Number(argv[6], list_deleted) || !Number(argv[7], first) || offset >= limit ||
      limit > disk_bytes)
    return kExitBadArguments;
  ReadFileSystem(img, offset, limit, list_deleted != 0, static_cast<std::size_t>(first));
  Send(MessageWriter().U8(kDone));
  return 0;
}
