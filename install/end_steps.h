// The two steps that end an installation: a successful USB provisioning marks the module as
// provisioned and clears the provisioning trouble-code bits; a failed installation of a package-list
// transaction puts the transaction's first list back from its ".old" copy. Failures are logged only.
// Runs on "InstallThread".
#pragma once

class TIRO_Installer;

void tiro_instlprocess_post_usbprov_installation(TIRO_Installer* installer);
void tiro_handle_install_failure_if_trans();
