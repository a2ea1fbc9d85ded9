// What a product file may include: the public headers of what it links.
#include "app/paths.h"
#include "platform/win32.h"
#include "ravik/textstream.h"

int PublicProbe() {
  return static_cast<int>(sizeof(WIN32_FIND_DATAW));
}
