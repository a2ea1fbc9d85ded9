// What the snapshot asks of memory: about the records it holds, whatever
// the folder's size. The records are 592 bytes each; a folder of a hundred
// entries must not cost megabytes.
#include <gtest/gtest.h>

#include "app/snapshot.h"
#include "tests/support/allocation_faults.h"

TEST(SnapshotMemory, FollowsTheRecordsItHolds) {
  for (const std::size_t records :
       {std::size_t{1}, std::size_t{100}, std::size_t{10000}, std::size_t{100000}}) {
    const std::uint64_t before = allocation::Bytes();
    {
      Snapshot snapshot;
      const WIN32_FIND_DATAW record{};
      for (std::size_t i = 0; i < records; ++i) snapshot.Add(record);
      // At most a quarter more than the records, and the first chunk.
      const std::uint64_t bound = (records + records / 4 + 64) * sizeof(WIN32_FIND_DATAW) + 16384;
      EXPECT_LE(allocation::Bytes() - before, bound) << records;
    }
  }
}
