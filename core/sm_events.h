// Events of the update state machine: their ids and names, and the payload events that carry a
// value. Every event travels as a boost::shared_ptr<CEventData>.
#pragma once

#include <cstdint>

#include "platform/hsm.h"

// Event ids (43 to 85; every other id of that range is neither connected nor posted). The start
// event has the id 0 and no connection.
enum : uint32_t {
    evStart = 0,
    evCuTriggertd = 43,
    evOdl = 45,
    evValidDire = 46,
    evNetError = 47,
    evRecovErr = 48,
    evSuccess = 49,
    evIdle = 52,
    evActivate = 55,
    evCpyedPackages = 56,
    evFail = 59,
    evswitchMedium = 62,
    evCopiedInLastIgnition = 68,
    evLSTalreadyProcessed = 69,
    evswitchedMedium = 70,
    evDownload_Prior_Medium = 72,
    evWaitStopDownload = 73,
    evECallActivated = 74,
    evMovetoeCallState = 75,
    evProvisioningMedium = 76,
    evReceivedResrcReleaseRes = 79,
    evDilRespForPostDil = 80,
    evAutoSWUpdateTurnedOFF = 81,
    evUserSelCUTriggered = 82,
    evWaitForUSB = 83,
    evWaitForUSBTurnOnUSBWaitFlag = 84,
    evUsbMediumConnected = 85,
};

// Name of an event id as the connections print it ("evswitchMedium"); "" for an id the machine
// does not use.
const char* TIRO_SmEventName(uint32_t eventId);

// evCopiedInLastIgnition and evUsbMediumConnected, always posted with true: the installation
// state reads the value as "resume the interrupted installation".
class CBoolData : public CEventData {
public:
    CBoolData(uint32_t eventId, bool value) : CEventData(eventId), m_value(value) {}
    ~CBoolData() override = default;

    bool GetValue() const { return m_value; }

private:
    bool m_value;
};

// evswitchMedium with the current and the prioritised medium, evProvisioningMedium with the
// provisioning medium in both. No state reads the values; the states read the manager's fields.
class CIntegerData : public CEventData {
public:
    CIntegerData(uint32_t eventId, int32_t first, int32_t second)
        : CEventData(eventId), m_first(first), m_second(second) {}
    ~CIntegerData() override = default;

    int32_t GetFirst() const { return m_first; }
    int32_t GetSecond() const { return m_second; }

private:
    int32_t m_first;
    int32_t m_second;
};
