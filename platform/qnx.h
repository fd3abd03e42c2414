// Stand-ins for the QNX services the system calls. Paths are module paths (see module_root.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Waits until the path exists, polling every pollMs milliseconds for at most maxMs. 0 when it
// exists, -1 when the time ran out.
int waitfor(const char* path, int maxMs, int pollMs);

// Sleeps for `ms` milliseconds.
unsigned int delay(unsigned int ms);

// Scheduling priority of the thread `tid` (0: the calling thread), as QNX reports it (10 for an
// ordinary thread).
int getprio(int tid);

// Block I/O on an open descriptor: reads or writes `count` blocks of `blockSize` bytes from block
// number `block`. Returns the number of whole blocks transferred, -1 on an error.
int readblock(int fd, size_t blockSize, unsigned block, int count, void* buf);
int writeblock(int fd, size_t blockSize, unsigned block, int count, const void* buf);

// The device-control request for the drive geometry and its reply record (96 bytes of 32-bit
// words). Words 1 to 3 are cylinders, heads and sectors per track, word 4 the sector size.
enum : uint32_t { DCMD_CAM_DEVINFO_GEOMETRY = 0x40600C00u };
struct QnxDriveGeometry {
    uint32_t word[24];
};
// Answers the geometry request for an open descriptor: a file-backed device reports 512-byte
// sectors and a geometry whose product is the file's size in sectors (1 × 1 × sectors). 0 on
// success, -1 (errno set) otherwise.
int qnx_devctl(int fd, uint32_t request, void* data, size_t size);

// Size in bytes of a file, partition image or block device (BLKGETSIZE64 for a device, whose
// stat size is 0). 0 when it cannot be determined.
uint64_t qnx_device_size(const char* modulePath);

// Opens a module path with open(2) flags and mode; the host file lies under the module root.
int qnx_open(const char* modulePath, int flags, int mode = 0);

// The PPS mount object and the media detector's eject object are FIFOs under the module root
// that another process writes records into. qnx_open opens them without waiting for a writer;
// each read then blocks until the next record arrives (write each record with a single write).
// The module paths are "/pps/qnx/mount/.all?delta,wait" and "/dev/mcd/EJECTED".
extern const char* const QNX_PPS_MOUNT_OBJECT;
extern const char* const QNX_MCD_EJECT_OBJECT;
// Creates the two objects (and their folders) under the module root when missing.
int qnx_create_media_objects();
