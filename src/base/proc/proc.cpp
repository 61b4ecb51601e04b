/*
 * Runs a child process from spawn to exit on the calling thread, with one poll loop that moves its
 * input and output through pipes. Run checks the command, makes the pipes, spawns the child and
 * closes the child's pipe ends in this process; the loop then waits at once for output, room for
 * input, the child's exit and a stop request. Exit and end of output are separate events: the loop
 * goes on until both have come or the time for late output is over. The result is then worked out
 * from the wait status and the flags the loop has set.
 */
#include "base/proc/proc.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <functional>
#include <unordered_set>

namespace drovan::proc {
namespace {

using Clock = std::chrono::steady_clock;

// A system error text in the lower-case form that Go's runtime prints
// ("no such file or directory").
std::string ErrnoText(int err) {
  std::string s = strerror(err);
  if (!s.empty()) s[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(s[0])));
  return s;
}

// Sole owner of a descriptor, closed on destruction; -1 means it holds none. It moves but does not
// copy, so a descriptor is not closed twice.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  Fd(Fd&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      Reset();
      fd_ = o.fd_;
      o.fd_ = -1;
    }
    return *this;
  }
  ~Fd() { Reset(); }
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  void Reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

// Moves a descriptor above the standard ones, so that placing a pipe end on
// 0, 1 or 2 in the child always goes through a real dup2 (which clears the
// close-on-exec flag) and never hits the "same descriptor" case.
int AboveStdio(int fd) {
  if (fd > 2) return fd;
  // Takes the lowest free number from 3 up and sets close-on-exec on the duplicate, which a plain
  // dup would leave off.
  int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
  // close may overwrite errno, so the value left by fcntl is put back after it.
  int saved = errno;
  ::close(fd);
  errno = saved;
  return moved;
}

// A close-on-exec pipe: [0] read end, [1] write end.
bool MakePipe(Fd& r, Fd& w) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return false;
  int a = AboveStdio(fds[0]);
  int b = AboveStdio(fds[1]);
  // One move can fail while the other succeeds. No Fd owns the numbers yet, so the one that is
  // left must be closed by hand.
  if (a < 0 || b < 0) {
    if (a >= 0) ::close(a);
    if (b >= 0) ::close(b);
    return false;
  }
  r = Fd(a);
  w = Fd(b);
  return true;
}

// Run's read and write loops go on until EAGAIN and then return to poll, which needs this flag. It
// is set on the parent's ends; the child's ends are separate open files and stay blocking.
void SetNonBlocking(int fd) {
  int fl = fcntl(fd, F_GETFL);
  if (fl >= 0) fcntl(fd, F_SETFL, fl | O_NONBLOCK);
}

// write() with SIGPIPE held back in this thread: a child that stops reading
// must give EPIPE here, not end the whole program.
ssize_t WriteWithoutSigpipe(int fd, const char* data, size_t len) {
  sigset_t pipe_set, old_mask, pending;
  sigemptyset(&pipe_set);
  sigaddset(&pipe_set, SIGPIPE);
  sigemptyset(&pending);
  sigpending(&pending);
  // A SIGPIPE that was pending before the write is not ours to take, so it is left in place below.
  const bool was_pending = sigismember(&pending, SIGPIPE) == 1;
  pthread_sigmask(SIG_BLOCK, &pipe_set, &old_mask);
  ssize_t n = ::write(fd, data, len);
  int saved = errno;
  // The failed write has left a SIGPIPE pending. It is taken off here with a zero timeout, since
  // it would otherwise be delivered as soon as the old mask is restored.
  if (n < 0 && saved == EPIPE && !was_pending) {
    const timespec zero{0, 0};
    while (sigtimedwait(&pipe_set, nullptr, &zero) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  errno = saved;
  return n;
}

// A pidfd becomes readable when the process exits, so poll can wait for the exit together with the
// pipes. On -1 Run falls back to a short poll timeout.
int PidfdOpen(pid_t pid) {
#ifdef SYS_pidfd_open
  return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
#else
  errno = ENOSYS;
  return -1;
#endif
}

// The child's arguments and environment are passed as C strings, which a NUL inside would cut
// short; Run refuses such input with EINVAL.
bool HasNul(const std::string& s) { return s.find('\0') != std::string::npos; }

// Exit code 3 gives "exit status 3"; death by SIGKILL gives "signal: killed".
std::string ExitText(int status) {
  if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) {
    const char* name = strsignal(WTERMSIG(status));
    std::string s = "signal: ";
    std::string n = name ? name : ("signal " + std::to_string(WTERMSIG(status)));
    if (!n.empty()) n[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(n[0])));
    s += n;
    if (WCOREDUMP(status)) s += " (core dumped)";
    return s;
  }
  return "exit status unknown";
}

}  // namespace

