// trawlex on a disk that stops answering: Ctrl-C and SIGTERM still end the command at once,
// with what was found printed. The disk is a FUSE file whose reads block on demand.

#include "support/failing_disk.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include "support/proc_files.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <optional>
#include <thread>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>

namespace {

/// Runs trawlex with stdout and stderr into files; returns its pid.
pid_t Start(const std::vector<std::string>& args, const std::string& out, const std::string& err) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(o, STDOUT_FILENO);
    ::dup2(e, STDERR_FILENO);
    std::vector<char*> argv{const_cast<char*>(TRAWLEX_BINARY)};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(TRAWLEX_BINARY, argv.data());
    ::_exit(127);
  }
  return pid;
}

std::string Text(const std::string& path) {
  const auto bytes = ReadWholeFile(path);
  return {bytes.begin(), bytes.end()};
}

/// How long anything here may take before the test calls it a hang.
constexpr auto kSafety = std::chrono::seconds(10);

/// Waits, up to kSafety, for the child `pid` to end; its wait status, or nothing when it
/// is still running.
std::optional<int> WaitForEnd(pid_t pid) {
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (pidfd >= 0) {
    pollfd p{pidfd, POLLIN, 0};
    ::poll(&p, 1, static_cast<int>(kSafety / std::chrono::milliseconds(1)));
    ::close(pidfd);
  }
  int status = 0;
  if (::waitpid(pid, &status, WNOHANG) != pid) return std::nullopt;
  return status;
}

/// The trawlex-disk-reader processes reading `path`.
std::vector<pid_t> ReadersOf(const std::string& path) {
  std::vector<pid_t> found;
  for (const std::string& name : ProcEntries("/proc")) {
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string command = ProcText("/proc/" + name + "/cmdline");
    if (command.find("trawlex-disk-reader") != std::string::npos &&
        command.find(path) != std::string::npos)
      found.push_back(std::stoi(name));
  }
  return found;
}

/// Is one of `pid`'s threads waiting in a read (/proc/PID/task/*/syscall)?
bool WaitsInARead(pid_t pid) {
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task/";
  for (const std::string& task : ProcEntries(tasks))
    if (ProcText(tasks + task + "/syscall").starts_with(std::to_string(SYS_pread64) + " "))
      return true;
  return false;
}

