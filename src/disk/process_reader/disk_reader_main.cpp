// trawlex-disk-reader: opens one source (a disk, an image file, an Expert Witness set, a split
// image) and reads it for trawlex, which waits on its answers and can give up on them. A read
// that never returns then holds this process only, and libewf's parsing of a hostile image
// happens here too. See reader_protocol.h for what is said.

#include "disk/helper_process.h"
#include "disk/process_reader/reader_protocol.h"
#include "disk/sector_reader.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

/// Receives one request; false when the channel has closed or says something else.
bool Receive(int fd, ReaderRequest& request) {
  for (;;) {
    const ssize_t n = ::recv(fd, &request, sizeof request, 0);
    if (n < 0 && errno == EINTR) continue;
    return n == static_cast<ssize_t>(sizeof request);
  }
}

bool Send(int fd, const void* message, std::size_t size) {
  for (;;) {
    const ssize_t n = ::send(fd, message, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    return n == static_cast<ssize_t>(size);
  }
}

bool SendReply(int fd, const ReaderReply& reply) {
  return Send(fd, &reply, kReaderReplyHead + reply.text_bytes);
}

void PutText(const std::string& text, char* out, std::uint32_t& length) {
  length = static_cast<std::uint32_t>(std::min(text.size(), kReaderTextBytes));
  std::memcpy(out, text.data(), length);
}

/// Which pieces of [offset, offset + size) were in the page cache: all of them at once when
/// the whole is, else piece by piece.
std::uint64_t CachedPieces(const SectorReader& reader, std::uint64_t offset, std::uint64_t size) {
  const std::uint64_t pieces = (size + kReaderCachePiece - 1) / kReaderCachePiece;
  if (size == 0 || reader.IsCached(offset, size))
    return pieces >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << pieces) - 1;
  std::uint64_t bits = 0;
  for (std::uint64_t i = 0; i < pieces && i < 64; ++i) {
    const std::uint64_t at = offset + i * kReaderCachePiece;
    if (reader.IsCached(at, std::min(kReaderCachePiece, offset + size - at)))
      bits |= std::uint64_t{1} << i;
  }
  return bits;
}

/// Answers the reads of one data channel into `memory` (`window` bytes) until it closes.
void ServeData(SectorReader& reader, int fd, std::uint8_t* memory, std::uint64_t window) {
  ReaderRequest request;
  while (Receive(fd, request)) {
    ReaderReply reply;
    reply.seq = request.seq;
    const auto op = static_cast<ReaderOp>(request.op);
    if (request.size > window ||
        (op != ReaderOp::kRead && op != ReaderOp::kReadUncached && op != ReaderOp::kReadWindow)) {
      reply.error = EINVAL;
    } else {
      if (op == ReaderOp::kReadWindow)
        reply.cached = CachedPieces(reader, request.offset, request.size);
      const auto size = static_cast<std::size_t>(request.size);
      const ReadResult r = op == ReaderOp::kReadUncached
                               ? reader.ReadUncached(request.offset, memory, size)
                               : reader.ReadAt(request.offset, memory, size);
      reply.bytes = std::min<std::uint64_t>(r.bytes, request.size);
      reply.error = r.error;
    }
    if (!SendReply(fd, reply)) break;
  }
  ::close(fd);
}

/// Answers the control channel until it closes.
void ServeControl(SectorReader& reader, int fd) {
  ReaderRequest request;
  while (Receive(fd, request)) {
    ReaderReply reply;
    reply.seq = request.seq;
    switch (static_cast<ReaderOp>(request.op)) {
      case ReaderOp::kForget:
        reader.Forget(request.offset, request.size);
        continue;
      case ReaderOp::kIsCached:
        reply.bytes = reader.IsCached(request.offset, request.size) ? 1 : 0;
        break;
      case ReaderOp::kCheckPresent:
        PutText(reader.CheckPresent(), reply.text, reply.text_bytes);
        break;
      default:
        reply.error = EINVAL;
        break;
    }
    if (!SendReply(fd, reply)) return;
  }
}

bool ParseNumber(std::string_view text, std::uint64_t& value) {
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && end == text.data() + text.size();
}

int Usage() {
  std::fprintf(stderr,
               "trawlex-disk-reader: started by trawlex to read a disk; not to be run by hand\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string_view> args(argv + 1, argv + argc);
  SourceOptions options;
  if (!args.empty() && args.front() == "--allow-missing-segments") {
    options.allow_missing_segments = true;
    args.erase(args.begin());
  }
  std::uint64_t channels = 0, window = 0;
  if (args.size() != 3 || !ParseNumber(args[0], channels) || !ParseNumber(args[1], window) ||
      channels == 0 || channels > kReaderMaxChannels || window == 0 || window > kReaderMaxWindow)
    return Usage();
  const std::string path(args[2]);
  struct stat memory_stat {};
  if (::fstat(kReaderMemoryFd, &memory_stat) != 0 ||
      static_cast<std::uint64_t>(memory_stat.st_size) < channels * window)
    return Usage();

  std::string err;
  if (!LimitHelper(0, &err)) {
    std::fprintf(stderr, "trawlex-disk-reader: %s\n", err.c_str());
    return 1;
  }
  // The terminal's Ctrl-C and a stop sent to the whole group are trawlex's to answer: it may
  // still save what was found. This process ends when trawlex closes the control channel or
  // ends, or kills it.
  for (const int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE})
    std::signal(signal_number, SIG_IGN);

  void* mapped =
      ::mmap(nullptr, channels * window, PROT_READ | PROT_WRITE, MAP_SHARED, kReaderMemoryFd, 0);
  if (mapped == MAP_FAILED) {
    std::fprintf(stderr, "trawlex-disk-reader: cannot map the shared memory: %s\n",
                 std::strerror(errno));
    return 1;
  }
  auto* memory = static_cast<std::uint8_t*>(mapped);

  int error_number = 0;
  std::unique_ptr<SectorReader> reader = OpenSectorReader(path, &err, &error_number, options);
  ReaderHello hello;
  if (reader) {
    hello.opened = 1;
    hello.size_bytes = reader->SizeBytes();
    hello.logical_sector = reader->LogicalSectorSize();
  } else {
    hello.error_number = error_number;
    PutText(err, hello.text, hello.text_bytes);
  }
  if (!Send(kReaderControlFd, &hello, sizeof hello) || !reader) return 0;

  for (std::uint64_t i = 0; i < channels; ++i)
    std::thread(ServeData, std::ref(*reader), kReaderFirstChannelFd + static_cast<int>(i),
                memory + i * window, window)
        .detach();
  ServeControl(*reader, kReaderControlFd);
  // trawlex is done with the source; a read still under way is not waited for.
  std::fflush(stderr);
  ::_exit(0);
}
