// The disk of one folder under the strict model that crash-consistency
// checkers assume, fed with a run's changes (disk_trace.h): a file keeps
// what an fsync of it covered and, of its later writes, none, some or all,
// in order (the last one torn half-way, too); a change of names (a link,
// rename or unlink) that no later fsync of the folder covered may
// be lost, together with every later change of names: each prefix of them
// is a state. States() gives every folder that a power cut now may leave.
#pragma once

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/disk_trace.h"

namespace disk {

using Folder = std::map<std::string, std::string>;  // name -> content

class Model {
 public:
  // The folder as it lay on the disk before the run, everything durable:
  // name -> (inode, content).
  explicit Model(const std::map<std::string, std::pair<unsigned long, std::string>>& start);

  void Apply(const Change& change);

  // Every folder that a cut now may leave.
  std::set<Folder> States() const;

 private:
  struct Inode {
    std::string durable;
    std::vector<Change> pending;  // writes no fsync covered yet
  };
  using Names = std::map<std::string, unsigned long>;

  // Applies a change of names (link, rename, unlink) to `names`.
  static void ChangeNames(Names& names, const Change& change);
  // What the file may hold.
  std::vector<std::string> Contents(unsigned long ino) const;

  Names names, durableNames;
  std::vector<Change> pendingNames;
  std::map<unsigned long, Inode> inodes;
};

}  // namespace disk
