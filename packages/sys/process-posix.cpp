// Processes on POSIX systems.
#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#if defined(__APPLE__)
#include <mach-o/dyld.h>
#endif

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include "packages/base/terminal_hold.hpp"
#include "packages/sys/files.hpp"
#include "packages/sys/process.hpp"

extern char** environ;

namespace sys {
namespace {

// The standard output read in one turn while the child runs, so a chatty child cannot keep the
// loop from noticing its deadline.
constexpr size_t kTurnOutput = size_t{64} << 10;
// The standard error read in one turn.
constexpr size_t kTurnError = size_t{32} << 10;

void closeFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Reads what the pipe holds now, without waiting, until it is empty or `limit` bytes were read,
// and hands each piece to `take`. False once the other end is closed (or reading fails).
bool readReady(int fd, size_t limit, const std::function<void(const char*, size_t)>& take) {
  char buf[32768];
  for (size_t got = 0; got < limit;) {
    const ssize_t n = ::read(fd, buf, std::min(sizeof buf, limit - got));
    if (n > 0) {
      take(buf, static_cast<size_t>(n));
      got += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
  }
  return true;
}

// The read ends of the child's two output pipes, read in turns that keep the streams in order.
class OutputPipes {
 public:
  OutputPipes(int out, int err, const OutputSink& sink) : out_(out), err_(err), sink_(sink) {
    for (int fd : {out_, err_}) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  }
  ~OutputPipes() {
    closeFd(out_);
    closeFd(err_);
  }
  OutputPipes(const OutputPipes&) = delete;
  OutputPipes& operator=(const OutputPipes&) = delete;

  bool open() const { return out_ >= 0 || err_ >= 0; }
  // The pollfd entries of the pipes still open.
  nfds_t pollEntries(pollfd* fds) const {
    nfds_t n = 0;
    for (int fd : {out_, err_}) {
      if (fd >= 0) fds[n++] = {fd, POLLIN, 0};
    }
    return n;
  }
  // One turn: what each pipe holds now, at most `limit` bytes of standard output and one buffer
  // of standard error. Standard output found in its pipe after the standard error was read was
  // mostly written before it (a tool prints its result, then its complaint), so it goes first.
  // Whether anything was read.
  bool turn(size_t limit) {
    size_t got = 0;
    auto toSink = [&](const char* p, size_t n) {
      got += n;
      sink_(ChildStream::standardOutput, p, n);
    };
    if (out_ >= 0 && !readReady(out_, limit, toSink)) closeFd(out_);
    std::string held;
    if (err_ >= 0 &&
        !readReady(err_, kTurnError, [&](const char* p, size_t n) { held.append(p, n); })) {
      closeFd(err_);
    }
    if (!held.empty()) {
      if (out_ >= 0 && !readReady(out_, limit, toSink)) closeFd(out_);
      sink_(ChildStream::standardError, held.data(), held.size());
    }
    return got > 0 || !held.empty();
  }

 private:
  int out_;
  int err_;
  const OutputSink& sink_;
};

// The program followed by its arguments: started directly, never through a shell, each
// argument stays one argument whatever it holds.
std::vector<std::string> argvOf(const Launch& launch) {
  std::vector<std::string> words{launch.program};
  words.insert(words.end(), launch.args.begin(), launch.args.end());
  return words;
}

// Pointers to the strings followed by a null one, as posix_spawn takes argv and envp.
std::vector<char*> pointersTo(std::vector<std::string>& texts) {
  std::vector<char*> out;
  out.reserve(texts.size() + 1);
  for (std::string& t : texts) out.push_back(t.data());
  out.push_back(nullptr);
  return out;
}

// Has the child start with no blocked signals (with POSIX_SPAWN_SETSIGMASK among the flags).
void clearSignalMask(posix_spawnattr_t& attr) {
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
}

// Closes every descriptor above standard error in the child: this process's connections,
// listeners and libcurl's wake-up sockets are not opened close-on-exec, and a child (and all it
// starts) would otherwise hold them for its whole life. Comes after the actions that set up the
// child's standard streams.
void closeInherited(posix_spawn_file_actions_t& fa, short& flags) {
#if defined(__APPLE__)
  flags |= POSIX_SPAWN_CLOEXEC_DEFAULT;
  for (int fd = 0; fd <= 2; ++fd) posix_spawn_file_actions_addinherit_np(&fa, fd);
#elif defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
  (void)flags;
  posix_spawn_file_actions_addclosefrom_np(&fa, 3);
#else
  (void)flags;
  // The descriptors open now; one closed before the child starts is skipped by the spawn.
  std::vector<int> open;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/dev/fd", ec)) {
    const std::string name = entry.path().filename().string();
    if (!name.empty() && name.find_first_not_of("0123456789") == std::string::npos) {
      open.push_back(std::stoi(name));
    }
  }
  for (int fd : open) {
    if (fd > 2) posix_spawn_file_actions_addclose(&fa, fd);
  }
#endif
}

// How long the members of a child's process group have, after SIGTERM, before SIGKILL.
constexpr auto kGrace = std::chrono::seconds(2);

// Whether a process of the group still runs. A member that has ended but was not yet reaped (its
// parent gone, and an init that is slow to reap, as in many containers) does not count.
bool groupRuns(pid_t group) {
  if (::kill(-group, 0) != 0) return false;
#if defined(__linux__)
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    // "pid (command) state ppid pgrp ...": the command may hold spaces and parentheses.
    char buf[512];
    const int fd = ::open((entry.path() / "stat").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    const ssize_t n = ::read(fd, buf, sizeof buf - 1);
    ::close(fd);
    if (n <= 0) continue;
    buf[n] = '\0';
    const char* close = std::strrchr(buf, ')');
    char state = 0;
    long ppid = 0, pgrp = 0;
    if (close != nullptr && std::sscanf(close + 1, " %c %ld %ld", &state, &ppid, &pgrp) == 3 &&
        pgrp == group && state != 'Z' && state != 'X') {
      return true;
    }
  }
  return false;
#else
  return true;
#endif
}

// The terminal on standard input while an interactive child runs. As a shell does for a
// foreground job, the child's process group gets the terminal's foreground when this process
// has it, so what is typed at the terminal (Ctrl-C among it) goes to the child; afterwards this
// process takes it back and sets the mode the terminal had before the child started, whatever
// the child left it in.
class Terminal {
 public:
  explicit Terminal(bool interactive) {
    if (!interactive || ::isatty(STDIN_FILENO) == 0) return;
    // Changing the terminal from outside its foreground group raises SIGTTOU, which would stop
    // this process while the terminal still belongs to the child; blocked in this thread, the
    // calls go through instead.
    sigset_t ttou;
    sigemptyset(&ttou);
    sigaddset(&ttou, SIGTTOU);
    ::pthread_sigmask(SIG_BLOCK, &ttou, &previousMask_);
    used_ = true;
    haveMode_ = ::tcgetattr(STDIN_FILENO, &mode_) == 0;
    // Put back as well when a second interrupt ends this process at once.
    if (haveMode_) hold_ = std::make_unique<base::TerminalModeHold>(STDIN_FILENO);
  }
  ~Terminal() {
    takeBack();
    if (used_) ::pthread_sigmask(SIG_SETMASK, &previousMask_, nullptr);
  }
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  // Whether standard input is a terminal (the child may be stopped for reading it).
  bool used() const { return used_; }
  // Whether standard input is this process's controlling terminal with this process in its
  // foreground.
  bool foreground() const { return used_ && ::tcgetpgrp(STDIN_FILENO) == ::getpgrp(); }
  bool given() const { return given_; }

