// Runs a check as a user who is not root, where root would pass every
// permission test: in a forked child that takes uid 65534 (nobody) when the
// tests run as root. POSIX hosts only.
#pragma once

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

// Whether `check` held in the child.
inline bool HoldsAsAnotherUser(const std::function<bool()>& check) {
  const pid_t child = fork();
  if (child < 0) return false;
  if (child == 0) {
    // Its groups go too: a check of what the user may not give away must
    // not pass by root's group.
    if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)) _exit(2);
    _exit(check() ? 0 : 1);
  }
  int status = 0;
  if (waitpid(child, &status, 0) != child) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

constexpr uid_t kAnotherUser = 65534;
