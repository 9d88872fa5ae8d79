// directory_platform.h - reading directories as the DOS directory search sees them.
//
// The Directory built-in walks directories entry by entry; here each entry of a host
// directory gets what a DOS directory entry holds: its name as on disk, the attribute
// byte, its size and its modification time. Entries come in byte order of their names,
// since the order the system reads them in is arbitrary.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

enum FileAttribute {
  FILE_ATTR_RDONLY = 0x01,
  FILE_ATTR_HIDDEN = 0x02,
  FILE_ATTR_SYSTEM = 0x04,
  FILE_ATTR_SUBDIR = 0x10,
  FILE_ATTR_ARCHIVE = 0x20,
};

struct DirectoryEntry {
  std::string Name;
  int Attributes;
  int64_t Size;          // bytes; 0 for a directory
  int64_t ModifiedTime;  // seconds since 1970
  bool RealDirectory;    // a directory itself, not a symbolic link to one
};

// The entries of the directory at path (a DOS or host path, resolved as files are),
// without "." and "..", sorted by name. False when it cannot be read, or when going
// (asked with data every 1024 entries, so a huge directory can be given up) answers
// false.
bool DirectoryPlatformRead(const char* path, std::vector<DirectoryEntry>* entries, bool (*going)(void*) = nullptr,
                           void* data = nullptr);
