// Raw images split into numbered pieces (disk.001, disk.002, ...) read end to end as one
// disk. Each piece is an ordinary image file read by the device-file back-end. All pieces
// in the folder are found before reading: a missing number, or a piece before the last
// that is shorter than the others, would move every byte after it, so it is refused, or
// with missing segments allowed read as unreadable bytes of the size the others have.

#include "disk/image/ewf_layout.h"
#include "disk/image/image_readers.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <map>
#include <system_error>

namespace fs = std::filesystem;

namespace {

/// One piece in its place: its reader (null when missing) and the bytes it stands for.
struct Piece {
  std::unique_ptr<SectorReader> reader;
  std::uint64_t span = 0;
};

class SplitSectorReader final : public SectorReader {
 public:
  explicit SplitSectorReader(std::vector<Piece> pieces) : pieces_(std::move(pieces)) {
    for (const auto& piece : pieces_) {
      starts_.push_back(size_);
      size_ += piece.span;
    }
  }

  ReadResult ReadAt(std::uint64_t offset, void* buffer, std::size_t size) override {
    return Spread(offset, buffer, size,
                  [](SectorReader& piece, std::uint64_t at, void* out, std::size_t n) {
                    return piece.ReadAt(at, out, n);
                  });
  }

  ReadResult ReadUncached(std::uint64_t offset, void* buffer, std::size_t size) override {
    return Spread(offset, buffer, size,
                  [](SectorReader& piece, std::uint64_t at, void* out, std::size_t n) {
                    return piece.ReadUncached(at, out, n);
                  });
  }

  [[nodiscard]] std::string CheckPresent() const override {
    for (const auto& piece : pieces_)
      if (piece.reader)
        if (std::string why = piece.reader->CheckPresent(); !why.empty()) return why;
    return {};
  }

  void Forget(std::uint64_t offset, std::uint64_t size) override {
    Visit(offset, size, [](const Piece& piece, std::uint64_t at, std::uint64_t n) {
      if (piece.reader) piece.reader->Forget(at, n);
      return true;
    });
  }

  [[nodiscard]] bool IsCached(std::uint64_t offset, std::uint64_t size) const override {
    return Visit(offset, size, [](const Piece& piece, std::uint64_t at, std::uint64_t n) {
      return piece.reader && piece.reader->IsCached(at, n);
    });
  }

  [[nodiscard]] std::uint64_t SizeBytes() const override { return size_; }

 private:
  /// Calls `fn(piece, offset in piece, length)` for each piece that [offset, offset +
  /// size) touches, in order, while it returns true; true when every call did.
  template <typename Fn>
  bool Visit(std::uint64_t offset, std::uint64_t size, Fn fn) const {
    const std::uint64_t end = std::min(size_, offset + size);
    auto it = std::upper_bound(starts_.begin(), starts_.end(), offset);
    for (auto i = static_cast<std::size_t>(it - starts_.begin()) - 1;
         offset < end && i < pieces_.size(); ++i) {
      const std::uint64_t piece_end = starts_[i] + pieces_[i].span;
      if (offset >= piece_end) continue;
      const std::uint64_t n = std::min(end, piece_end) - offset;
      if (!fn(pieces_[i], offset - starts_[i], n)) return false;
      offset += n;
    }
    return true;
  }

  template <typename Fn>
  ReadResult Spread(std::uint64_t offset, void* buffer, std::size_t size, Fn read) {
    ReadResult result;
    auto* out = static_cast<std::uint8_t*>(buffer);
    Visit(offset, size, [&](const Piece& piece, std::uint64_t at, std::uint64_t n) {
      if (!piece.reader) {
        result.error = EIO;  // a missing piece
        return false;
      }
      const ReadResult part =
          read(*piece.reader, at, out + result.bytes, static_cast<std::size_t>(n));
      result.bytes += part.bytes;
      if (part.bytes == n) return true;
      // A piece that ends before the bytes it stands for (cut short, or shorter now than
      // at opening) has lost them: the read stops there.
      result.error = part.error != 0 ? part.error : EIO;
      return false;
    });
    return result;
  }

