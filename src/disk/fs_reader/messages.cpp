/*
 * Frames messages on a descriptor as a 4-byte length in host byte order followed by the body, and
 * builds or parses bodies field by field in that same byte order. SendMessage and ReceiveMessage
 * go through WriteAll and ReadAll, so short transfers and EINTR never split a frame. MessageWriter
 * appends fields to one buffer. MessageReader consumes fields through Take, whose first failure
 * latches ok_ for every later field.
 */
#include "disk/fs_reader/messages.h"

#include <cerrno>
#include <cstring>

#include <unistd.h>

namespace {

// A write that moves zero bytes counts as failure, so the loop cannot spin without progress.
bool WriteAll(int fd, const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// A read of zero bytes is the end of the stream, so a peer that closes in the middle of a frame
// gives false instead of a short message.
bool ReadAll(int fd, std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::read(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

bool SendMessage(int fd, const std::vector<std::uint8_t>& bytes) {
  if (bytes.size() > kMaxMessageBytes) return false;
  const auto size = static_cast<std::uint32_t>(bytes.size());
  std::uint8_t head[4];
  std::memcpy(head, &size, sizeof head);
  return WriteAll(fd, head, sizeof head) && WriteAll(fd, bytes.data(), bytes.size());
}

bool ReceiveMessage(int fd, std::vector<std::uint8_t>& bytes, std::size_t max_bytes) {
  std::uint32_t size = 0;
  if (!ReadAll(fd, reinterpret_cast<std::uint8_t*>(&size), sizeof size)) return false;
  // The claimed length is checked before resize, so a hostile header cannot force a large
  // allocation; when this fails, bytes keeps its old contents.
  if (size > max_bytes) return false;
  bytes.resize(size);
  return ReadAll(fd, bytes.data(), size);
}

MessageWriter& MessageWriter::U8(std::uint8_t v) {
  data_.push_back(v);
  return *this;
}

MessageWriter& MessageWriter::U32(std::uint32_t v) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(&v);
  data_.insert(data_.end(), p, p + sizeof v);
  return *this;
}

MessageWriter& MessageWriter::U64(std::uint64_t v) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(&v);
  data_.insert(data_.end(), p, p + sizeof v);
  return *this;
}

MessageWriter& MessageWriter::Bytes(const void* data, std::size_t size) {
  U32(static_cast<std::uint32_t>(size));
  const auto* p = static_cast<const std::uint8_t*>(data);
  data_.insert(data_.end(), p, p + size);
  return *this;
}

bool MessageReader::Take(void* out, std::size_t size) {
  // Once ok_ is false, every later Take fails and zero-fills out, so a caller can read a whole
  // record and check Ok() once.
  if (!ok_ || size > left_) {
    ok_ = false;
    std::memset(out, 0, size);
    return false;
  }
  std::memcpy(out, data_, size);
  data_ += size;
  left_ -= size;
  return true;
}

std::uint8_t MessageReader::U8() {
  std::uint8_t v = 0;
  Take(&v, sizeof v);
  return v;
}

std::uint32_t MessageReader::U32() {
  std::uint32_t v = 0;
  Take(&v, sizeof v);
  return v;
}

std::uint64_t MessageReader::U64() {
  std::uint64_t v = 0;
  Take(&v, sizeof v);
  return v;
}

std::vector<std::uint8_t> MessageReader::Bytes(std::size_t max) {
  const std::uint32_t size = U32();
  // U32 has already consumed the length field, so size is compared with what follows it. For
  // example, a field that claims 10 bytes with 6 left fails and returns empty.
  if (!ok_ || size > max || size > left_) {
    ok_ = false;
    return {};
  }
  std::vector<std::uint8_t> out(data_, data_ + size);
  data_ += size;
  left_ -= size;
  return out;
}

std::string MessageReader::Text(std::size_t max) {
  const std::vector<std::uint8_t> bytes = Bytes(max);
  return {bytes.begin(), bytes.end()};
}
