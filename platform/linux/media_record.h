// How records travel through the stand-ins of the media objects. Each object is a FIFO, a byte
// stream: records written one after the other, or by two writers at once, would run together in
// it, and a reader taking what one read finds could get two records, or part of one. So every
// record ends with a NUL byte (the records are text, which holds none), and the reader takes the
// bytes up to that mark, one record per read, whatever else waits behind it in the FIFO.
#pragma once

#include <sys/types.h>

#include <cstddef>

namespace plat {

constexpr char kMediaRecordEnd = '\0';

// Reads the next record from a media object's FIFO, as plat::Read delivers it (platform/files.h).
ssize_t ReadMediaRecord(int fd, void* buf, size_t size);

}  // namespace plat
