// Runs part of a test in a fork child of the test process, which the fork
// catches with the runtime's threads at work.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <optional>
#include <string>

namespace solvane::testing {

// Why this build cannot fork a process whose threads run, if it cannot.
inline std::optional<std::string> fork_unsupported() {
#if defined(__SANITIZE_ADDRESS__)
  // This AddressSanitizer's allocator may be locked by a parent thread at
  // the fork, and the child then hangs in its first allocation.
  return "fork with running threads is not safe under AddressSanitizer";
#elif defined(__SANITIZE_THREAD__)
  return "ThreadSanitizer does not support threads started after a multi-threaded fork";
#else
  return std::nullopt;
#endif
}

// Forks; the child runs `child` and exits with what it returns, never
// coming back into the test. Gives that exit code, or -1 when the child did
// not exit normally.
template <class Child>
int exit_code_in_fork_child(Child child) {
  const pid_t pid = fork();
  if (pid == 0) _exit(child());
  if (pid < 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

}  // namespace solvane::testing