  // Gives the foreground to the child's group when this process holds it; whether it did.
  bool giveTo(pid_t group) {
    if (!foreground() || ::tcsetpgrp(STDIN_FILENO, group) != 0) return false;
    given_ = true;
    return true;
  }
  // Marks the foreground as given by the child itself when it started.
  void givenAtStart() { given_ = true; }

  // Takes the foreground back and sets the terminal's mode from before the child started. The
  // mode of a terminal whose foreground is someone else's (this process runs in the background)
  // is not touched.
  void takeBack() {
    if (!used_) return;
    if (given_) {
      ::tcsetpgrp(STDIN_FILENO, ::getpgrp());
      given_ = false;
    }
    if (!haveMode_) return;
    const pid_t fg = ::tcgetpgrp(STDIN_FILENO);
    if (fg == ::getpgrp() || (fg < 0 && errno == ENOTTY)) {
      ::tcsetattr(STDIN_FILENO, TCSANOW, &mode_);
    }
  }

 private:
  bool used_ = false;
  bool given_ = false;
  bool haveMode_ = false;
  termios mode_{};
  std::unique_ptr<base::TerminalModeHold> hold_;
  sigset_t previousMask_{};
};

}  // namespace

ChildOutcome runChild(const base::Context& ctx, const Launch& launch,
                      const std::vector<std::string>& envList, bool interactive,
                      const OutputSink& sink) {
  ChildOutcome oc;
  if (launch.rawCommandLine) {
    oc.startErr = base::newError("batch files run through cmd.exe on Windows only");
    return oc;
  }
  if (base::Error err = ctx.err()) {
    oc.startErr = err;
    return oc;
  }

  // Standard output, standard error, and the wake-up of a cancellation.
  int out[2] = {-1, -1};
  int err[2] = {-1, -1};
  int wake[2] = {-1, -1};
  auto closeAll = [&] {
    for (int* p : {out, err, wake}) {
      closeFd(p[0]);
      closeFd(p[1]);
    }
  };
  if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0 ||
      ::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) {
    const int why = errno;
    closeAll();
    oc.startErr = pathError("pipe", launch.program, why);
    return oc;
  }

