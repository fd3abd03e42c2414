// Clean-up of the two update caches: what one update medium left behind when another medium
// takes over, what the cloud update keeps when automatic updates are switched off, everything
// at a master reset, and the caches and pending version records after a new image has been
// activated. Every routine runs on its caller's thread, takes no lock and returns 0 / -2 unless
// it returns nothing. Paths are module paths.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/fwk_types.h"

// A consumer update was asked for (set by the triggers and the utility service's start request,
// cleared here when automatic updates are switched off and by the cloud channels). One byte
// written by one thread and read by others.
extern std::atomic<uint8_t> ConsUpdt_triggered;

// The intermediate files of the phone-link cloud update in the download cache: "[0-9]*KORA",
// then "[0-9]*TIRO" and "base64_Decode_[1-9]*". The result of the (last) shell command.
eFwkStatus tiro_tcu_remove_intmd_KORAfiles();
eFwkStatus tiro_tcu_remove_intmd_TIROfiles();

// A cloud or phone-link update gives way to a USB update. With the cloud manifest "CU_BOM.lst"
// in the download cache: the downloaded packages and the manifest are removed and both parts of
// the persisted update record reset (each followed by a 2 s pause); 0 when the manifest went.
// Without it: -2. In both cases the ten cloud message, ECU-list and data-blob files go.
eFwkStatus TIRO_WTCU_to_USB_ClearCache();

// A USB update gives way to a cloud update. Without the cloud manifest the USB packages of the
// install cache go; the provisioning list "<VIN>.lst" goes (only for a VIN that may name a
// file); then "autoinstall.lst", else "install.lst" (one of the two per call). 0 when any of
// the three removed something, -2 otherwise.
eFwkStatus TIRO_USB_to_WTCU_ClearCache();

// Automatic updates switched off: clears ConsUpdt_triggered, removes the phone-link
// intermediate and upload files and the encoded inventories, and moves the HMI's cloud-update
// progress to 100 %.
void tiro_clear_cu_cachedata_while_autoupdateoff();

// Master reset: both medium clean-ups, the certificates and XML files of the download cache,
// the automatic-update clean-up, then both cache directories are removed (start-up creates them
// again). -2 only when both medium clean-ups and the certificate removal all failed.
eFwkStatus TIRO_MasterReset_ClearCache();

// The installed-version store that the post-activation clean-up prunes lies above the common
// services: the process hands its pruning step over at start-up, before the clean-up runs. It
// removes the installed records of every type that has a pending record and returns 0, or
// non-zero on a failure.
using TIRO_VersionRecordPruner = int32_t (*)();
void TIRO_SetVersionRecordPruner(TIRO_VersionRecordPruner pruner);

// Post-activation clean-up, run once at process start before the installed version records are
// read (and before the persisted records exist). Acts on the image-update flag:
//   2: clears the caches, replaces the installed records of the types that are pending by the
//      pending ones, tells the HMI the system is activated and sets the flag to 3; 0, or -2 when
//      the pending records could not be moved (the flag stays 2 and the next start retries).
//   3: tells the HMI once more and sets the flag to 0; 0.
//   anything else: nothing changes; -2.
eFwkStatus TIRO_ClearCache_MV_PNDG_VER();
