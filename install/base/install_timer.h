// Timer of the installation time record (InstallerData::time_record): how long each step of
// an installation took, measured on the monotonic clock.
#pragma once

#include <cstdint>

#include "install/base/installer_data.h"

// Stores the current monotonic time as the start (StartTimer) or stop (StopTimer) time; 0, or -2
// when the clock cannot be read ("clock get time").
int32_t StartTimer(InstallerData::InstallTimeRecord& record);
int32_t StopTimer(InstallerData::InstallTimeRecord& record);

// Stop minus start in seconds, logged as "Difference time is %lf".
double TIRO_Time_diff(const InstallerData::InstallTimeRecord& record);
