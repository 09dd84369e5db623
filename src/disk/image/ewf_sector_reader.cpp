// Expert Witness images (E01 and its segments E02, E03, ..., or SMART's s01, s02, ...) read
// as one disk. Every segment in the folder is found and its section chain checked before
// anything is read (ewf_layout.cpp). A whole set is then read through libewf. A set with
// segments missing or cut, which libewf cannot open or would read as zeros where the data is
// lost, is read only when that is allowed, chunk by chunk from where its tables say, each
// checked against its Adler-32 (stored chunks) or by zlib (deflated ones). Either way a chunk
// that fails, lies past a cut segment's end or in a missing segment reads as unreadable
// sectors (EIO), never as zeros, so the rescue reader narrows it down and the scan counts it.

#include "disk/image/ewf_layout.h"
#include "disk/image/image_readers.h"

#include <libewf.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <utility>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

constexpr char kSignature[8] = {'E', 'V', 'F', '\x09', '\x0d', '\x0a', '\xff', '\x00'};
/// Segment files kept open at once; a large set has hundreds.
constexpr std::size_t kOpenFiles = 64;
/// Decoded chunks kept, so that the sector-by-sector reads of a rescue decode each once.
constexpr std::size_t kCachedChunks = 4;

bool IsUpper(char c) {
  return std::isupper(static_cast<unsigned char>(c)) != 0;
}
char Upper(char c) {
  return static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
}
bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

/// The extension of segment `number` of a set whose first is `base` + "01" (E01, s01):
/// two digits to 99, then letters from `base` + "AA" (EAA, ..., EZZ, FAA, ..., ZZZ), in the
/// case of `base`. Empty past the last name.
std::string SegmentExtension(char base, unsigned number) {
  const bool upper = IsUpper(base);
  auto letter = [upper](unsigned offset, char from) {
    const char c = static_cast<char>(Upper(from) + offset);
    return upper ? c : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  };
  if (number == 0) return {};
  if (number < 100) {
    char text[8];
    std::snprintf(text, sizeof text, ".%c%02u", base, number);
    return text;
  }
  const unsigned k = number - 100;
  if (Upper(base) + k / 676 > 'Z') return {};
  return {'.', letter(k / 676, base), letter(k / 26 % 26, 'A'), letter(k % 26, 'A')};
}

/// The number of the segment named with extension `ext` in the set of `base`; 0 if none.
unsigned SegmentNumber(const std::string& ext, char base) {
  if (ext.size() != 4 || ext[0] != '.') return 0;
  const char x = Upper(ext[1]);
  if (IsDigit(ext[2]) && IsDigit(ext[3])) {
    if (x != Upper(base)) return 0;
    return static_cast<unsigned>((ext[2] - '0') * 10 + (ext[3] - '0'));
  }
  const char y = Upper(ext[2]);
  const char z = Upper(ext[3]);
  if (x < Upper(base) || x > 'Z' || y < 'A' || y > 'Z' || z < 'A' || z > 'Z') return 0;
  return 100 + static_cast<unsigned>((x - Upper(base)) * 676 + (y - 'A') * 26 + (z - 'A'));
}

/// The segment number in the file header of `path`; 0 when it cannot be read.
unsigned HeaderNumber(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return 0;
  std::uint8_t head[13] = {};
  const bool got = ::pread(fd, head, sizeof head, 0) == static_cast<ssize_t>(sizeof head);
  ::close(fd);
  return got ? static_cast<unsigned>(head[9] | head[10] << 8) : 0;
}

/// The segment files of a set in a folder: by number, those found, and the names of all.
struct SegmentFiles {
  char base = 'E';
  fs::path folder;
  std::string stem;
  std::map<unsigned, std::string> found;

  [[nodiscard]] std::string NameOf(unsigned number) const {
    return (folder / (stem + SegmentExtension(base, number))).string();
  }
};