// Walks backwards so that the first sighting of a name is its last entry, then restores the order:
// A=1, B=2, A=3 becomes B=2, A=3.
std::vector<std::string> DedupEnv(const std::vector<std::string>& env) {
  std::vector<std::string> out;
  std::unordered_set<std::string> seen;
  for (auto it = env.rbegin(); it != env.rend(); ++it) {
    size_t eq = it->find('=');
    if (eq == std::string::npos) continue;
    if (!seen.insert(it->substr(0, eq)).second) continue;
    out.push_back(*it);
  }
  std::reverse(out.begin(), out.end());
  return out;
}

Outcome Run(const Command& cmd) {
  Outcome res;
  const std::string start_prefix = "fork/exec " + cmd.path + ": ";
  bool bad = HasNul(cmd.path);
  for (const auto& a : cmd.args) bad = bad || HasNul(a);
  for (const auto& e : cmd.env) bad = bad || HasNul(e);
  if (bad) {
    res.error = Error::New(start_prefix + ErrnoText(EINVAL));
    return res;
  }
  if (cmd.stop.stop_requested()) {
    res.error = Error::New("context canceled");
    return res;
  }

  Fd in_r, in_w, out_r, out_w, err_r, err_w;
  const bool feed = cmd.stdin_data.has_value();
  if ((feed && !MakePipe(in_r, in_w)) || !MakePipe(out_r, out_w) || !MakePipe(err_r, err_w)) {
    res.error = Error::New("pipe: " + ErrnoText(errno));
    return res;
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (feed) {
    posix_spawn_file_actions_adddup2(&actions, in_r.get(), 0);
  } else {
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  }
  posix_spawn_file_actions_adddup2(&actions, out_w.get(), 1);
  posix_spawn_file_actions_adddup2(&actions, err_w.get(), 2);

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t empty, all;
  sigemptyset(&empty);
  sigfillset(&all);
  // A signal mask and ignored signals survive exec, so without these two settings the child would
  // inherit whatever the calling thread blocks or the program ignores.
  posix_spawnattr_setsigmask(&attr, &empty);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<std::string> env = DedupEnv(cmd.env);
  std::vector<char*> argv, envp;
  // The arrays point into the strings of cmd and env, which must stay unchanged until posix_spawn
  // returns.
  argv.push_back(const_cast<char*>(cmd.path.c_str()));
  for (const auto& a : cmd.args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  pid_t pid = -1;
  int rc = posix_spawn(&pid, cmd.path.c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // The child has its own copies now. An output write end left open here would keep its stream
  // from reaching end of file, and an open in_r would keep writes from failing with EPIPE.
  in_r.Reset();
  out_w.Reset();
  err_w.Reset();
  // posix_spawn returns the error number itself; errno is not used.
  if (rc != 0) {
    res.error = Error::New(start_prefix + ErrnoText(rc));
    return res;
  }
  res.started = true;

  if (feed) SetNonBlocking(in_w.get());
  SetNonBlocking(out_r.get());
  SetNonBlocking(err_r.get());
  Fd pidfd(PidfdOpen(pid));

  // A stop request wakes the poll loop through this pipe.
  Fd cancel_r, cancel_w;
  std::optional<std::stop_callback<std::function<void()>>> on_stop;
  if (cmd.stop.stop_possible() && MakePipe(cancel_r, cancel_w)) {
    SetNonBlocking(cancel_w.get());
    int wfd = cancel_w.get();
    // If the stop came after the check above, the callback runs right here. on_stop is declared
    // after cancel_w and so is destroyed first, waiting for a running callback; wfd is thus still
    // open whenever it is written.
    on_stop.emplace(cmd.stop, std::function<void()>([wfd] {
                      char b = 1;
                      (void)!::write(wfd, &b, 1);
                    }));
  }

  const std::string empty_body;
  const std::string& body = feed ? *cmd.stdin_data : empty_body;
  size_t written = 0;
  // With nothing to send, closing at once lets the child see end of input.
  if (feed && body.empty()) in_w.Reset();

  bool reaped = false, killed = false, io_expired = false;
  int status = 0;
  int wait_errno = 0;
  Clock::time_point drain_deadline{};
  std::array<char, 65536> buf;

  // When the wait is over, by status or by error, this sets reaped and starts the time allowed for
  // late output. With block false and the child still running, waitpid gives 0 and nothing
  // changes.
  auto try_reap = [&](bool block) {
    for (;;) {
      pid_t r = waitpid(pid, &status, block ? 0 : WNOHANG);
      if (r == pid) {
        reaped = true;
        drain_deadline = Clock::now() + cmd.wait_delay;
        pidfd.Reset();
        return;
      }
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) {
        // The child is gone without a status (SIGCHLD ignored by the
        // program): stop waiting for it.
        wait_errno = errno;
        reaped = true;
        drain_deadline = Clock::now() + cmd.wait_delay;
        pidfd.Reset();
      }
      return;
    }
  };
  auto read_into = [&](Fd& fd, std::string& sink) {
    for (;;) {
      ssize_t n = ::read(fd.get(), buf.data(), buf.size());
      if (n > 0) {
        sink.append(buf.data(), static_cast<size_t>(n));
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
      fd.Reset();  // end of stream or a read error
      return;
    }
  };

  // Unsent input does not keep the loop going: a child may exit without reading it.
  while (!reaped || out_r.valid() || err_r.valid()) {
    if (reaped && Clock::now() >= drain_deadline) {
      io_expired = out_r.valid() || err_r.valid();
      break;
    }
    std::vector<pollfd> fds;
    auto add = [&](const Fd& fd, short ev) {
      if (fd.valid()) fds.push_back(pollfd{fd.get(), ev, 0});
    };
    add(out_r, POLLIN);
    add(err_r, POLLIN);
    add(in_w, POLLOUT);
    if (!reaped) add(pidfd, POLLIN);
    if (!killed) add(cancel_r, POLLIN);

    int timeout = -1;
    if (reaped) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(drain_deadline - Clock::now()).count();
      // The cast drops fractions: 1.6 ms left becomes 1, and the added 1 makes poll sleep past the
      // deadline instead of spinning with a zero timeout just before it.
      timeout = static_cast<int>(std::max<long long>(left, 0) + 1);
    } else if (!pidfd.valid()) {
      timeout = 20;  // no pidfd: look at the child now and then
    }
    int n = ::poll(fds.data(), fds.size(), timeout);
    if (n < 0 && errno != EINTR) break;

    for (const pollfd& p : fds) {
      if (p.revents == 0) continue;
      // Entries are matched by number. A closed Fd holds -1, which is not in the list.
      if (p.fd == out_r.get()) {
        read_into(out_r, res.stdout_data);
      } else if (p.fd == err_r.get()) {
        read_into(err_r, res.stderr_data);
      } else if (p.fd == in_w.get()) {
        if (p.revents & (POLLERR | POLLHUP)) {
          in_w.Reset();
          continue;
        }
        while (written < body.size()) {
          // Writes until the pipe is full, then returns to poll. Waiting here for room could
          // deadlock with a child that is itself blocked on a full output pipe.
          size_t chunk = std::min<size_t>(body.size() - written, 65536);
          ssize_t w = WriteWithoutSigpipe(in_w.get(), body.data() + written, chunk);
          if (w > 0) {
            written += static_cast<size_t>(w);
            continue;
          }
          if (w < 0 && errno == EINTR) continue;
          if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
          // Input the child did not take is not an error of the run; counting it as written closes
          // the pipe below.
          written = body.size();  // EPIPE or another error: the child takes no more input
        }
        if (written >= body.size()) in_w.Reset();
      } else if (p.fd == cancel_r.get()) {
        // Once the child has been waited for, its pid may belong to another process, so no signal
        // is sent then.
        if (!killed && !reaped) {
          ::kill(pid, SIGKILL);
          killed = true;
        }
        // The byte is left unread, so an open read end would wake every later poll.
        cancel_r.Reset();
      }
    }
    if (!reaped && (!pidfd.valid() || std::any_of(fds.begin(), fds.end(), [&](const pollfd& p) {
          return p.fd == pidfd.get() && p.revents != 0;
        }))) {
      try_reap(false);
    }
  }
  on_stop.reset();
  if (!reaped) {
    // Only reached when poll failed unexpectedly.
    try_reap(true);
  }

  if (wait_errno != 0) {
    res.error = Error::New("wait: " + ErrnoText(wait_errno));
    return res;
  }
  if (WIFEXITED(status)) res.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) res.signal = WTERMSIG(status);
  // The order decides which error is reported: a stop hides the "signal: killed" it caused, and a
  // bad exit status outranks output cut off by the deadline.
  if (killed) {
    res.error = Error::New("context canceled");
  } else if (!(WIFEXITED(status) && WEXITSTATUS(status) == 0)) {
    res.error = Error::New(ExitText(status));
  } else if (io_expired) {
    res.error = Error::New("exec: WaitDelay expired before I/O complete");
  }
  return res;
}

}  // namespace drovan::proc
