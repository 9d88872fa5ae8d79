// directory_platform.cpp - directory entries with DOS attributes on POSIX.
//
// POSIX has no attribute byte; each bit is derived from what the entry is: a directory
// is a subdirectory, a name beginning with "." is hidden, an entry that is neither a
// regular file nor a directory (device, pipe, socket, dangling link) is a system
// entry, every regular file has its archive bit, and whatever the user may not write
// is read-only. Links are followed for the attributes; RealDirectory tells the
// recursive scan which entries it may descend into without following a link.
#include "platform/directory_platform.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/platform.h"

bool DirectoryPlatformRead(const char* path, std::vector<DirectoryEntry>* entries, bool (*going)(void*), void* data) {
  entries->clear();
  int savedError = errno;  // the attribute checks fail on purpose; a read is no error
  std::string resolved;
  if (!PlatformResolvePath(path && *path ? path : ".", &resolved)) return false;
  DIR* handle = opendir(resolved.c_str());
  if (!handle) return false;
  int fd = dirfd(handle);
  size_t read = 0;
  while (struct dirent* entry = readdir(handle)) {
    if (going && ++read % 1024 == 0 && !going(data)) {
      closedir(handle);
      entries->clear();
      errno = savedError;
      return false;
    }
    const char* name = entry->d_name;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
    DirectoryEntry item;
    item.Name = name;
    item.Attributes = 0;
    item.Size = 0;
    item.ModifiedTime = 0;
    struct stat own, target;
    bool haveOwn = fstatat(fd, name, &own, AT_SYMLINK_NOFOLLOW) == 0;
    bool haveTarget = fstatat(fd, name, &target, 0) == 0;
    if (!haveOwn && !haveTarget) continue;  // gone since it was read
    const struct stat& info = haveTarget ? target : own;
    item.RealDirectory = haveOwn && S_ISDIR(own.st_mode);
    if (haveTarget && S_ISDIR(info.st_mode)) {
      item.Attributes |= FILE_ATTR_SUBDIR;
    } else if (haveTarget && S_ISREG(info.st_mode)) {
      item.Attributes |= FILE_ATTR_ARCHIVE;
      item.Size = info.st_size;
    } else {
      item.Attributes |= FILE_ATTR_SYSTEM;
    }
    if (name[0] == '.') item.Attributes |= FILE_ATTR_HIDDEN;
    if (faccessat(fd, name, W_OK, 0) != 0) item.Attributes |= FILE_ATTR_RDONLY;
    item.ModifiedTime = info.st_mtime;
    entries->push_back(std::move(item));
  }
  closedir(handle);
  std::sort(entries->begin(), entries->end(),
            [](const DirectoryEntry& a, const DirectoryEntry& b) { return a.Name < b.Name; });
  errno = savedError;
  return true;
}