/// Finds every segment of the set that `path` belongs to, including those after a gap.
SegmentFiles FindSegmentFiles(const std::string& path) {
  SegmentFiles set;
  const fs::path given(path);
  const std::string ext = given.extension().string();
  set.folder = given.parent_path();
  set.stem = given.stem().string();
  set.base = ext.size() == 4 ? ext[1] : 'E';
  if (ext.size() == 4 && !(IsDigit(ext[2]) && IsDigit(ext[3]))) {
    // EAA or saa: the family is the one in which the file's own number has this name.
    const unsigned number = HeaderNumber(path);
    for (char family : {'E', 'S'}) {
      const char base = IsUpper(ext[1]) ? family : static_cast<char>(std::tolower(family));
      if (number != 0 && SegmentNumber(ext, base) == number) {
        set.base = base;
        break;
      }
      set.base = IsUpper(ext[1]) ? 'E' : 'e';
    }
  }
  std::error_code ec;
  const fs::path folder = set.folder.empty() ? fs::path(".") : set.folder;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path name = it->path().filename();
    if (name.stem().string() != set.stem) continue;
    const std::string entry_ext = name.extension().string();
    const unsigned number = SegmentNumber(entry_ext, set.base);
    if (number == 0 || number > 0xffff) continue;
    const std::string full = (set.folder / name).string();
    // Past 99 the names are letters, as other files' are (disk.img): only a segment counts.
    if (number > 99 && !IsExpertWitnessFile(full)) continue;
    // Of two names differing only in case, the one written as the set writes them.
    auto [at, added] = set.found.emplace(number, full);
    if (!added && entry_ext == SegmentExtension(set.base, number)) at->second = full;
  }
  if (set.found.empty()) set.found.emplace(std::max(1u, HeaderNumber(path)), path);
  return set;
}

/// One segment file opened for reading.
struct OpenFile {
  explicit OpenFile(int f) : fd(f) {}
  ~OpenFile() { ::close(fd); }
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  int fd;
};

/// The bytes of a segment file through its descriptor.
class FileBytes final : public SegmentBytes {
 public:
  FileBytes(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
  [[nodiscard]] std::uint64_t Size() const override { return size_; }
  bool Read(std::uint64_t offset, void* out, std::size_t size) const override {
    auto* bytes = static_cast<std::uint8_t*>(out);
    while (size > 0) {
      const ssize_t n = ::pread(fd_, bytes, size, static_cast<off_t>(offset));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      bytes += n;
      offset += static_cast<std::uint64_t>(n);
      size -= static_cast<std::size_t>(n);
    }
    return true;
  }

 private:
  int fd_;
  std::uint64_t size_;
};

/// A present segment file: where it is and what it was at opening.
struct SegmentFile {
  std::string path;
  struct stat st {};
  bool present = false;
};

/// Reads exactly `size` bytes at `offset`: 0, the errno, or ENODEV when the file has become
/// shorter than it was at opening.
int ReadExactly(int fd, std::uint64_t offset, std::uint8_t* out, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::pread(fd, out, size, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return ENODEV;
    out += n;
    offset += static_cast<std::uint64_t>(n);
    size -= static_cast<std::size_t>(n);
  }
  return 0;
}

std::uint32_t Le32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

/// What both readers share: the media as the checker planned it, and the segment files it
/// checked. Reads end at the media's end, and the sectors that did not read when the image
/// was made ("error2") are unreadable whatever stands for them.
class CheckedEwfReader : public SectorReader {
 public:
  CheckedEwfReader(EwfPlan plan, std::vector<SegmentFile> files)
      : plan_(std::move(plan)), files_(std::move(files)) {}

  ReadResult ReadAt(std::uint64_t offset, void* buffer, std::size_t size) final {
    ReadResult result;
    if (offset >= plan_.media_bytes || size == 0) return result;
    size = static_cast<std::size_t>(std::min<std::uint64_t>(size, plan_.media_bytes - offset));
    // Sectors that did not read when the image was made end the read where they begin.
    bool acquisition_error = false;
    for (const auto& [first, end] : plan_.acquisition_errors) {  // in order of `first`
      if (first >= offset + size) break;
      if (end <= offset) continue;
      if (first <= offset) {
        result.error = EIO;
        return result;
      }
      size = static_cast<std::size_t>(first - offset);
      acquisition_error = true;
      break;
    }
    result = ReadMedia(offset, static_cast<std::uint8_t*>(buffer), size);
    if (acquisition_error && result.error == 0) result.error = EIO;
    return result;
  }

