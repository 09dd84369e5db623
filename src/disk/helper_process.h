#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

/// Where the program `name` of this package lies: $TRAWLEX_LIBEXEC_DIR when set, else next to
/// the running program, else in ../libexec/trawlex beside it. Empty when none is there.
[[nodiscard]] std::string HelperProgramPath(const std::string& name);

/// One of our own programs run as a child process, to do work that may crash, hang in the
/// kernel or run away with memory without taking the caller with it. It is started with
/// posix_spawn (safe in a threaded program), gets /dev/null for stdin and stdout, the caller's
/// stderr, and only the descriptors handed to it, as 3, 4, ... Destroying it kills it.
class HelperProcess {
 public:
  /// Starts the program `name` (found by HelperProgramPath) with `args`; each of `fds` becomes
  /// descriptor 3 + its index in the child. Null with the reason in `err` when it cannot start.
  static std::unique_ptr<HelperProcess> Start(const std::string& name,
                                              const std::vector<std::string>& args,
                                              const std::vector<int>& fds, std::string* err);
  ~HelperProcess();
  HelperProcess(const HelperProcess&) = delete;
  HelperProcess& operator=(const HelperProcess&) = delete;

  /// Ends it with SIGKILL. A process held in the kernel by a read that never returns ends when
  /// the read does; nothing here waits for that.
  void Kill();
  /// True once it has ended, reaped without waiting; `how` then says how ("exited with 3",
  /// "killed by signal 11 (Segmentation fault)").
  bool Ended(std::string* how = nullptr);
  /// Waits up to `timeout_ms` for it to end; true when it has.
  bool WaitEnded(int timeout_ms);
  /// Its exit status when it exited (not killed by a signal), else -1. Valid once Ended.
  [[nodiscard]] int ExitCode() const { return exit_code_; }
  /// The signal that killed it, else 0. Valid once Ended.
  [[nodiscard]] int Signal() const { return signal_; }
  [[nodiscard]] pid_t Pid() const { return pid_; }

 private:
  explicit HelperProcess(pid_t pid) : pid_(pid) {}
  pid_t pid_;
  bool ended_ = false;
  int exit_code_ = -1;
  int signal_ = 0;
};

/// Limits the calling process (a helper, at its start) to `memory_bytes` of address space
/// (none when 0 or under a sanitizer, whose shadow memory needs far more), makes it die with
/// its parent, and keeps it from dumping core. False with `err` set when a limit cannot be set.
bool LimitHelper(std::uint64_t memory_bytes, std::string* err);

/// Allows the calling process only the system calls a helper that reads and writes the
/// descriptors it was given needs (read, write, memory, time, exit); every other call fails
/// with EPERM. `also` names further calls by their names ("pread64", "ioctl"). False with
/// `err` set when the filter cannot be installed.
bool ConfineHelper(const std::vector<std::string>& also, std::string* err);

/// The memory a helper that reads file systems may use: an eighth of the machine's memory,
/// at least 1 GiB and at most 2 GiB (enough for the folders of millions of files, too little
/// for the sizes a damaged record claims).
[[nodiscard]] std::uint64_t HelperMemoryLimit();
