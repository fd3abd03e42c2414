// The two steps that end an installation: a successful USB provisioning marks the module as
// provisioned and clears the provisioning trouble-code bits; a failed installation of a package-list
// transaction puts the transaction's first list back from its ".old" copy. Failures are logged only.
// Runs on "InstallThread".
#pragma once

class TIRO_Installer;

// After a successful USB provisioning: sets the raw-store provisioning flag and state to 1
// (not for the first list of a transaction) and clears the trouble-code bits 5, 4, 7 and 6.
void tiro_instlprocess_post_usbprov_installation(TIRO_Installer* installer);
// After a failed installation of a transaction: when the first ".old" entry of the download
// cache is the install session's directive file, removes the cache's lists and ".trans" files,
// renames the ".old" list back and publishes the install session with the restored name.
void tiro_handle_install_failure_if_trans();