  [[nodiscard]] std::string CheckPresent() const final {
    for (const SegmentFile& file : files_) {
      if (!file.present) continue;
      struct stat now {};
      if (::stat(file.path.c_str(), &now) != 0)
        return file.path + " is gone (" + std::strerror(errno) + ")";
      if (now.st_dev != file.st.st_dev || now.st_ino != file.st.st_ino)
        return file.path + " now names another file";
      if (now.st_size < file.st.st_size)
        return file.path + " is now " + std::to_string(now.st_size) + " bytes long";
    }
    return {};
  }

  [[nodiscard]] std::uint64_t SizeBytes() const final { return plan_.media_bytes; }

  [[nodiscard]] std::uint32_t LogicalSectorSize() const final {
    const std::uint32_t bps = plan_.bytes_per_sector;
    return bps >= 512 && bps <= 65536 && (bps & (bps - 1)) == 0 ? bps : 512;
  }

 protected:
  /// Reads `size` bytes at `offset`, all within the media and before any acquisition error.
  virtual ReadResult ReadMedia(std::uint64_t offset, std::uint8_t* out, std::size_t size) = 0;

  const EwfPlan plan_;
  const std::vector<SegmentFile> files_;
};

/// The library's words for an error, and the error freed.
std::string TakeErrorText(libewf_error_t*& error) {
  if (error == nullptr) return "unknown error";
  char text[1024] = {};
  libewf_error_sprint(error, text, sizeof text);
  libewf_error_free(&error);
  // The library puts its call chain on separate lines; the last says what went wrong.
  std::string all(text);
  while (!all.empty() && (all.back() == '\n' || all.back() == '\r')) all.pop_back();
  const auto line = all.find_last_of('\n');
  return line == std::string::npos ? all : all.substr(line + 1);
}

/// A whole set, read through libewf. The library checks every chunk: one that fails its
/// checksum or does not unpack is listed by it, and its sectors read as unreadable.
class LibewfReader final : public CheckedEwfReader {
 public:
  LibewfReader(EwfPlan plan, std::vector<SegmentFile> files, libewf_handle_t* handle)
      : CheckedEwfReader(std::move(plan), std::move(files)), handle_(handle) {}
  ~LibewfReader() override {
    libewf_handle_close(handle_, nullptr);
    libewf_handle_free(&handle_, nullptr);
  }
  LibewfReader(const LibewfReader&) = delete;
  LibewfReader& operator=(const LibewfReader&) = delete;

 private:
  ReadResult ReadMedia(std::uint64_t offset, std::uint8_t* out, std::size_t size) override {
    ReadResult result;
    std::lock_guard lock(mutex_);
    libewf_error_t* error = nullptr;
    const ssize_t n =
        libewf_handle_read_random(handle_, out, size, static_cast<off64_t>(offset), &error);
    if (n < 0) {
      libewf_error_free(&error);
      result.error = EIO;
      return result;
    }
    result.bytes = static_cast<std::size_t>(n);
    LearnChecksumErrors();
    // Bytes of a chunk that failed its checksum are not the image's bytes (the library
    // gives zeros or what it could unpack): the read ends where the first of them begins.
    for (const auto& [first, end] : bad_) {
      if (end <= offset || first >= offset + result.bytes) continue;
      result.bytes = static_cast<std::size_t>(std::max(first, offset) - offset);
      result.error = EIO;
      break;
    }
    return result;
  }

  /// Adds the byte ranges of the chunks the library has found damaged since last asked.
  /// Call locked.
  void LearnChecksumErrors() {
    std::uint32_t count = 0;
    if (libewf_handle_get_number_of_checksum_errors(handle_, &count, nullptr) != 1) return;
    const std::uint64_t bps = plan_.bytes_per_sector;
    for (; known_errors_ < count; ++known_errors_) {
      std::uint64_t first = 0;
      std::uint64_t sectors = 0;
      if (libewf_handle_get_checksum_error(handle_, known_errors_, &first, &sectors, nullptr) != 1)
        continue;
      bad_.emplace_back(first * bps, (first + sectors) * bps);
    }
    std::sort(bad_.begin(), bad_.end());
  }

