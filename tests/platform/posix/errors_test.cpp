// The rows of the layer's errno -> Win32 error table that no behaviour here
// reaches through this table (a read-only mount, a full descriptor table, a
// quota, a refusal that root never meets; a missing name and a held file
// have mappings of their own where the calls meet them). The rest are
// pinned where the calls meet them: a folder opened for writing, an
// existing name, a full disk, a file past its size limit.
#include "platform/posix/errors.h"

#include <gtest/gtest.h>

TEST(Errors, ErrnoMapsToTheWin32Code) {
  const struct {
    int e;
    DWORD error;
  } cases[] = {
      {ENOENT, ERROR_FILE_NOT_FOUND},
      {ENOTDIR, ERROR_PATH_NOT_FOUND},
      {EACCES, ERROR_ACCESS_DENIED},
      {EPERM, ERROR_ACCESS_DENIED},
      {EWOULDBLOCK, ERROR_SHARING_VIOLATION},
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