/// Once the disk answers again, the reader processes trawlex left end too.
void ExpectReadersEnd(const std::string& path) {
  const auto deadline = std::chrono::steady_clock::now() + kSafety;
  while (!ReadersOf(path).empty() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_TRUE(ReadersOf(path).empty());
}

/// Ctrl-C and SIGTERM on a scan stuck in a disk whose reads never return: what was found is
/// printed, it says the disk did not answer, and the process ends at once, while the disk
/// still does not answer (the read holds only the disk reader process).
TEST(HungSource, AStopEndsAScanStuckInADeadDiskAndPrintsWhatWasFound) {
  for (const int signal_number : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(strsignal(signal_number));
    TempDir dir;
    const std::string image = dir / "disk.img";
    {
      std::vector<std::uint8_t> start(512);
      start[0] = 0xFF, start[1] = 0xD8, start[2] = 0xFF, start[3] = 0xE0;
      WriteFile(image, start);
      std::filesystem::resize_file(image, 8ull << 30);  // still being scanned when it hangs
    }
    FailingDisk disk(image, {.loop = false});
    if (!disk.Ready()) GTEST_SKIP() << disk.Why();
    const std::string out = dir / "out", err = dir / "err";
    const pid_t pid = Start({"scan", disk.Path()}, out, err);
    // The disk hangs once the first chunk (1 MiB and the slack after it) has been read
    // whole, with the windows read ahead around it (a few MiB), so that the scan has had its
    // find to record.
    auto first_chunk_read = [&] {
      std::vector<std::pair<std::uint64_t, std::size_t>> reads = disk.Reads();
      std::sort(reads.begin(), reads.end());
      std::uint64_t covered = 0;
      for (const auto& [offset, size] : reads)
        if (offset <= covered) covered = std::max<std::uint64_t>(covered, offset + size);
      return covered >= (4u << 20);
    };
    const auto deadline = std::chrono::steady_clock::now() + kSafety;
    while (!first_chunk_read() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (!first_chunk_read()) ::kill(pid, SIGKILL), ::waitpid(pid, nullptr, 0);
    ASSERT_TRUE(first_chunk_read()) << Text(err);
    disk.Control("hang\n");
    // The reads already under way finish; the scan then waits on the next one for good.
    for (std::size_t seen = SIZE_MAX; seen != disk.Reads().size();) {
      seen = disk.Reads().size();
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    const auto signalled = std::chrono::steady_clock::now();
    ::kill(pid, signal_number);
    const std::optional<int> status = WaitForEnd(pid);
    const double took =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - signalled).count();
    if (!status) {
      disk.Control("");
      ::waitpid(pid, nullptr, 0);
    }
    ASSERT_TRUE(status) << "trawlex did not end within 10 s of " << strsignal(signal_number);
    std::printf("trawlex scan ended %.2f s after %s, the disk still hung\n", took,
                strsignal(signal_number));
    const std::string said = Text(err), printed = Text(out);
    EXPECT_NE(said.find("stopped; the disk did not answer"), std::string::npos) << said;
    EXPECT_NE(printed.find("JPG (1)"), std::string::npos) << printed;
    ASSERT_TRUE(WIFEXITED(*status)) << *status;
    EXPECT_EQ(WEXITSTATUS(*status), 2) << said;
    disk.Control("");
    ExpectReadersEnd(disk.Path());
  }
}

/// A disk that does not answer from the start, while its file systems are read: Ctrl-C
/// still ends the scan at once.
TEST(HungSource, AStopEndsAScanStuckReadingTheFileSystems) {
  TempDir dir;
  const std::string image = dir / "disk.img";
  WriteFile(image, std::vector<std::uint8_t>(4 << 20));
  FailingDisk disk(image, {.loop = false});
  if (!disk.Ready()) GTEST_SKIP() << disk.Why();
  disk.Control("hang\n");
  const std::string out = dir / "out", err = dir / "err";
  const pid_t pid = Start({"scan", disk.Path(), "--free-space"}, out, err);
  // Stopped once its disk reader waits in a read.
  const auto deadline = std::chrono::steady_clock::now() + kSafety;
  auto reading = [&] {
    for (const pid_t reader : ReadersOf(disk.Path()))
      if (WaitsInARead(reader)) return true;
    return false;
  };
  while (!reading() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_TRUE(reading());
  const auto signalled = std::chrono::steady_clock::now();
  ::kill(pid, SIGINT);
  const std::optional<int> status = WaitForEnd(pid);
  const double took =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - signalled).count();
  if (!status) {
    disk.Control("");
    ::waitpid(pid, nullptr, 0);
  }
  ASSERT_TRUE(status) << "trawlex did not end within 10 s of Ctrl-C";
  std::printf("trawlex scan --free-space ended %.2f s after Ctrl-C, the disk still hung\n", took);
  EXPECT_NE(Text(err).find("stopped; the disk did not answer"), std::string::npos) << Text(err);
  ASSERT_TRUE(WIFEXITED(*status)) << *status;
  EXPECT_EQ(WEXITSTATUS(*status), 2) << Text(err);
  disk.Control("");
  ExpectReadersEnd(disk.Path());
}

// tsv and json are written as the scan goes; the files near sectors skipped after a read
// error wait for the retries. Whatever waited, the output is the list a scan of the same
// disk with those sectors blank gives, each file once and in disk order.
TEST(StreamedOutput, FilesAroundUnreadableSectorsComeOnceAndInOrder) {
  TempDir dir;
  std::vector<std::uint8_t> bytes(12u << 20);
  for (std::size_t lba = 0; lba < bytes.size() / 512; lba += 97) {
    bytes[lba * 512] = 0xFF, bytes[lba * 512 + 1] = 0xD8, bytes[lba * 512 + 2] = 0xFF;
    bytes[lba * 512 + 3] = 0xE0;
  }
  WriteFile(dir / "disk.img", bytes);
  std::fill(bytes.begin() + 9000 * 512, bytes.begin() + 9300 * 512, 0);
  std::fill(bytes.begin() + 20000 * 512, bytes.begin() + 20001 * 512, 0);
  WriteFile(dir / "blank.img", bytes);
  FailingDisk disk(dir / "disk.img", {.loop = false});
  if (!disk.Ready()) GTEST_SKIP() << disk.Why();
  disk.Control("fail 9000-9299 EIO\nfail 20000 EIO\n");
  for (const char* format : {"tsv", "json"}) {
    auto scan = [&](const std::string& image, const std::string& name) {
      const pid_t pid = Start({"scan", image, "--format", format}, dir / name, dir / "err");
      int status = 0;
      ::waitpid(pid, &status, 0);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << Text(dir / "err");
      return Text(dir / name);
    };
    const std::string failing = scan(disk.Path(), "failing"),
                      blank = scan(dir / "blank.img", "blank");
    if (std::string(format) == "tsv") {
      EXPECT_EQ(failing, blank);
      EXPECT_GT(std::count(blank.begin(), blank.end(), '\n'), 200);
    } else {
      // Beyond the files, the counts of unreadable and retried sectors differ.
      EXPECT_EQ(failing.substr(0, failing.find("counts")), blank.substr(0, blank.find("counts")));
      EXPECT_NE(failing.find("\"unreadable\":301"), std::string::npos)
          << failing.substr(failing.find("counts"));
    }
  }
}

}  // namespace