  std::mutex mutex_;
  libewf_handle_t* handle_;
  std::uint32_t known_errors_ = 0;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> bad_;  // [first byte, end byte)
};

/// A set with segments missing or cut, read chunk by chunk from where the checker placed
/// them: libewf cannot open such a set, or reads what is missing as zeros. A chunk in no
/// table, or that fails its Adler-32 or does not unpack, is unreadable.
class ChunkEwfReader final : public CheckedEwfReader {
 public:
  ChunkEwfReader(EwfPlan plan, std::vector<SegmentFile> files)
      : CheckedEwfReader(std::move(plan), std::move(files)), open_(files_.size()) {}

  /// Takes the descriptors the segments were checked through (-1 for none), by slot.
  void Adopt(const std::vector<int>& fds) {
    std::lock_guard lock(mutex_);
    for (std::size_t i = 0; i < fds.size(); ++i)
      if (fds[i] >= 0 && order_.size() < kOpenFiles)
        Keep(i, fds[i]);
      else if (fds[i] >= 0)
        ::close(fds[i]);
  }

 private:
  ReadResult ReadMedia(std::uint64_t offset, std::uint8_t* out, std::size_t size) override {
    ReadResult result;
    while (result.bytes < size) {
      const std::uint64_t at = offset + result.bytes;
      const std::uint64_t chunk = at / plan_.chunk_bytes;
      const auto within = static_cast<std::size_t>(at % plan_.chunk_bytes);
      std::shared_ptr<const std::vector<std::uint8_t>> data;
      if (const int error = Chunk(chunk, data); error != 0) {
        result.error = error;
        break;
      }
      const std::size_t n = std::min(data->size() - within, size - result.bytes);
      std::memcpy(out + result.bytes, data->data() + within, n);
      result.bytes += n;
    }
    return result;
  }

  /// The bytes of media chunk `chunk` (fewer than a chunk for the last): 0, or the errno
  /// of why they cannot be had.
  int Chunk(std::uint64_t chunk, std::shared_ptr<const std::vector<std::uint8_t>>& data) {
    {
      std::lock_guard lock(mutex_);
      for (const auto& [index, bytes] : cache_)
        if (index == chunk) {
          data = bytes;
          return 0;
        }
    }
    const std::uint64_t first_byte = chunk * plan_.chunk_bytes;
    const auto length = static_cast<std::size_t>(
        std::min<std::uint64_t>(plan_.chunk_bytes, plan_.media_bytes - first_byte));
    auto bytes = std::make_shared<std::vector<std::uint8_t>>(length);
    if (const int error = Decode(chunk, *bytes); error != 0) return error;
    std::lock_guard lock(mutex_);
    cache_.emplace_back(chunk, bytes);
    if (cache_.size() > kCachedChunks) cache_.pop_front();
    data = std::move(bytes);
    return 0;
  }