  Terminal terminal(interactive);
  const bool handOver = terminal.foreground();

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (!interactive) posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_adddup2(&fa, err[1], 2);

  // The child starts with no blocked signals and default actions, whatever this process set up
  // for its own interrupt handling, in a process group of its own: ending the child ends
  // whatever it started as well, and never signals this process.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP;
  closeInherited(fa, flags);
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 35))
  // The child takes the terminal's foreground itself before it runs, so its first read of the
  // terminal cannot come before it has it.
  if (handOver) posix_spawn_file_actions_addtcsetpgrp_np(&fa, STDIN_FILENO);
#endif
  posix_spawnattr_setflags(&attr, flags);
  clearSignalMask(attr);
  sigset_t defaults;
  sigemptyset(&defaults);
  for (int sig : {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGPIPE, SIGCHLD, SIGALRM, SIGUSR1, SIGUSR2,
                  SIGTSTP, SIGTTIN, SIGTTOU}) {
    sigaddset(&defaults, sig);
  }
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setpgroup(&attr, 0);

  std::vector<std::string> argvText = argvOf(launch);
  std::vector<std::string> envText = envList;
  const std::vector<char*> argv = pointersTo(argvText);
  const std::vector<char*> envp = pointersTo(envText);

  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, launch.program.c_str(), &fa, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  closeFd(out[1]);
  closeFd(err[1]);
  if (rc != 0) {
    oc.startErr = pathError("fork/exec", launch.program, rc);
    closeAll();
    return oc;
  }
  if (handOver) {
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 35))
    terminal.givenAtStart();
#else
    terminal.giveTo(pid);
