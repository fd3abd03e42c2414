// Vehicle data that every subsystem reads: the VIN as the vehicle bus last reported it.
#pragma once

// The VIN as text (17 characters and terminator). Written by the main thread's VIN notification,
// read by the package-list checks, the cache clean-up, the inventory and the cloud channels.
extern char vindata[18];
