// The complete copy of a folder search: every find record, whole, in the
// order of delivery.
//
// Records go into chunks that never move: growing the store copies nothing
// it already holds, and a folder of a million entries is not held twice
// while an array doubles. Chunks double in size up to a cap, so a small
// folder costs little and a large one few allocations.
#pragma once

#include <algorithm>
#include <cstddef>
#include <memory>
#include <vector>

#include "platform/win32.h"

class Snapshot {
 public:
  void Add(const WIN32_FIND_DATAW& record) {
    if (vecChunks.empty() || lastUsed == vecChunks.back().capacity) AddChunk();
    vecChunks.back().records[lastUsed++] = record;
  }

  // Gives back every record's storage: the store is empty again.
  void Release() noexcept {
    std::vector<Chunk>().swap(vecChunks);
    lastUsed = 0;
  }

  // Calls f(record) for every record in order.
  template <class F>
  void ForEach(F f) const {
    for (std::size_t c = 0; c < vecChunks.size(); ++c) {
      const Chunk& chunk = vecChunks[c];
      const std::size_t used = c + 1 == vecChunks.size() ? lastUsed : chunk.capacity;
      for (std::size_t i = 0; i < used; ++i) f(chunk.records[i]);
    }
  }

 private:
  static constexpr std::size_t kFirstChunk = 64;
  static constexpr std::size_t kLargestChunk = 4096;  // 2.4 MB of records

  struct Chunk {
    std::unique_ptr<WIN32_FIND_DATAW[]> records;
    std::size_t capacity;
  };

  void AddChunk() {
    const std::size_t capacity =
        vecChunks.empty() ? kFirstChunk : std::min(2 * vecChunks.back().capacity, kLargestChunk);
    // Left uninitialised: each record is written whole before it is read.
    vecChunks.push_back(Chunk{std::unique_ptr<WIN32_FIND_DATAW[]>(new WIN32_FIND_DATAW[capacity]), capacity});
    lastUsed = 0;
  }

  std::vector<Chunk> vecChunks;
  std::size_t lastUsed = 0;  // records in the last chunk
};
