// File and directory calls on module paths ("/fs/...", "/tmp/...", "/dev/hd0", the media
// objects). The system's logic keeps the module's own paths; this is where they reach the file
// system. Each call reads like the POSIX call of the same purpose: -1 with errno set on failure
// unless it returns a holder, which is empty on failure. A null path fails with EINVAL.
//
// Every descriptor is opened close-on-exec, so the programs the command runner starts do not
// inherit the flash device or the media objects.
#pragma once

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/types.h>

#include <cstdint>
#include <string>

#include "platform/holders.h"

namespace plat {

// open(2). A media object (the PPS mount object or the eject object) opened for reading does not
// wait for a writer, and each Read blocks until the next record arrives. No other open waits for
// a peer: a FIFO anywhere else (in the place of a record, a list or a package) is refused with
// ENXIO instead of holding the caller until some process writes into it.
Fd Open(const char* modulePath, int flags, mode_t mode = 0);
// fopen(3), with the same refusal of a FIFO.
FilePtr FOpen(const char* modulePath, const char* mode);
// Opens a stored file (a record, a state or settings file) for reading. Only a regular file is
// opened: a folder fails with EISDIR, a FIFO, device or socket with ENXIO, and none of them is
// waited for.
Fd OpenStored(const char* modulePath);
// The whole of a stored file (opened as OpenStored does) into `text`. false when it cannot be
// opened or read, or holds more than maxBytes.
bool ReadStoredFile(const char* modulePath, std::string& text, size_t maxBytes = SIZE_MAX);

// read(2). From a media object it delivers one whole record per call, as the module's objects
// deliver one change per read: the record's bytes without its end mark, blocking until a record
// is complete. A record longer than `size` is never cut: the call takes it out of the object and
// fails with EMSGSIZE, and the next call delivers the record after it. One reader per object.
ssize_t Read(int fd, void* buf, size_t size);
// opendir(3).
DirPtr OpenDir(const char* modulePath);

int Stat(const char* modulePath, struct stat* st);
int Lstat(const char* modulePath, struct stat* st);
int StatVfs(const char* modulePath, struct statvfs* st);
int Access(const char* modulePath, int mode);
int MkDir(const char* modulePath, mode_t mode);
int RmDir(const char* modulePath);
int Unlink(const char* modulePath);
// remove(3): a file or an empty directory.
int Remove(const char* modulePath);
int Rename(const char* from, const char* to);
int Chmod(const char* modulePath, mode_t mode);

// mkstemp(3): the template (a module path ending in "XXXXXX") becomes the module path of the new
// file, opened read-write with mode 0600.
Fd MakeTempFile(std::string& moduleTemplate);

// Size in bytes of a file, a partition image or a block device (whose stat size is 0); 0 when it
// cannot be determined (a directory has no size here).
uint64_t DeviceSize(const char* modulePath);

// The same calls for a path held as text.
inline Fd Open(const std::string& p, int flags, mode_t mode = 0) { return Open(p.c_str(), flags, mode); }
inline FilePtr FOpen(const std::string& p, const char* mode) { return FOpen(p.c_str(), mode); }
inline Fd OpenStored(const std::string& p) { return OpenStored(p.c_str()); }
inline DirPtr OpenDir(const std::string& p) { return OpenDir(p.c_str()); }
inline int Stat(const std::string& p, struct stat* st) { return Stat(p.c_str(), st); }
inline int Lstat(const std::string& p, struct stat* st) { return Lstat(p.c_str(), st); }
inline int StatVfs(const std::string& p, struct statvfs* st) { return StatVfs(p.c_str(), st); }
inline int Access(const std::string& p, int mode) { return Access(p.c_str(), mode); }
inline int MkDir(const std::string& p, mode_t mode) { return MkDir(p.c_str(), mode); }
inline int RmDir(const std::string& p) { return RmDir(p.c_str()); }
inline int Unlink(const std::string& p) { return Unlink(p.c_str()); }
inline int Remove(const std::string& p) { return Remove(p.c_str()); }
inline int Rename(const std::string& from, const std::string& to) { return Rename(from.c_str(), to.c_str()); }
inline int Chmod(const std::string& p, mode_t mode) { return Chmod(p.c_str(), mode); }
inline uint64_t DeviceSize(const std::string& p) { return DeviceSize(p.c_str()); }

// True when an entry of any kind exists at the path.
inline bool Exists(const char* modulePath) { return modulePath != nullptr && Access(modulePath, F_OK) == 0; }
inline bool Exists(const std::string& p) { return Exists(p.c_str()); }

}  // namespace plat
