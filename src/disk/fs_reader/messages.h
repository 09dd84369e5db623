#pragma once

// Plain messages between a program and the helper process it starts: each is a 4-byte length
// and that many bytes, built and taken apart field by field. What a helper sends is taken
// apart as hostile: every field is checked against what is left, and a message that does not
// fit says so rather than being believed.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

/// The largest message either side accepts.
constexpr std::size_t kMaxMessageBytes = 4 << 20;

/// Writes the message `bytes` to `fd` whole; false when it cannot (the other side is gone).
bool SendMessage(int fd, const std::vector<std::uint8_t>& bytes);
/// Reads one whole message from `fd` into `bytes`; false at the end of the stream, on an
/// error, or when the message claims more than `max_bytes`.
bool ReceiveMessage(int fd, std::vector<std::uint8_t>& bytes,
                    std::size_t max_bytes = kMaxMessageBytes);

/// Builds one message.
class MessageWriter {
 public:
  MessageWriter& U8(std::uint8_t v);
  MessageWriter& U32(std::uint32_t v);
  MessageWriter& U64(std::uint64_t v);
  /// A 32-bit length, then the bytes.
  MessageWriter& Bytes(const void* data, std::size_t size);
  MessageWriter& Text(const std::string& text) { return Bytes(text.data(), text.size()); }
  [[nodiscard]] const std::vector<std::uint8_t>& Data() const { return data_; }
  [[nodiscard]] std::size_t Size() const { return data_.size(); }

 private:
  std::vector<std::uint8_t> data_;
};

/// Takes one message apart. Once a field does not fit, every later one reads as 0 or empty
/// and Ok() is false.
class MessageReader {
 public:
  MessageReader(const std::uint8_t* data, std::size_t size) : data_(data), left_(size) {}
  explicit MessageReader(const std::vector<std::uint8_t>& bytes)
      : MessageReader(bytes.data(), bytes.size()) {}

  std::uint8_t U8();
  std::uint32_t U32();
  std::uint64_t U64();
  /// Bytes of a field written by Bytes(), at most `max` of them (else the message is bad).
  std::vector<std::uint8_t> Bytes(std::size_t max = kMaxMessageBytes);
  std::string Text(std::size_t max = 1 << 16);
  /// What is left after the fields taken.
  [[nodiscard]] std::size_t Left() const { return left_; }
  [[nodiscard]] const std::uint8_t* Rest() const { return data_; }
  [[nodiscard]] bool Ok() const { return ok_; }

 private:
  bool Take(void* out, std::size_t size);
  const std::uint8_t* data_;
  std::size_t left_;
  bool ok_ = true;
};
