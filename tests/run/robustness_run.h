// Runs the real program in a case folder and measures the processor time it
// used, so that a run which crawls is told from one slowed by a busy machine.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <stdexcept>
#include <string>

extern char** environ;

namespace talvern::test {

struct MeasuredRun {
  int status = 0;      // exit status; 128 + signal when killed (124: wall limit)
  double cpu_s = 0.0;  // user and system time of the program
  std::string out;     // standard output and standard error
};

// Runs TALVERN_EXE in `dir` through `timeout wall_s`, with a soft limit of
// cpu_s seconds of processor time (SIGXCPU ends it there).
inline MeasuredRun run_measured(const std::filesystem::path& dir, int cpu_s, int wall_s) {
  const std::string script = "ulimit -St " + std::to_string(cpu_s) + " && exec timeout " +
                             std::to_string(wall_s) + " '" TALVERN_EXE "'";
  const char* argv[] = {"sh", "-c", script.c_str(), nullptr};
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  // Spawned, not forked: a copy of this large test process would be slow.
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addchdir_np(&fa, dir.c_str());
  posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
  posix_spawn_file_actions_adddup2(&fa, fds[1], 2);
  pid_t pid = 0;
  const int err = posix_spawn(&pid, "/bin/sh", &fa, nullptr, const_cast<char* const*>(argv), environ);
  posix_spawn_file_actions_destroy(&fa);
  ::close(fds[1]);
  if (err != 0) {
    ::close(fds[0]);
    throw std::runtime_error("cannot start " TALVERN_EXE);
  }
  MeasuredRun r;
  char buf[4096];
  for (;;) {
    const ssize_t got = ::read(fds[0], buf, sizeof buf);
    if (got > 0) {
      r.out.append(buf, static_cast<std::size_t>(got));
    } else if (got == 0 || errno != EINTR) {
      break;
    }
  }
  ::close(fds[0]);
  int st = 0;
  rusage ru{};
  while (::wait4(pid, &st, 0, &ru) < 0 && errno == EINTR) {
  }
  // The shell became `timeout`, whose usage includes the program it waited for.
  r.cpu_s = static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
            1e-6 * static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  return r;
}

}  // namespace talvern::test
