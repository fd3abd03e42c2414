// The vehicle clock notification.
#include "tools/simulator/vehicle_clock.h"

#include <ctime>

#include "common/persist.h"
#include "core/cu_triggers.h"

namespace sim {

bool PublishVehicleClock(Context& ctx) {
    const time_t now = time(nullptr);
    struct tm local;
    localtime_r(&now, &local);
    TiroDate date;
    // tm_year counts from 1900 and tm_mon from 0, so tm_year 124 with tm_mon 0 is published as
    // year 2024, month 1.
    date.year = static_cast<uint16_t>(local.tm_year + 1900);
    date.month = static_cast<uint8_t>(local.tm_mon + 1);
    date.day = static_cast<uint8_t>(local.tm_mday);
    date.hour = static_cast<uint8_t>(local.tm_hour);
    date.min = static_cast<uint8_t>(local.tm_min);
    date.sec = static_cast<uint8_t>(local.tm_sec);
    // The record goes out as its raw bytes; the text beside it is built from the same fields, so
    // both show one instant.
    return ctx.Publish(TIRO_NTFY_CLOCK_TIME, &date, sizeof date,
                       Format("%04u-%02u-%02u %02u:%02u:%02u", date.year, date.month, date.day, date.hour, date.min,
                              date.sec));
}

}  // namespace sim
