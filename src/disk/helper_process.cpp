/*
 * Starts helper programs as child processes with posix_spawn, tracks them and reaps them, and
 * gives a helper the calls that restrict itself once it runs. Start finds the program and parks
 * the caller's descriptors at 100 and above. It then spawns the child with /dev/null on 0 and 1,
 * the parked descriptors moved to 3, 4, ..., every higher descriptor closed, every signal reset to
 * its default and none blocked. Ended, WaitEnded and Kill share ended_, so a pid is reaped only
 * once, and the destructor kills an unfinished child and leaves a detached thread to reap it. In
 * the child, LimitHelper must run before ConfineHelper, because the filter does not allow prctl.
 */
#include "disk/helper_process.h"

#include <seccomp.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

// The parent's environment, copied for the child with ASAN_OPTIONS adjusted.
extern char** environ;

namespace fs = std::filesystem;

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// True when the build uses AddressSanitizer or ThreadSanitizer, detected through GCC's macros or
// through Clang's __has_feature.
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

/// Descriptors are moved out of the way to this number and up before they are handed over, so
/// that placing one at 3 + i never overwrites another still to be placed.
constexpr int kParkedFds = 100;

// Both checks are needed because access with X_OK also succeeds on searchable directories.
bool IsProgram(const fs::path& path) {
  return ::access(path.c_str(), X_OK) == 0 && fs::is_regular_file(path);
}

}  // namespace

std::string HelperProgramPath(const std::string& name) {
  // When the variable is set and non-empty, it is the only place searched; a missing program there
  // gives an empty result with no fallback.
  if (const char* dir = std::getenv("TRAWLEX_LIBEXEC_DIR"); dir && *dir) {
    const fs::path path = fs::path(dir) / name;
    return IsProgram(path) ? path.string() : std::string();
  }
  std::error_code ec;
  // Resolves the real location of the running executable, so a symlink to it does not change where
  // helpers are found.
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  for (const fs::path& path :
       {self.parent_path() / name, self.parent_path().parent_path() / "libexec/trawlex" / name})
    if (IsProgram(path)) return path.string();
  return {};
}

std::unique_ptr<HelperProcess> HelperProcess::Start(const std::string& name,
                                                    const std::vector<std::string>& args,
                                                    const std::vector<int>& fds, std::string* err) {
  const std::string program = HelperProgramPath(name);
  if (program.empty()) {
    if (err) *err = "the program " + name + " is not installed beside this one";
    return nullptr;
  }
  std::vector<int> parked;
  auto close_parked = [&] {
    for (int fd : parked) ::close(fd);
  };
  for (int fd : fds) {
    // The copies are close-on-exec, so in the child only the dup2 targets survive; dup2 does not
    // carry that flag over to the new number.
    const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, kParkedFds);
    if (copy < 0) {
      if (err) *err = std::string("cannot hand over a descriptor: ") + std::strerror(errno);
      close_parked();
      return nullptr;
    }
    parked.push_back(copy);
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  for (std::size_t i = 0; i < parked.size(); ++i)
    posix_spawn_file_actions_adddup2(&actions, parked[i], 3 + static_cast<int>(i));
  // Closes every descriptor from the first unused number up, including the parked copies; stderr
  // stays inherited.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3 + static_cast<int>(parked.size()));

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t all;
  sigfillset(&all);
  sigset_t none;
  sigemptyset(&none);
  // The child gets the default action for every signal and blocks none, whatever the caller
  // ignores or masks.
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  std::vector<std::string> argv_text{program};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // argv points into argv_text, which must stay alive until posix_spawn has returned.
  for (std::string& arg : argv_text) argv.push_back(arg.data());
  argv.push_back(nullptr);

  // Under AddressSanitizer no address-space limit can be set (its shadow memory takes far
  // more); its allocator is told the same limit instead, and a fault it reports ends the
  // helper by a signal, as it would without it.
  std::vector<std::string> env_text;
  for (char** e = environ; *e; ++e)
    if (!kSanitized || std::strncmp(*e, "ASAN_OPTIONS=", 13) != 0) env_text.emplace_back(*e);
  if (kSanitized) {
    const char* asan = std::getenv("ASAN_OPTIONS");
    env_text.push_back(std::string("ASAN_OPTIONS=") +
                       (asan && *asan ? std::string(asan) + ":" : "") +
                       "abort_on_error=1:allocator_may_return_null=1:max_allocation_size_mb=" +
                       std::to_string(HelperMemoryLimit() >> 20));
  }
  std::vector<char*> env;
  for (std::string& e : env_text) env.push_back(e.data());
  env.push_back(nullptr);

  pid_t pid = 0;
  const int failed = posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // The parent closes the parked copies whether or not the spawn succeeded; the child holds its
  // own.
  close_parked();
  if (failed != 0) {
    if (err) *err = "cannot start " + program + ": " + std::strerror(failed);
    return nullptr;
  }
  return std::unique_ptr<HelperProcess>(new HelperProcess(pid));
}

