// Folder search over opendir/readdir, through the table of system calls.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "platform/posix/enter.h"
#include "platform/posix/errors.h"
#include "platform/posix/handles.h"
#include "platform/posix/syscalls.h"
#include "platform/posix/utf.h"

namespace {

using layer::HandleObject;
using layer::sys;

bool IsDotOrDotDot(const char* name) {
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// Hidden, as this host shows it: a name that begins with '.'.
bool IsHiddenName(const char* name) {
  return name[0] == '.' && !IsDotOrDotDot(name);
}

// "." and ".." carry the attributes of the folders they name, as on Windows:
// in a hidden folder "." is hidden too. Their names come from the folder's
// resolved path (".." names its parent there, as the system resolves it);
// the root has no name. Built in place: reading a folder allocates nothing
// beyond what the system does.
DWORD FolderAttributes(const std::string& folder, const char* dots) {
  char resolved[PATH_MAX];
  if (sys.realpath(folder.c_str(), resolved) == nullptr) return FILE_ATTRIBUTE_DIRECTORY;
  char* slash = std::strrchr(resolved, '/');  // a resolved path is absolute
  if (dots[1] == '.') {
    *slash = '\0';
    slash = std::strrchr(resolved, '/');
    if (slash == nullptr) return FILE_ATTRIBUTE_DIRECTORY;  // the root's parent is the root
  }
  return FILE_ATTRIBUTE_DIRECTORY | (IsHiddenName(slash + 1) ? FILE_ATTRIBUTE_HIDDEN : 0);
}

// The attribute word of one entry. The kind comes from d_type; stat is made
// only where that is unknown, or to find a link's target.
DWORD AttributesOf(DIR* dir, const std::string& folder, const dirent& entry) {
  if (IsDotOrDotDot(entry.d_name)) return FolderAttributes(folder, entry.d_name);
  bool directory = entry.d_type == DT_DIR;
  bool link = entry.d_type == DT_LNK;
  if (entry.d_type == DT_UNKNOWN) {
    struct stat info {};
    if (sys.fstatat(dirfd(dir), entry.d_name, &info, AT_SYMLINK_NOFOLLOW) == 0) {
      directory = S_ISDIR(info.st_mode);
      link = S_ISLNK(info.st_mode);
    }
  }
  if (link) {
    struct stat target {};
    directory = sys.fstatat(dirfd(dir), entry.d_name, &target, 0) == 0 && S_ISDIR(target.st_mode);
  }
  DWORD attributes = directory ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_ARCHIVE;
  if (IsHiddenName(entry.d_name)) attributes |= FILE_ATTRIBUTE_HIDDEN;
  if (link) attributes |= FILE_ATTRIBUTE_REPARSE_POINT;
  return attributes;
}

// Reads the next entry into `data`; FALSE with the last error set at the end
// (ERROR_NO_MORE_FILES) or on a read error.
BOOL NextEntry(DIR* dir, const std::string& folder, WIN32_FIND_DATAW* data) {
  errno = 0;
  const dirent* entry = sys.readdir(dir);
  if (entry == nullptr) return layer::Fail(errno == 0 ? ERROR_NO_MORE_FILES : layer::ErrorFromErrno(errno));
  std::memset(data, 0, sizeof *data);
  data->dwFileAttributes = AttributesOf(dir, folder, *entry);
  // Linux names have at most 255 bytes, so at most 255 units, and the
  // record's zeroed tail ends them; a longer name from another system is
  // refused rather than cut.
  const std::string_view name(entry->d_name);
  if (name.size() >= MAX_PATH) return layer::Fail(ERROR_FILENAME_EXCED_RANGE);
  layer::DecodeUtf8(name, data->cFileName);
  return TRUE;
}

}  // namespace

HANDLE FindFirstFileW(LPCWSTR lpFileName, WIN32_FIND_DATAW* lpFindFileData) {
  if (layer::Enter(layer::Call::FindFirstFile)) return INVALID_HANDLE_VALUE;
  return layer::NoThrow(INVALID_HANDLE_VALUE, [&] {
    const std::u16string_view pattern(lpFileName);
    constexpr std::u16string_view kAll = u"\\*";
    if (pattern.size() < kAll.size() || pattern.substr(pattern.size() - kAll.size()) != kAll)
      return layer::FailHandle(ERROR_INVALID_PARAMETER);
    const std::u16string_view folder = pattern.substr(0, pattern.size() - kAll.size());
    // "\*" alone is the root of the current drive on Windows: here, "/".
    std::string path = folder.empty() ? std::string("/") : layer::PathToSystem(folder);
    // Nothing below allocates but the handle table, which says so itself:
    // the open folder cannot be left behind.
    DIR* dir = sys.opendir(path.c_str());
    if (dir == nullptr) {
      const int e = errno;
      // A missing folder is a path not found (ENOTDIR maps to it anyway).
      return layer::FailHandle(e == ENOENT ? ERROR_PATH_NOT_FOUND : layer::ErrorFromErrno(e));
    }
    if (!NextEntry(dir, path, lpFindFileData)) {
      const DWORD error = GetLastError();
      sys.closedir(dir);
      return layer::FailHandle(error == ERROR_NO_MORE_FILES ? ERROR_FILE_NOT_FOUND : error);
    }
    HandleObject object;
    object.kind = HandleObject::Kind::Search;
    object.dir = dir;
    object.path = std::move(path);
    const HANDLE handle = layer::AddHandle(std::move(object));
    if (handle == nullptr) {
      sys.closedir(dir);
      return layer::FailHandle(ERROR_NOT_ENOUGH_MEMORY);
    }
    return handle;
  });
}

BOOL FindNextFileW(HANDLE hFindFile, WIN32_FIND_DATAW* lpFindFileData) {
  if (layer::Enter(layer::Call::FindNextFile)) return FALSE;
  HandleObject* search = layer::FindHandle(hFindFile, HandleObject::Kind::Search);
  if (search == nullptr) return layer::Fail(ERROR_INVALID_HANDLE);
  return NextEntry(search->dir, search->path, lpFindFileData);
}

// Releases even when it fails (EndRelease).
BOOL FindClose(HANDLE hFindFile) {
  const bool fault = layer::Enter(layer::Call::FindClose);
  const DWORD faultError = GetLastError();
  HandleObject* search = layer::FindHandle(hFindFile, HandleObject::Kind::Search);
  if (search == nullptr) return layer::Fail(fault ? faultError : ERROR_INVALID_HANDLE);
  DIR* dir = search->dir;
  layer::RemoveHandle(hFindFile);
  return layer::EndRelease(fault, faultError, sys.closedir(dir) == 0);
}
