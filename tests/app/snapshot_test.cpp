#include "app/snapshot.h"

#include <gtest/gtest.h>

#include <vector>

// The store gives back every record in order, also where chunks end and the
// next begins (64, then 128 and so on up to 4096 records a chunk).
TEST(Snapshot, EveryRecordInOrderAcrossChunkBoundaries) {
  constexpr std::size_t kSizes[] = {0, 1, 63, 64, 65, 192, 193, 8128, 8129, 12224, 12225};
  for (const std::size_t size : kSizes) {
    Snapshot snapshot;
    WIN32_FIND_DATAW record{};
    for (std::size_t i = 0; i < size; ++i) {
      record.dwFileAttributes = static_cast<DWORD>(i);
      record.cFileName[0] = static_cast<WCHAR>(u'a' + i % 26);
      snapshot.Add(record);
    }
    std::vector<DWORD> seen;
    bool namesKept = true;
    snapshot.ForEach([&](const WIN32_FIND_DATAW& r) {
      namesKept = namesKept && r.cFileName[0] == static_cast<WCHAR>(u'a' + seen.size() % 26);
      seen.push_back(r.dwFileAttributes);
    });
    ASSERT_EQ(seen.size(), size);
    for (std::size_t i = 0; i < size; ++i) ASSERT_EQ(seen[i], i) << "size " << size;
    EXPECT_TRUE(namesKept) << "size " << size;
  }
}