  /// Reads chunk `chunk` into `out` (sized to its bytes on the media) and checks it.
  int Decode(std::uint64_t chunk, std::vector<std::uint8_t>& out) {
    const auto& runs = plan_.runs;
    auto run =
        std::upper_bound(runs.begin(), runs.end(), chunk,
                         [](std::uint64_t c, const EwfChunkRun& r) { return c < r.first_chunk; });
    if (run == runs.begin()) return EIO;  // in no table: a missing or cut segment's
    --run;
    if (chunk - run->first_chunk >= run->table.count) return EIO;
    const auto k = static_cast<std::uint32_t>(chunk - run->first_chunk);
    const EwfTable& table = run->table;
    int error = 0;
    const std::shared_ptr<const OpenFile> file = Open(run->slot, error);
    if (!file) return error;
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    bool deflated = false;
    if (table.walked) {
      constexpr std::uint64_t kOffset = ~(std::uint64_t{1} << 63);
      start = (*table.walked)[k] & kOffset;
      end = (*table.walked)[k + 1] & kOffset;
      deflated = ((*table.walked)[k] >> 63) != 0;
    } else {
      std::uint8_t entries[8];
      const bool has_next = k + 1 < table.count;
      if ((error = ReadExactly(file->fd, table.entries_offset + std::uint64_t{k} * 4, entries,
                               has_next ? 8 : 4)) != 0)
        return error;
      const std::uint32_t entry = Le32(entries);
      start = table.base + (entry & 0x7fffffffu);
      end = has_next ? table.base + (Le32(entries + 4) & 0x7fffffffu) : table.last_chunk_end;
      deflated = (entry & 0x80000000u) != 0;
    }
    const auto file_size = static_cast<std::uint64_t>(files_[run->slot].st.st_size);
    if (end <= start || end > file_size) return EIO;
    const std::uint64_t stored = end - start;
    const std::size_t length = out.size();
    if (!deflated) {
      // Stored as it is, with its Adler-32 after it. The last chunk may hold more than the
      // media's whole sectors (a partial sector, or padding to a whole chunk).
      if (stored < length + 4) return EIO;
      const auto span = static_cast<std::size_t>(std::min(stored, plan_.chunk_bytes + 4));
      std::vector<std::uint8_t> raw(span);
      if ((error = ReadExactly(file->fd, start, raw.data(), span)) != 0) return error;
      auto sums = [&](std::size_t n) {
        return static_cast<std::uint32_t>(adler32(1, raw.data(), static_cast<uInt>(n))) ==
               Le32(raw.data() + n);
      };
      if (!sums(span - 4) && !(span - 4 != length && sums(length))) return EIO;
      std::memcpy(out.data(), raw.data(), length);
      return 0;
    }
    const auto span =
        static_cast<std::size_t>(std::min(stored, plan_.chunk_bytes + kEwfDeflateSlack));
    std::vector<std::uint8_t> packed(span);
    if ((error = ReadExactly(file->fd, start, packed.data(), span)) != 0) return error;
    std::vector<std::uint8_t> unpacked(static_cast<std::size_t>(plan_.chunk_bytes));
    z_stream z{};
    if (inflateInit(&z) != Z_OK) return ENOMEM;
    z.next_in = packed.data();
    z.avail_in = static_cast<uInt>(span);
    z.next_out = unpacked.data();
    z.avail_out = static_cast<uInt>(unpacked.size());
    const int status = inflate(&z, Z_FINISH);
    const std::size_t produced = unpacked.size() - z.avail_out;
    inflateEnd(&z);
    if (status != Z_STREAM_END || produced < length) return EIO;
    std::memcpy(out.data(), unpacked.data(), length);
    return 0;
  }

  /// The descriptor of segment slot `slot`, opened again if it was closed; null with
  /// `error` set (ENODEV when the file is gone or another) when it cannot be had.
  std::shared_ptr<const OpenFile> Open(std::size_t slot, int& error) {
    std::lock_guard lock(mutex_);
    if (open_[slot]) return open_[slot];
    const SegmentFile& file = files_[slot];
    const int fd = ::open(file.path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0 || st.st_dev != file.st.st_dev ||
        st.st_ino != file.st.st_ino) {
      if (fd >= 0) ::close(fd);
      error = ENODEV;
      return nullptr;
    }
    return Keep(slot, fd);
  }

  /// Holds `fd` for `slot`, closing the longest-held one beyond kOpenFiles. Call locked.
  std::shared_ptr<const OpenFile> Keep(std::size_t slot, int fd) {
    open_[slot] = std::make_shared<const OpenFile>(fd);
    order_.push_back(slot);
    if (order_.size() > kOpenFiles) {
      open_[order_.front()].reset();  // closed once no read uses it
      order_.pop_front();
    }
    return open_[slot];
  }

