#pragma once

#include "disk/sector_reader.h"

#include <sys/types.h>

#include <memory>
#include <string>

/// A source read by a trawlex-disk-reader process of its own: a read that never returns (a
/// dead USB disk, a hung network disk) holds that process, while the caller waits on its answer
/// in a way AbandonSourceReads can end. Reads come through shared memory in windows of a few
/// MiB, the next one read ahead while the caller takes the bytes of this one; what the caller
/// sees (bytes, errno, short reads at the end) is what OpenSectorReader's reader gives.
/// Several threads may read at once.
class ProcessSectorReader final : public SectorReader {
 public:
  /// Opens `path` as OpenSectorReader does, in the reader process; null with the reason in
  /// `err` and its errno in `error_number` when the source cannot be opened or the program
  /// is not installed beside this one.
  static std::unique_ptr<ProcessSectorReader> Open(const std::string& path, std::string* err,
                                                   int* error_number = nullptr,
                                                   const SourceOptions& options = {});
  ~ProcessSectorReader() override;
  ProcessSectorReader(const ProcessSectorReader&) = delete;
  ProcessSectorReader& operator=(const ProcessSectorReader&) = delete;

  ReadResult ReadAt(std::uint64_t offset, void* buffer, std::size_t size) override;
  ReadResult ReadUncached(std::uint64_t offset, void* buffer, std::size_t size) override;
  /// Also says when the reader process has ended or its reads were given up.
  [[nodiscard]] std::string CheckPresent() const override;
  void Forget(std::uint64_t offset, std::uint64_t size) override;
  /// As the page cache was before this reader's own reads ahead brought the bytes in.
  [[nodiscard]] bool IsCached(std::uint64_t offset, std::uint64_t size) const override;
  [[nodiscard]] std::uint64_t SizeBytes() const override;
  [[nodiscard]] std::uint32_t LogicalSectorSize() const override;

  /// The reader process.
  [[nodiscard]] pid_t ChildPid() const;

 private:
  struct State;
  ProcessSectorReader();
  /// Opens `path` here too when it is a plain image file on a local file system, for the
  /// bytes the page cache already holds: those are read without the reader process.
  void OpenCachedPath(const std::string& path);
  std::unique_ptr<State> state_;
  int cached_fd_ = -1;
};

/// Opens `path` through a ProcessSectorReader: the opener of the front ends' sources.
std::unique_ptr<SectorReader> OpenProcessSectorReader(const std::string& path, std::string* err,
                                                      int* error_number = nullptr,
                                                      const SourceOptions& options = {});

/// Gives up every read of the ProcessSectorReaders open now: a read waiting on its answer and
/// every later one returns at once with ECANCELED (CheckPresent says why), and their reader
/// processes are killed (one held in the kernel by its read ends when the read does). For
/// when the program ends or stops on a disk that does not answer. Readers opened afterwards
/// read as usual. Safe from a signal handler.
void AbandonSourceReads();
