// What the tools and tests need to make and drive a sandbox module on a workstation: the module
// root with its path mapping, host folders, the partition state of the boot loader and the media
// objects. Nothing of the system itself includes this header.
#pragma once

#include <cstdint>
#include <string>

#include "platform/linux/module_root.h"

namespace plat {

// Makes a host folder and its parents (parents 0755, the folder itself `mode`). True when the
// folder exists afterwards.
bool MakeHostDirs(const std::string& hostPath, unsigned mode = 0755);

// What the boot loader does at the next start: a pending toggle makes the other partition
// active and is cleared, and an image-update flag of 1 becomes 2. 0 on success, -1 when the
// state cannot be read or written.
int SimulateNextStart();

// Creates the partition state (factory values) and two sparse partition images of `imageBytes`
// bytes when missing, and small boot loader and image file system files for the checksums.
// What already exists is kept. 0 on success, -1 otherwise.
int PreparePartitions(uint64_t imageBytes);

// Creates the PPS mount object and the eject object (FIFOs, with their folders) when missing.
// 0 on success, -1 otherwise. Write each record into an object with a single write.
int CreateMediaObjects();

}  // namespace plat
