/*
 * Defines the one shared VIN buffer, all zeros until first written.
 */
#include "common/vehicle_data.h"

char vindata[18] = {};
