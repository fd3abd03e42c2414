// The install-time report: a text account of the last installation taken from the installation's
// time record (which packages were installed and how long the copy and each installation took,
// which were not and why), offered for diagnostics. Runs on the caller's thread.
#pragma once

#include <cstdio>

class TIRO_Installer;

// Writes the report to the stream; the installed part adds each package's second time to its
// installation time and every installation time (and the copy time) to the record's total.
// Always 0 (nothing is written without a stream or an installer).
int TIRO_Pkg_InstallTime(TIRO_Installer* installer, FILE* stream);