  std::mutex mutex_;
  std::vector<std::shared_ptr<const OpenFile>> open_;
  std::deque<std::size_t> order_;
  std::deque<std::pair<std::uint64_t, std::shared_ptr<const std::vector<std::uint8_t>>>> cache_;
};

/// True when `count` segment files can be held open at once with room for the rest of what
/// the process opens. libewf holds every segment open (its own limit on open files loses
/// chunks in this version), so a set of more is read chunk by chunk.
bool FitsOpenFileLimit(std::size_t count) {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return true;
  return count + kOpenFiles <= limit.rlim_cur;
}

/// Opens the whole set checked as `plan` through libewf, from the very files checked, and
/// makes sure the library sees the media as the checker does.
std::unique_ptr<SectorReader> OpenThroughLibewf(EwfPlan plan, std::vector<SegmentFile> files,
                                                std::string* err, int& failure) {
  std::vector<char*> names;
  for (SegmentFile& file : files) names.push_back(file.path.data());
  libewf_handle_t* handle = nullptr;
  libewf_error_t* error = nullptr;
  auto fail = [&](const std::string& why) -> std::unique_ptr<SectorReader> {
    if (handle != nullptr) {
      libewf_handle_close(handle, nullptr);
      libewf_handle_free(&handle, nullptr);
    }
    if (err) *err = "Not a readable Expert Witness image: " + why;
    return nullptr;
  };
  std::uint64_t size = 0;
  std::uint32_t bytes_per_sector = 0;
  if (libewf_handle_initialize(&handle, &error) != 1 ||
      libewf_handle_open(handle, names.data(), static_cast<int>(names.size()), LIBEWF_OPEN_READ,
                         &error) != 1 ||
      libewf_handle_get_media_size(handle, &size, &error) != 1 ||
      libewf_handle_get_bytes_per_sector(handle, &bytes_per_sector, &error) != 1)
    return fail(TakeErrorText(error));
  if (size != plan.media_bytes || bytes_per_sector != plan.bytes_per_sector)
    return fail("libewf reads " + std::to_string(size) + " bytes in sectors of " +
                std::to_string(bytes_per_sector) + " where its segments declare " +
                std::to_string(plan.media_bytes) + " in sectors of " +
                std::to_string(plan.bytes_per_sector));
  auto reader = std::make_unique<LibewfReader>(std::move(plan), std::move(files), handle);
  // The library opened the files by name: they must still be those checked.
  if (std::string changed = reader->CheckPresent(); !changed.empty()) {
    failure = ENODEV;
    if (err) *err = std::move(changed) + ", while the image was being opened";
    return nullptr;
  }
  return reader;
}

}  // namespace

bool HasExpertWitnessName(const std::string& path) {
  const std::string ext = fs::path(path).extension().string();
  auto alnum = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; };
  auto is = [](char c, char lower) { return std::tolower(static_cast<unsigned char>(c)) == lower; };
  // .E01 ... .E99, .EAA ... (segments past 99), .Ex01 (EWF2), .s01 (SMART).
  if (ext.size() == 4)
    return (is(ext[1], 'e') || is(ext[1], 's')) && alnum(ext[2]) && alnum(ext[3]);
  return ext.size() == 5 && is(ext[1], 'e') && is(ext[2], 'x') && alnum(ext[3]) && alnum(ext[4]);
}

bool IsExpertWitnessFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return false;
  struct stat st {};
  char head[sizeof kSignature] = {};
  const bool match = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
                     ::pread(fd, head, sizeof head, 0) == static_cast<ssize_t>(sizeof head) &&
                     std::memcmp(head, kSignature, sizeof head) == 0;
  ::close(fd);
  return match;
}

std::vector<std::string> ExpertWitnessSegments(const std::string& path) {
  std::vector<std::string> segments;
  for (auto& [number, name] : FindSegmentFiles(path).found) segments.push_back(name);
  return segments;
}

