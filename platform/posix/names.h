// What a name in a folder points at, seen from an open file: the file's
// own, another's, or nothing; and the link that gives a file made without
// a name one, through its descriptor.
#pragma once

#include <sys/stat.h>

#include <string>

namespace layer {

bool SameFile(const struct stat& a, const struct stat& b);

// What `path` names, as seen from the file open on `fd`: that file, another
// (a link there is not it), nothing at all, or Unknown where the system
// would not say (errno then says why).
enum class Naming { Own, Other, Missing, Unknown };
Naming NameAt(const std::string& path, int fd);

// Gives the file open on `fd`, made without a name, the name `path`
// (procfs links it). Linking never replaces: a name that exists, a link
// included, fails it with EEXIST. 0, or -1 with errno.
int LinkByDescriptor(int fd, const std::string& path);

// The folder that holds `path`, opened for reading (a descriptor), or -1
// with errno: for its fsync and its lock.
int OpenFolderOf(const std::string& path);

// The name under which procfs shows the file open on `fd`.
struct ProcName {
  explicit ProcName(int fd);
  char text[32];
};

}  // namespace layer
