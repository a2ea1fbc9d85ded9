// Allocation faults for tests, as the layer has call faults: this file's
// replacement of the global operator new counts every allocation of the
// process, and a test can make the Nth from now fail, once or from then on,
// as memory running out makes it fail. Linked only into tests that arm it.
#pragma once

#include <cstdint>

namespace allocation {

// Allocations made so far (since process start; compare before and after).
std::uint64_t Count();

// Bytes that the allocations so far asked for.
std::uint64_t Bytes();

// The nth allocation from now (1 = the next one) fails; with `persistent`,
// every one from that one on.
void ArmFault(std::uint64_t nth, bool persistent = false);

void Disarm();

}  // namespace allocation
