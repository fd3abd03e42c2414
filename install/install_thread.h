// The install thread: a framework child thread named "InstallThread" that carries the
// installation engine. The manager creates it with these two hooks.
#pragma once

#include "platform/fwk_types.h"

// Start hook: attaches the install thread's command tables and prepares the installer manager.
eFwkStatus Tiro_InstallOnStart(HFWKAPP hApp);

// Stop hook: releases the current installer.
eFwkStatus Tiro_InstallOnStop(HFWKAPP hApp);
