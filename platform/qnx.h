// The QNX services the system calls. Paths are module paths.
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
// devctl for the drive-geometry request on an open descriptor: a file-backed device reports
// 512-byte sectors and a geometry whose product is the file's size in sectors (1 x 1 x sectors).
// 0 on success; otherwise an errno value (ENOTTY for another request, EINVAL for a short record).
// info, when given, is set to 0.
int devctl(int fd, int dcmd, void* data, size_t nbytes, int* info);

// The PPS mount object and the media detector's eject object: another process writes one record
// per change into each. plat::Open (platform/files.h) opens them for reading without waiting for
// a writer; each read then blocks until the next record arrives.
extern const char* const QNX_PPS_MOUNT_OBJECT;  // "/pps/qnx/mount/.all?delta,wait"
extern const char* const QNX_MCD_EJECT_OBJECT;  // "/dev/mcd/EJECTED"

// Free memory in bytes, which QNX gives as the size of "/proc". 0 on success; -1 with errno set
// when it cannot be told. On Linux the kernel's free memory (sysinfo); the setting
// TIRO_FREE_MEMORY_BYTES, when it holds a number, stands in for it (a sandbox module's memory).
int qnx_free_memory(uint64_t* bytes);
