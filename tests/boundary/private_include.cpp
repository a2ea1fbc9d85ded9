// A product file that reaches into the layer: the build must refuse it.
#include "platform/posix/utf.h"
#include "platform/win32.h"

int PrivateProbe() {
  return static_cast<int>(layer::PathToSystem(u"\\tmp").size());
}
