// Partition configuration library stand-in. State lives in files under the module root:
//   "/var/mmcfg/active"        "A" or "B": the active application partition
//   "/var/mmcfg/image_update"  the image-update flag (0 none, 1 pending, 2 first start after the
//                              switch, 3 post-processing)
//   "/var/mmcfg/toggle"        "1" when the partitions switch at the next start
// The application partitions are image files "/dev/hd0t177" (A) and "/dev/hd0t178" (B).
#pragma once

#include <cstdint>

extern "C" {
// Fills the names (module paths) of the active and passive application partitions, each at most
// `size` bytes with the terminator. 0 on success.
int mmc_get_active_part(char* active, char* passive, int size);
// The image-update flag, or -1 when it cannot be read.
int mmc_get_image_update(void);
// Sets the image-update flag; 0 on success.
int mmc_set_image_update(int value);
// Switches the application partitions at the next start; 0 on success.
int mmc_toggle_apps_ifs(void);
// CRC-32 checksums of the boot loader and the image file system; 0 means failure.
uint32_t mmc_get_mlo_checksum(void);
uint32_t mmc_get_ifs_checksum(void);
}

namespace plat {
// What the boot loader does at the next start: a pending toggle makes the other partition
// active, and an image-update flag of 1 becomes 2. For the simulator and tests.
int mmc_simulate_next_start();
// Creates the partition state and two partition images of `imageBytes` bytes when missing.
int mmc_prepare_module(uint64_t imageBytes);
}  // namespace plat
