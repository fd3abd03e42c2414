// Steps that the two cloud installer media (Wi-Fi and phone link) take alike: the cloud manifest
// in the download cache, the clean-up of what a USB update left before a fresh download, the
// package marks of a download and the cache-full note of a failed one. Every call runs on
// "InstallThread".
#pragma once

#include <cstdint>
#include <string>

// The manifest `manifest` in the download cache: when it exists, the installation's list object
// starts from empty sections, `path` names it and, for `takesTransactionName`, a transaction
// session recorded for the Wi-Fi consumer update (update mode 1) leaves its list name in the
// installer data's Trans_lst_name; 0. 36 when the manifest is not there (`path` unchanged).
int TIRO_CloudManifestPath(const char* manifest, bool takesTransactionName, std::string& path);

// The medium step before a download request, after the medium's own start line: unless an
// earlier cloud download failed (its bytes are to be resumed), what a USB update left in the
// caches goes.
void TIRO_CloudClearUsbLeftovers();

// The package of index `i` was downloaded in an earlier step: its Copy entry is set and its file
// is still in the cache.
bool TIRO_CloudPackageDownloaded(int32_t i);
// Sets the Copy entry of package `i` and publishes the update record.
void TIRO_CloudMarkDownloaded(int32_t i);

// A failed download with less than 1 MiB free on "/fs/images/" appends "Cache Full" to the
// download error text; true when it did.
bool TIRO_CloudNoteCacheFull();
