// The one rule (run_rule.h) as a program, for the sweep from outside, which
// runs the real tool under strace and judges what it left by the same rule
// as the sweeps inside:
//
//   run_judge FOLDER NAME EARLIER FRESH ENDED BOX ERRNO ENTRIES MAYSTAY
//
// FOLDER holds the listing "NAME.txt"; EARLIER is a copy of the earlier
// listing as the run found it (its bytes, mode and ACL), or "-" for none;
// FRESH holds the new listing complete; ENDED is 1 for a run that ended,
// 0 for one that was killed; BOX holds what its boxes wrote; ERRNO is the
// injected error's number, or 0 (any code but 0); ENTRIES the folder's own
// entries, comma-separated (or "@FILE", a file of them, a line each), which
// the caller judges; MAYSTAY 1 where a new
// file under its own name may stay. Exit 0 where the state keeps the rule,
// 1 (with why, on standard output) where it breaks it. After a failed call
// three more:
//
//   ... CALLS FAILED ONWARDS
//
// CALLS holds the clean run's calls, a name a line, as the layer's table
// names them; FAILED the places among them (from 0, comma-separated) of the
// failed call and of the later ones that failed too; ONWARDS 1 where it
// failed from then on: silence after it must be a failure that runs absorb.
//
//   run_judge --listing FOLDER EXE
//
// writes the listing that the tool named EXE writes of FOLDER as it is now.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>

#include "tests/support/run_rule.h"

namespace {

std::string BytesOf(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--listing") {
    const std::string listing = run_rule::ListingOf(argv[2], argv[3]);
    std::fwrite(listing.data(), 1, listing.size(), stdout);
    return 0;
  }
  if (argc != 10 && argc != 13) {
    std::fprintf(stderr,
                 "usage: run_judge FOLDER NAME EARLIER FRESH ENDED BOX ERRNO ENTRIES MAYSTAY [CALLS FAILED "
                 "ONWARDS]\n");
    return 2;
  }
  ::testing::InitGoogleTest();
  const std::string earlierPath = argv[3];
  const run_rule::Listing earlier = earlierPath == "-" ? run_rule::Listing{} : run_rule::Capture(earlierPath);
  run_rule::Ending ending;
  ending.ended = std::string(argv[5]) == "1";
  ending.box = BytesOf(argv[6]);
  const int injected = std::atoi(argv[7]);
  if (injected != 0) ending.codes = run_rule::CodesOfErrno(injected);
  ending.newFileMayStay = std::string(argv[9]) == "1";
  // "@FILE": the entries a line each, for a folder with more than a
  // command line holds.
  std::set<std::string> entries;
  const bool inFile = argv[8][0] == '@';
  std::stringstream list(inFile ? BytesOf(argv[8] + 1) : std::string(argv[8]));
  for (std::string entry; std::getline(list, entry, inFile ? '\n' : ',');) entries.insert(entry);
  run_rule::FailedCall failed;
  if (argc == 13) {
    std::stringstream calls(BytesOf(argv[10]));
    for (std::string call; std::getline(calls, call);) failed.calls.push_back(call);
    std::stringstream places(argv[11]);
    for (std::string place; std::getline(places, place, ',');)
      failed.failed.push_back(static_cast<std::size_t>(std::stoul(place)));
    failed.error = injected;
    failed.onwards = std::string(argv[12]) == "1";
    ending.failed = &failed;
  }
  run_rule::Judge(argv[1], argv[2], earlier, BytesOf(argv[4]), ending, entries, "");
  return ::testing::UnitTest::GetInstance()->Passed() ? 0 : 1;
}