std::unique_ptr<SectorReader> OpenExpertWitnessReader(const std::string& path, std::string* err,
                                                      int* error_number,
                                                      const SourceOptions& options) {
  int ignored = 0;
  int& failure = error_number ? *error_number : ignored;
  failure = 0;
  const SegmentFiles set = FindSegmentFiles(path);
  const unsigned highest = set.found.rbegin()->first;
  std::vector<EwfSlot> slots(highest);
  std::vector<SegmentFile> files(highest);
  std::vector<int> fds(highest, -1);
  auto close_all = [&] {
    for (int& fd : fds)
      if (fd >= 0) ::close(fd);
  };
  for (unsigned number = 1; number <= highest; ++number) {
    const std::size_t i = number - 1;
    const auto found = set.found.find(number);
    slots[i].name = found != set.found.end() ? fs::path(found->second).filename().string()
                                             : fs::path(set.NameOf(number)).filename().string();
    if (found == set.found.end()) continue;
    SegmentFile& file = files[i];
    file.path = found->second;
    const int fd = ::open(file.path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0 || ::fstat(fd, &file.st) != 0) {
      const int error = errno;
      if (fd >= 0) ::close(fd);
      if (!options.allow_missing_segments) {
        close_all();
        failure = error;
        if (err) *err = file.path + ": " + std::strerror(error);
        return nullptr;
      }
      EwfSegment unreadable;
      unreadable.problem = std::string("cannot be opened (") + std::strerror(error) + ")";
      slots[i].segment = unreadable;
      continue;
    }
    file.present = true;
    fds[i] = fd;
    if (!S_ISREG(file.st.st_mode)) {
      EwfSegment other;
      other.problem = "is not a regular file";
      slots[i].segment = other;
      continue;
    }
    slots[i].segment = ReadEwfSegment(FileBytes(fd, static_cast<std::uint64_t>(file.st.st_size)));
    if (number > kOpenFiles) {  // a large set would run out of descriptors
      ::close(fd);
      fds[i] = -1;
    }
  }
  // With missing segments allowed, the chunks of a cut segment whose table is lost are
  // found by walking them.
  if (const auto volume = SetVolume(slots); volume && options.allow_missing_segments) {
    const std::uint64_t chunk_bytes =
        std::uint64_t{volume->first.sectors_per_chunk} * volume->first.bytes_per_sector;
    for (std::size_t i = 0; i < slots.size(); ++i) {
      auto& segment = slots[i].segment;
      if (!segment || segment->unindexed_end <= segment->unindexed_start) continue;
      const int fd =
          fds[i] >= 0 ? fds[i]
                      : ::open(files[i].path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
      struct stat st {};
      if (fd < 0 || ::fstat(fd, &st) != 0 || st.st_ino != files[i].st.st_ino ||
          st.st_dev != files[i].st.st_dev) {
        if (fd >= 0 && fd != fds[i]) ::close(fd);
        continue;
      }
      EwfTable walked = WalkChunks(FileBytes(fd, segment->file_size), segment->unindexed_start,
                                   segment->unindexed_end, chunk_bytes);
      if (fd != fds[i]) ::close(fd);
      if (walked.count == 0) continue;
      segment->chunks += walked.count;
      segment->tables.push_back(std::move(walked));
    }
  }
  // A last segment that says more follow: the next one is missing.
  if (const auto& last = slots.back().segment;
      last && last->end == EwfChainEnd::kNext && !SegmentExtension(set.base, highest + 1).empty()) {
    slots.push_back({fs::path(set.NameOf(highest + 1)).filename().string(), std::nullopt});
    files.emplace_back();
    fds.push_back(-1);
  }
  EwfPlan plan = PlanEwfSet(slots, options.allow_missing_segments);
  if (!plan.error.empty()) {
    close_all();
    failure = plan.pieces_missing ? ENODATA : 0;
    if (err) *err = "Not a readable Expert Witness image: " + plan.error;
    return nullptr;
  }
  if (!plan.gaps.empty() || !FitsOpenFileLimit(files.size())) {
    auto reader = std::make_unique<ChunkEwfReader>(std::move(plan), std::move(files));
    reader->Adopt(fds);
    return reader;
  }
  close_all();
  return OpenThroughLibewf(std::move(plan), std::move(files), err, failure);
}

bool ReadsThroughLibewf(const SectorReader& reader) {
  return dynamic_cast<const LibewfReader*>(&reader) != nullptr;
}