HelperProcess::~HelperProcess() {
  if (Ended()) return;
  Kill();
  if (Ended()) return;
  // Held in the kernel: it is reaped whenever its read returns, without holding anyone up. A
  // waiting thread does not keep the program from exiting.
  std::thread([pid = pid_] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
}

void HelperProcess::Kill() {
  // Once ended_ is set, the pid may already be reaped and reused by another process, so no signal
  // is sent.
  if (!ended_) ::kill(pid_, SIGKILL);
}

bool HelperProcess::Ended(std::string* how) {
  if (!ended_) {
    int status = 0;
    pid_t got = 0;
    do {
      got = ::waitpid(pid_, &status, WNOHANG);
    } while (got < 0 && errno == EINTR);
    // A result of 0 means the child is still running, and ended_ stays false.
    if (got == pid_) {
      ended_ = true;
      if (WIFEXITED(status)) exit_code_ = WEXITSTATUS(status);
      if (WIFSIGNALED(status)) signal_ = WTERMSIG(status);
    } else if (got < 0) {
      ended_ = true;  // not ours to wait for any more
    }
  }
  if (ended_ && how) {
    if (signal_ != 0)
      *how = "killed by signal " + std::to_string(signal_) + " (" + strsignal(signal_) + ")";
    else
      *how = "exited with " + std::to_string(exit_code_);
  }
  return ended_;
}

bool HelperProcess::WaitEnded(int timeout_ms) {
  // A pidfd says when the child ends without polling on a timer.
  if (Ended()) return true;
  // Calls pidfd_open by its syscall number; when it fails, the polling loop below is used instead.
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
  if (pidfd >= 0) {
    pollfd p{pidfd, POLLIN, 0};
    // The result comes from Ended(), which also reaps the child, whether poll saw the end or timed
    // out.
    while (::poll(&p, 1, timeout_ms) < 0 && errno == EINTR) {
    }
    ::close(pidfd);
    return Ended();
  }
  // An older kernel: look again every 10 ms.
  for (int waited = 0; waited < timeout_ms; waited += 10) {
    if (Ended()) return true;
    ::usleep(10'000);
  }
  return Ended();
}

bool LimitHelper(std::uint64_t memory_bytes, std::string* err) {
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  // The death signal is set first, so a parent that dies after this check still takes the child
  // with it; a parent that died before the check shows up as parent pid 1.
  if (::getppid() == 1) _exit(1);  // the parent is already gone
  ::prctl(PR_SET_DUMPABLE, 0);
  const rlimit no_core{0, 0};
  ::setrlimit(RLIMIT_CORE, &no_core);
  // The core and dumpable settings above apply even when no memory limit is set.
  if (memory_bytes == 0 || kSanitized) return true;
  const rlimit memory{memory_bytes, memory_bytes};
  if (::setrlimit(RLIMIT_AS, &memory) != 0) {
    if (err) *err = std::string("cannot limit memory: ") + std::strerror(errno);
    return false;
  }
  return true;
}

bool ConfineHelper(const std::vector<std::string>& also, std::string* err) {
  // Any call not added below fails with EPERM instead of killing the process.
  scmp_filter_ctx filter = seccomp_init(SCMP_ACT_ERRNO(EPERM));
  if (filter == nullptr) {
    if (err) *err = "cannot set up the system-call filter";
    return false;
  }
  std::vector<std::string> allowed = {
      "read",         "write",        "readv",           "writev",
      "close",        "exit",         "exit_group",      "brk",
      "mmap",         "munmap",       "mremap",          "mprotect",
      "madvise",      "futex",        "rt_sigreturn",    "rt_sigprocmask",
      "rt_sigaction", "sigaltstack",  "clock_gettime",   "clock_nanosleep",
      "nanosleep",    "gettimeofday", "getpid",          "gettid",
      "tgkill",       "fstat",        "newfstatat",      "lseek",
      "getrandom",    "poll",         "restart_syscall", "sched_yield",
      "prlimit64",    "getrlimit"};
  allowed.insert(allowed.end(), also.begin(), also.end());
  for (const std::string& name : allowed) {
    const int call = seccomp_syscall_resolve_name(name.c_str());
    // Names that libseccomp cannot resolve here are skipped, so a list may name calls that exist
    // only on other architectures.
    if (call == __NR_SCMP_ERROR) continue;  // not on this machine
    if (seccomp_rule_add(filter, SCMP_ACT_ALLOW, call, 0) != 0) {
      if (err) *err = "cannot allow " + name;
      seccomp_release(filter);
      return false;
    }
  }
  ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0);
  const int loaded = seccomp_load(filter);
  seccomp_release(filter);
  if (loaded != 0) {
    // seccomp_load returns a negated errno, hence -loaded.
    if (err) *err = std::string("cannot install the system-call filter: ") + std::strerror(-loaded);
    return false;
  }
  return true;
}

std::uint64_t HelperMemoryLimit() {
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long page = ::sysconf(_SC_PAGESIZE);
  const std::uint64_t total =
      pages > 0 && page > 0 ? std::uint64_t(pages) * std::uint64_t(page) : 0;
  constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;
  // For example, 4 GiB of memory gives 1 GiB, 12 GiB gives 1.5 GiB, and 64 GiB is capped at 2 GiB.
  return std::clamp<std::uint64_t>(total / 8, kGiB, 2 * kGiB);
}
