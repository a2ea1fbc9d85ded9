// The rows of the layer's errno -> Win32 error table that no behaviour here
// can provoke (a read-only mount, a full descriptor table, a quota); the
// others are pinned where the calls meet them: a missing file or folder, a
// refused or existing name, a full disk, a held file.
#include "platform/posix/errors.h"

#include <gtest/gtest.h>

TEST(Errors, ErrnoMapsToTheWin32Code) {
  const struct {
    int e;
    DWORD error;
  } cases[] = {
      {EPERM, ERROR_ACCESS_DENIED},
      {EMFILE, ERROR_TOO_MANY_OPEN_FILES},
      {ENFILE, ERROR_TOO_MANY_OPEN_FILES},
      {EBADF, ERROR_INVALID_HANDLE},
      {EDQUOT, ERROR_DISK_FULL},
      {EROFS, ERROR_WRITE_PROTECT},
      {ENAMETOOLONG, ERROR_FILENAME_EXCED_RANGE},
      {ENOMEM, ERROR_NOT_ENOUGH_MEMORY},
      {EXDEV, ERROR_NOT_SAME_DEVICE},
      {EIO, ERROR_GEN_FAILURE},
  };
  for (const auto& c : cases) EXPECT_EQ(layer::ErrorFromErrno(c.e), c.error) << c.e;
}
