// The partition configuration library. On this target its state lives in files of the module:
//   "/var/mmcfg/active"        "A" or "B": the active application partition
//   "/var/mmcfg/image_update"  the image-update flag (0 none, 1 pending, 2 first start after the
//                              switch, 3 post-processing)
//   "/var/mmcfg/toggle"        "1" when the partitions switch at the next start
// A missing state file reads as the factory state (partition A active, flag 0, no switch); a
// file with other content makes the call fail. Every state change replaces its file in one step
// (temporary file, sync, rename), so a crash leaves the old or the new value.
// The application partitions are image files "/dev/hd0t177" (A) and "/dev/hd0t178" (B). The
// boot loader and the image file system are the image files "/dev/mlo.img" and "/dev/ifs.img".
#pragma once

#include <cstdint>

extern "C" {
// Fills the names (module paths) of the active and passive application partitions, each at most
// `size` bytes with the terminator. 0 on success; -1 (nothing cut) when a name does not fit.
int mmc_get_active_part(char* active, char* passive, int size);
// The image-update flag, or -1 when it cannot be read.
int mmc_get_image_update(void);
// Sets the image-update flag (0 to 3; other values are refused with -1); 0 on success.
int mmc_set_image_update(int value);
// Switches the application partitions at the next start; 0 on success. Marking the switch
// again before that start changes nothing: the start switches once.
int mmc_toggle_apps_ifs(void);
// CRC-32 checksums of the boot loader ("/dev/mlo.img") and the image file system
// ("/dev/ifs.img") over every byte of the file: reflected polynomial 0xEDB88320, initial value
// 0xFFFFFFFF, no final XOR. 0 means failure (file missing or unreadable).
uint32_t mmc_get_mlo_checksum(void);
uint32_t mmc_get_ifs_checksum(void);
}
