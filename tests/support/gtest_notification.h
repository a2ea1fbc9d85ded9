// GoogleTest's Notification for the win32 thread model, whose C++ library
// has no std::mutex: a manual-reset event of the system's. GoogleTest uses
// it only to start its own helper threads; forced into every file that
// includes GoogleTest in the cross builds (GTEST_HAS_NOTIFICATION_).
#pragma once

#include <windows.h>

namespace testing {
namespace internal {

class Notification {
 public:
  Notification() : event_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
  Notification(const Notification&) = delete;
  Notification& operator=(const Notification&) = delete;
  ~Notification() { CloseHandle(event_); }

  void Notify() { SetEvent(event_); }
  void WaitForNotification() { WaitForSingleObject(event_, INFINITE); }

 private:
  HANDLE event_;
};

}  // namespace internal
}  // namespace testing