#endif
  }

  {
    const int wakeFd = wake[1];
    base::Context::Subscription sub = ctx.onDone([wakeFd] {
      const char b = 'x';
      [[maybe_unused]] ssize_t n = ::write(wakeFd, &b, 1);
    });

    OutputPipes pipes(std::exchange(out[0], -1), std::exchange(err[0], -1), sink);
    // The child's process group is ended as a shell ends a job: SIGTERM (with SIGCONT, so a
    // stopped member sees it), a grace to finish, then SIGKILL. The rest of the group gets its
    // grace too when the child itself is quicker.
    enum class Ending { none, terminated, killed } ending = Ending::none;
    std::chrono::steady_clock::time_point graceEnds;
    auto endGroup = [&] {
      ::kill(-pid, SIGTERM);
      ::kill(-pid, SIGCONT);
      ending = Ending::terminated;
      graceEnds = std::chrono::steady_clock::now() + kGrace;
    };
    bool exited = false, interrupted = false, waitsForTerminal = false;
    int status = 0;
    while (true) {
      // A child that ended by itself leaves the rest of its group alone; after an ending, the
      // wait goes on until the group is empty or killed.
      if (exited && (ending != Ending::terminated || !groupRuns(pid))) break;
      pollfd fds[3];
      nfds_t nfds = 0;
      if (ending == Ending::none) fds[nfds++] = {wake[0], POLLIN, 0};
      nfds += pipes.pollEntries(fds + nfds);
      // Output ends when the child exits; the short wake-ups notice a child that is gone while
      // something it started still holds a pipe. Once the child is gone and only the rest of its
      // group is waited for, each look at the group reads the process table: not that often.
      const int ready = ::poll(fds, nfds, pipes.open() || exited ? 50 : 5);
      if (ready < 0 && errno != EINTR) break;
      // The wake-up byte comes at once on a cancellation; a deadline is noticed by looking.
      if (ending == Ending::none && ((ready > 0 && (fds[0].revents & POLLIN) != 0) || ctx.done())) {
        endGroup();
        oc.ended = true;
      }
      if (ending == Ending::terminated && std::chrono::steady_clock::now() >= graceEnds) {
        ::kill(-pid, SIGKILL);
        ending = Ending::killed;
      }
      if (ready > 0) pipes.turn(kTurnOutput);
      // A stopped child waits for the terminal this process does not have; it goes on once this
      // process is back in the foreground.
      if (waitsForTerminal && ending == Ending::none && terminal.foreground()) {
        terminal.giveTo(pid);
        ::kill(-pid, SIGCONT);
        waitsForTerminal = false;
      }
      if (exited) continue;
      const pid_t w = ::waitpid(pid, &status, WNOHANG | (terminal.used() ? WUNTRACED : 0));
      if (w == pid && WIFSTOPPED(status)) {
        if (ending != Ending::none) {
          ::kill(-pid, SIGCONT);  // it is being ended: let it see its SIGTERM
          continue;
        }
        // Ctrl-Z (or a read of the terminal from the background) stopped the child: the whole
        // job stops, as it would with the child in this process's own group. This process gives
        // the terminal back, stops itself, and once continued hands the terminal on again and
        // continues the child; one stopped for the terminal waits until this process has it.
        const int stopSignal = WSTOPSIG(status);
        terminal.takeBack();
        ::raise(SIGTSTP);
        if (terminal.giveTo(pid) || (stopSignal != SIGTTIN && stopSignal != SIGTTOU)) {
          ::kill(-pid, SIGCONT);
        } else {
          waitsForTerminal = true;
        }
      } else if (w == pid) {
        exited = true;
        // A child in the terminal's foreground that died of SIGINT was interrupted at the
        // terminal: the interrupt was meant for the whole command, as when the child shared
        // this process's group, so the rest of its group is ended and this process takes the
        // interrupt too.
        if (terminal.given() && ending == Ending::none && WIFSIGNALED(status) &&
            WTERMSIG(status) == SIGINT) {
          interrupted = true;
          endGroup();
        }
      } else if (w < 0 && errno != EINTR) {
        oc.startErr = pathError("wait", launch.program, errno);
        break;
      }
    }
    terminal.takeBack();
    // What is left in the pipes once the child is gone.
    while (pipes.open() && pipes.turn(SIZE_MAX)) {
    }
    if (exited && WIFEXITED(status)) oc.exitCode = WEXITSTATUS(status);
    if (interrupted) {
      // The interrupt handling of this process (or the default action) takes it from here; the
      // caller sees its context ended once it has.
      ::kill(::getpid(), SIGINT);
      pollfd p{wake[0], POLLIN, 0};
      ::poll(&p, 1, 1000);
    }
  }
  closeAll();
  return oc;
}

base::Error startDetached(const Launch& launch, const std::vector<std::string>& envList) {
  std::vector<std::string> args = argvOf(launch);
  const std::vector<char*> argv = pointersTo(args);
  std::vector<std::string> envText = envList;
  const std::vector<char*> envp = pointersTo(envText);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  // The program starts with no blocked signals, whatever this process blocks for its own
  // interrupt handling, so it can still be stopped by them; and with none of this process's
  // descriptors but the standard three, which what it starts inherits in turn.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  short flags = POSIX_SPAWN_SETSIGMASK;
  closeInherited(actions, flags);
  posix_spawnattr_setflags(&attr, flags);
  clearSignalMask(attr);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, argv[0], &actions, &attr, argv.data(), envp.data());
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return base::newError(fmt::format("exec: {}: {}", args[0], std::strerror(rc)));
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return {};
}

base::Result<std::string> systemProgram(std::string_view name) {
  return std::string(name);
}

std::vector<std::string> environment() {
  std::vector<std::string> all;
  for (char** p = environ; p != nullptr && *p != nullptr; ++p) all.emplace_back(*p);
  return all;
}

base::Result<std::string> executablePath() {
#if defined(__APPLE__)
  uint32_t size = 0;
  _NSGetExecutablePath(nullptr, &size);
  std::string buf(size, '\0');
  if (_NSGetExecutablePath(buf.data(), &size) != 0) {
    return base::newError("locate the running program");
  }
  buf.resize(std::strlen(buf.c_str()));
  return buf;
#else
  std::error_code ec;
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return base::newError("locate the running program: " + ec.message());
  return self.string();
#endif
}

bool isThisUserOrRoot(uint32_t uid) {
  return uid == ::getuid() || uid == 0;
}

base::Result<std::string> userHomeDir() {
  if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir && *pw->pw_dir) {
    return std::string(pw->pw_dir);
  }
  return base::newError("$HOME is not defined");
}

}  // namespace sys
