// The USB medium watchers: the start and stop hooks of the framework child threads
// "USBInsertThread" and "USBRemoveThread" of the update manager.
//
// "USBInsertThread" reads the PPS mount object; a newly mounted USB medium with a package list at
// its root ("install.lst", "autoinstall.lst", or on an unprovisioned module "<VIN>.lst") is
// reported to "TiroMgrThread" as ETIRO_Manager_MediumConnected, and from then on no mount record
// is read until "USBRemoveThread" has seen an eject in the media detector's eject object and
// reported ETIRO_Manager_MediumDisconnected with the stored mount path.
#pragma once

#include <atomic>

#include "platform/fwk_types.h"

// 1 from the moment a package list was found on a USB medium until its eject was reported; while
// 1 the insert watcher reads no mount records. Set by the insert watcher, cleared by the eject
// watcher.
extern std::atomic<int> g_usbListInUse;

// Start hook of "USBInsertThread": loops for ever. Returns -2 when the PPS mount folder does not
// appear within 5 s, 0 when the mount object cannot be opened.
eFwkStatus InsertUsbThreadOnStart(HFWKAPP hApp);
// Start hook of "USBRemoveThread": loops for ever. Returns 0 when the eject object cannot be
// opened.
eFwkStatus RemoveUsbThreadOnStart(HFWKAPP hApp);
// Stop hooks: nothing to do, 0.
eFwkStatus InsertUsbThreadOnStop(HFWKAPP hApp);
eFwkStatus RemoveUsbThreadOnStop(HFWKAPP hApp);
