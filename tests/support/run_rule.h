// The one rule for what a run may leave in its folder, by all that a user
// can see: the bytes under the listing's name, the box and its code, who
// may read whatever holds the listing, and every file the run left. Every
// sweep (the layer calls', the system calls', the cuts' and kills', from
// inside and from outside) judges each state by it.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace run_rule {

// The listing as a run found it: its bytes and who may read it (its mode
// and its access ACL, empty for none), or none.
struct Listing {
  bool present = false;
  std::string bytes;
  mode_t mode = 0;
  std::string acl;
};

// The listing at `path` as it is now.
Listing Capture(const std::filesystem::path& path);

// A call that a sweep failed, with the clean run's calls around it: their
// names in order, as the layer's table names them ("open", "fstat",
// "lstat", "stat", "fsync", "flock", "close", "closedir", "realpath", ...),
// the failed ones' places among them (the injected one first, then the
// later calls of its name where it failed from then on) and the errno they
// failed with.
struct FailedCall {
  std::vector<std::string> calls;
  std::vector<std::size_t> failed;
  int error = 0;
  bool onwards = false;  // every later call (of any name) failed as well
};

// Whether a run may end in silence, its result unchanged, after `call`:
// whether every failed call is one that the run recovers from (the table
// in run_rule.cpp, beside the rule). Every other failure that a run meets
// ends with a box.
bool MayBeAbsorbed(const FailedCall& call);

// How a run ended.
struct Ending {
  // Stopped (killed, or its disk cut) or ended, with `box` ("" for none).
  bool ended = true;
  std::string box;
  // The codes that the box may show (its first line's), from the cause: an
  // injected error's, or one the case names. Empty: any but 0.
  std::set<std::uint32_t> codes;
  // A stopped run: a new file under its own name may be there (Windows
  // leaves one that is not marked for deletion at that instant).
  bool newFileMayStay = false;
  // Where a new file has its name from its making (a file system without
  // unnamed files), one that a stopped run left may hold part of the new
  // listing.
  bool partialMayStay = false;
  // An ended run whose clean-up met the failure too: the box may name a
  // new file that its failed close took with it after all.
  bool namedMayBeGone = false;
  // An ended run in which a call failed: silence after it (no box) is a
  // claim that the run recovered, which only MayBeAbsorbed grants.
  const FailedCall* failed = nullptr;
};

// The box after which the listing is the new one in place, its flush
// unconfirmed by the disk.
bool IsUnconfirmed(const std::string& box);

// The rule: in `folder` (but for `callersOwn`, the folder's own entries,
// which the caller judges and the rule passes over), under
// "<folderName>.txt", the listed folder's name, the earlier listing byte
// for byte or the complete new one (`fresh`), as the ending says; whatever
// holds it, and any new file that holds the new listing, readable by
// nobody the earlier one shut out, and a new file left where no listing
// was by nobody but its owner; every other file a new file of the run
// ("<name>.~N", holding nothing or the new listing), named by an ended
// run's box; a box of the tool's own, with a code the cause gives, never 0;
// and no silence after a failed call that no run absorbs.
void Judge(const std::filesystem::path& folder, const std::string& folderName, const Listing& earlier,
           const std::string& fresh, const Ending& ending, const std::set<std::string>& callersOwn,
           const std::string& what);

// The listing of `folder` as it is now, as the tool named `exe` writes it
// there: its entries in the order readdir gives them, but for ".", "..",
// the tool and plain folders (a hidden folder is listed), each LF, a
// name's own included, written as CR LF.
std::string ListingOf(const std::filesystem::path& folder, const std::string& exe);

// The new file's calls to SetFileInformationByHandle in a run: its mark at
// the opening, then, to put it in place, the mark cleared, the rename and,
// where that failed, the mark again.
constexpr std::uint64_t kMarkCall = 1, kUnmarkCall = 2, kRenameCall = 3, kMarkAgainCall = 4;

// The Win32 codes that errno `e`, injected into a system call, may show:
// the layer's mapping, a missing name's two, a lock's hold.
std::set<std::uint32_t> CodesOfErrno(int e);

}  // namespace run_rule
