#include "platform/posix/testing/faults.h"

#include <utility>

#include "platform/posix/enter.h"
#include "platform/posix/handles.h"

namespace layer {

using detail::Fault;

const char* CallName(Call call) {
  static const char* const names[] = {
#define LAYER_CALL_TEXT(name, function) #function,
      LAYER_CALLS(LAYER_CALL_TEXT)
#undef LAYER_CALL_TEXT
  };
  return names[static_cast<unsigned>(call)];
}

std::uint64_t Calls(Call call) {
  return detail::callCounts[static_cast<unsigned>(call)];
}

CallCounts AllCalls() {
  CallCounts counts{};
  for (unsigned c = 0; c < detail::kCalls; ++c) counts[c] = detail::callCounts[c];
  return counts;
}

// `nth` counts from now, while the stored number is absolute: after 5 calls, `nth` 1 stores 6.
// Arming the same call again replaces its earlier fault.
void ArmFault(Call call, std::uint64_t nth, DWORD error, bool persistent) {
  detail::faults[static_cast<unsigned>(call)] = Fault{Calls(call) + nth, error, true, persistent};
  detail::Recount();
}

void ArmCascade(Call call, std::uint64_t nth, DWORD error) {
  Fault fault{Calls(call) + nth, error, true, false};
  fault.cascade = true;
  detail::faults[static_cast<unsigned>(call)] = fault;
  detail::Recount();
}

void ArmShortWrite(std::uint64_t nth, DWORD bytes, bool persistent) {
  // The field that holds the error code in other faults carries the byte count here.
  detail::shortWrite = Fault{Calls(Call::WriteFile) + nth, bytes, true, persistent};
  detail::Recount();
}

void ArmRead(std::string bytes) {
  detail::readBytes = std::move(bytes);
  // Plus 1 makes it the next ReadFile, whatever number were made before.
  detail::armedRead = Fault{Calls(Call::ReadFile) + 1, 0, true, false};
  detail::Recount();
}

void RecordCalls() {
  detail::logging = true;
  detail::logLength = 0;
  detail::Recount();
}

std::vector<Call> RecordedCalls() {
  return {detail::callLog, detail::callLog + detail::logLength};
}

void Disarm() {
  DisarmSystemCalls();
  detail::cascadeError = 0;
  detail::logging = false;
  detail::logLength = 0;
  for (Fault& fault : detail::faults) fault = Fault{};
  detail::shortWrite = Fault{};
  detail::armedRead = Fault{};
  detail::Recount();
}

std::size_t OpenHandles() {
  return CountHandles();
}

std::size_t HandleSlots() {
  return CountSlots();
}

}  // namespace layer