  std::vector<Piece> pieces_;
  std::vector<std::uint64_t> starts_;
  std::uint64_t size_ = 0;
};

/// The pieces of the split image whose first piece is `path`, by number; empty when `path`
/// is not a first piece.
std::map<unsigned long long, std::string> FindPieces(const std::string& path) {
  const fs::path first(path);
  const std::string ext = first.extension().string();  // ".001"
  const std::string digits = ext.empty() ? std::string() : ext.substr(1);
  auto all_digits = [](const std::string& text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  // Numbers of up to 18 digits: their values fit and are never parsed past that.
  if (digits.size() < 3 || digits.size() > 18 || !all_digits(digits) || std::stoull(digits) != 1)
    return {};
  std::map<unsigned long long, std::string> pieces{{1, path}};
  const std::string stem = first.stem().string();
  std::error_code ec;
  const fs::path folder = first.parent_path().empty() ? fs::path(".") : first.parent_path();
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path name = it->path().filename();
    const std::string number = name.extension().string().substr(
        std::min<std::size_t>(1, name.extension().string().size()));
    if (name.stem().string() != stem || number.size() != digits.size() || !all_digits(number))
      continue;
    if (const unsigned long long n = std::stoull(number); n > 1)
      pieces.emplace(n, (first.parent_path() / name).string());
  }
  return pieces;
}

/// The name of piece `number` of the image whose first piece is `first`.
std::string PieceName(const std::string& first, unsigned long long number) {
  const fs::path path(first);
  const std::size_t width = path.extension().string().size() - 1;
  std::string text = std::to_string(number);
  if (text.size() < width) text.insert(0, width - text.size(), '0');
  return path.stem().string() + "." + text;
}

}  // namespace

std::vector<std::string> SplitImagePieces(const std::string& path) {
  std::vector<std::string> pieces;
  for (auto& [number, name] : FindPieces(path)) pieces.push_back(name);
  return pieces;
}

std::unique_ptr<SectorReader> OpenSplitImageReader(const std::string& first_piece, std::string* err,
                                                   int* error_number,
                                                   const SourceOptions& options) {
  int ignored = 0;
  int& failure = error_number ? *error_number : ignored;
  failure = 0;
  const auto found = FindPieces(first_piece);
  if (found.size() < 2) return OpenDeviceReader(first_piece, err, &failure);
  const unsigned long long highest = found.rbegin()->first;
  // Open every piece there is, and learn the size of the whole ones.
  std::map<unsigned long long, std::unique_ptr<SectorReader>> readers;
  std::vector<std::string> problems;
  std::uint64_t whole = 0;
  for (const auto& [number, path] : found) {
    std::string why;
    auto reader = OpenDeviceReader(path, &why, &failure);
    if (!reader) {
      if (!options.allow_missing_segments) {
        if (err) *err = path + ": " + why;
        return nullptr;
      }
      problems.push_back(fs::path(path).filename().string() + " cannot be opened (" + why + ")");
      failure = 0;
      continue;
    }
    if (number < highest) whole = std::max(whole, reader->SizeBytes());
    readers.emplace(number, std::move(reader));
  }
  // What lacks: missing numbers, and pieces before the last that are shorter.
  for (unsigned long long number = 1; number < highest; ++number) {
    const auto piece = found.find(number);
    if (piece == found.end()) {
      unsigned long long last = number;
      while (!found.contains(last + 1)) ++last;
      const auto next = found.upper_bound(last);
      const bool one = last == number;
      std::string line = PieceName(first_piece, number);
      if (!one) line += " ... " + PieceName(first_piece, last);
      line += one ? " is missing (" : " are missing (";
      line += PieceName(first_piece, next->first);
      if (next->first != highest) line += " ... " + PieceName(first_piece, highest);
      line += next->first == highest ? " follows " : " follow ";
      line += one ? "it)" : "them)";
      problems.push_back(std::move(line));
      number = last;
      continue;
    }
    const auto reader = readers.find(number);
    if (reader != readers.end() && reader->second->SizeBytes() < whole)
      problems.push_back(PieceName(first_piece, number) +
                         " is cut short: " + ByteSizeText(reader->second->SizeBytes()) + " of " +
                         ByteSizeText(whole) + " as the pieces before the last hold");
  }
  if (!problems.empty() && !options.allow_missing_segments) {
    failure = ENODATA;
    if (err) *err = "Not a whole split image: " + JoinProblems(problems);
    return nullptr;
  }
  if (whole == 0) {
    if (err) *err = "Not a readable split image: the size of its pieces is not known";
    return nullptr;
  }
  std::vector<Piece> pieces;
  for (unsigned long long number = 1; number <= highest; ++number) {
    Piece piece;
    if (auto reader = readers.find(number); reader != readers.end()) {
      piece.reader = std::move(reader->second);
      piece.span = number < highest ? whole : piece.reader->SizeBytes();
    } else {
      piece.span = number < highest ? whole : 0;
    }
    pieces.push_back(std::move(piece));
  }
  return std::make_unique<SplitSectorReader>(std::move(pieces));
}
