/*
 * Replays a run's changes in memory and works out what a power cut could leave. Apply sorts each
 * change into what is durable and what is still pending, for file contents by inode and for names
 * apart from them. An fsync moves pending work to the durable side. States then rebuilds folders
 * from the durable side plus part of the pending changes, without altering the model, so it can be
 * asked between any two changes.
 */
#include "tests/support/disk_model.h"

namespace disk {

namespace {

// Works on its own copy of the content. A write past the end fills the gap with zero bytes first:
// "z" at offset 5 over "old" gives "old", two zeros and "z".
std::string Written(std::string content, long offset, const std::string& bytes) {
  const auto at = static_cast<std::size_t>(offset);
  if (content.size() < at + bytes.size()) content.resize(at + bytes.size(), '\0');
  content.replace(at, bytes.size(), bytes);
  return content;
}

}  // namespace

Model::Model(const std::map<std::string, std::pair<unsigned long, std::string>>& start) {
  for (const auto& [name, file] : start) {
    names[name] = file.first;
    inodes[file.first].durable = file.second;
  }
  durableNames = names;
}

void Model::Apply(const Change& change) {
  switch (change.op) {
    // Starts the inode empty even if its number was used before, so no content of an earlier file
    // shows through.
    case Change::Op::Make: inodes[change.ino] = Inode{}; break;
    case Change::Op::Write: inodes[change.ino].pending.push_back(change); break;
    case Change::Op::SyncFile: {
      Inode& inode = inodes[change.ino];
      for (const Change& write : inode.pending)
        inode.durable = Written(inode.durable, write.offset, write.bytes);
      inode.pending.clear();
      break;
    }
    // Makes names durable but no contents: a file linked and covered only by this may still come
    // back empty.
    case Change::Op::SyncFolder:
      durableNames = names;
      pendingNames.clear();
      break;
    case Change::Op::Link:
    case Change::Op::Rename:
    case Change::Op::Unlink:
      ChangeNames(names, change);
      pendingNames.push_back(change);
      break;
  }
}

std::set<Folder> Model::States() const {
  std::set<Folder> states;
  for (std::size_t kept = 0; kept <= pendingNames.size(); ++kept) {
    Names now = durableNames;
    for (std::size_t i = 0; i < kept; ++i) ChangeNames(now, pendingNames[i]);
    // Starts from one empty folder, not from none: each name multiplies the list by its possible
    // contents, and a folder without names must still count as one state.
    std::vector<Folder> partial{Folder{}};
    for (const auto& [name, ino] : now) {
      std::vector<Folder> next;
      for (const std::string& content : Contents(ino))
        for (Folder folder : partial) {
          folder[name] = content;
          next.push_back(folder);
        }
      partial = next;
    }
    states.insert(partial.begin(), partial.end());
  }
  return states;
}

void Model::ChangeNames(Names& names, const Change& change) {
  switch (change.op) {
    case Change::Op::Link: names[change.name] = change.ino; break;
    case Change::Op::Unlink: names.erase(change.name); break;
    case Change::Op::Rename: {
      const auto from = names.find(change.name);
      if (from == names.end()) break;  // its making was lost
      const unsigned long ino = from->second;
      names.erase(from);
      names[change.to] = ino;
      break;
    }
    default: break;
  }
}

// None, some or all of the later writes, in order, each one also torn
// half-way.
std::vector<std::string> Model::Contents(unsigned long ino) const {
  // Throws for an inode that neither the start, a Make, a Write nor a SyncFile has introduced.
  const Inode& inode = inodes.at(ino);
  std::vector<std::string> contents{inode.durable};
  std::string content = inode.durable;
  for (const Change& write : inode.pending) {
    // The half is rounded up: "abcd" over "old" tears to "abd", while a one-byte write tears to
    // its whole, a duplicate that the set in States removes.
    contents.push_back(Written(content, write.offset, write.bytes.substr(0, (write.bytes.size() + 1) / 2)));
    content = Written(content, write.offset, write.bytes);
    contents.push_back(content);
  }
  return contents;
}

}  // namespace disk
