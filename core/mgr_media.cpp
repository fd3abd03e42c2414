// Media tracking and prioritisation of the update manager: which media are available, which one
// carries a provisioning list, and which one the update flow should use (a provisioning medium
// first, then USB before Wi-Fi before the phone link). Runs on "TiroMgrThread".
#include <cstring>
#include <string>

#include <boost/make_shared.hpp>

#include "core/sm_events.h"
#include "core/update_manager.h"
#include "platform/nslog.h"

namespace {
const unsigned kZoneTrace = 5;
const unsigned kZoneInfo = 29;
const unsigned kZoneError = 31;

// Stands for an absent mount point. It fills the record before a message is read, replaces the
// stored USB path on removal, and is refused when a USB message carries it as its path.
const char* const kInvalidMountPoint = "Invalid Mount Point";
const uint32_t kKindProvisioning = 1;
const uint32_t kKindUpdate = 2;

// Reads the MediumInfo of the message being handled. 0 with `read` telling whether the record
// could be read; -2 for a message of the wrong length.
eFwkStatus ReadMediumInfo(HFWKAPP hApp, MediumInfo* info, bool* read) {
    *read = false;
    *info = MediumInfo();
    // The record was zeroed just above and the copy stops one byte short of the field, so the text
    // stays terminated.
    std::strncpy(info->mountPoint, kInvalidMountPoint, sizeof info->mountPoint - 1);
    uint32_t length = 0;
    // The length must match exactly before anything is copied, so a shorter or longer message is
    // never taken for a MediumInfo.
    if (FwkGetMsgLength(hApp, &length) != FWK_SUCCESS || length != sizeof(MediumInfo)) {
        TIRO_LOG(kZoneError, "Can't read data Invalid Message size received.");
        return FWK_FAILURE;
    }
    // A failed copy still returns success and leaves `read` false, so callers must test both the
    // status and the flag before they use the record.
    if (FwkGetMsgData(hApp, info, sizeof *info) != FWK_SUCCESS) return FWK_SUCCESS;
    // The path is a text of at most 99 characters, whatever the sender put in the last byte.
    info->mountPoint[sizeof info->mountPoint - 1] = '\0';
    *read = true;
    return FWK_SUCCESS;
}
}  // namespace

eFwkStatus UPDMGR_Mgr::OnMediumConnected(HFWKAPP hApp) {
    if (hApp == nullptr) {
        TIRO_LOG(kZoneError, "Handle is NULL");
        return FWK_SUCCESS;
    }
    MediumInfo info;
    bool read = false;
    const eFwkStatus status = ReadMediumInfo(hApp, &info, &read);
    if (status != FWK_SUCCESS) return status;
    if (!read) {
        TIRO_LOG(kZoneError, "Medium Connected, but Medium information not available");
        return FWK_SUCCESS;
    }
    TIRO_LOG(kZoneInfo, "Medium Connected is %d:and mount point is %s", static_cast<int>(info.medium), info.mountPoint);
    SetMediumStatus(&info, true);
    return FWK_SUCCESS;
}

// Mirrors the connect handler with availability false. For USB the message must carry the same
// mount point text as the connect message did, because SetMediumStatus compares the two. A null
// handle or an unreadable record is logged and answered with success; a wrong length is passed on
// as failure.
eFwkStatus UPDMGR_Mgr::OnMediumDisConnected(HFWKAPP hApp) {
    if (hApp == nullptr) {
        TIRO_LOG(kZoneError, "Handle is NULL");
        return FWK_SUCCESS;
    }
    MediumInfo info;
    bool read = false;
    const eFwkStatus status = ReadMediumInfo(hApp, &info, &read);
    if (status != FWK_SUCCESS) return status;
    if (!read) {
        TIRO_LOG(kZoneError, "Medium DisConnected, but Medium information not available");
        return FWK_SUCCESS;
    }
    TIRO_LOG(kZoneInfo, "Medium DisConnected is %d: and mount point is %s", static_cast<int>(info.medium),
             info.mountPoint);
    SetMediumStatus(&info, false);
    return FWK_SUCCESS;
}

// Records the change, then lets PrioritizeMedium choose again. The early returns skip that second
// step, so an ignored message posts no event and leaves the current and prioritised media as they
// were.
void UPDMGR_Mgr::SetMediumStatus(const MediumInfo* info, bool available) {
    if (info == nullptr) return;
    if (info->kind == kKindProvisioning) {
        if (info->medium == TIRO_MEDIUM_NONE) return;
        // The first provisioning medium stays until the idle state forgets it.
        if (m_provisioningMedium == TIRO_MEDIUM_NONE) m_provisioningMedium = info->medium;
    }
    // The length is bounded by the field, so a record without a terminator is not read past its
    // end.
    const std::string path(info->mountPoint, strnlen(info->mountPoint, sizeof info->mountPoint));
    switch (info->medium) {
        case TIRO_MEDIUM_USB:
            if (path == kInvalidMountPoint) return;
            if (available) {
                m_mediumAvailability.usbMountPoint = path;
                m_mediumAvailability.usbAvailable = true;
                TIRO_LOG(kZoneInfo, "USB mount point set as available: %s", path.c_str());
            } else {
                // Only the disconnect of the medium that was connected counts.
                if (path != m_mediumAvailability.usbMountPoint) return;
                m_mediumAvailability.usbAvailable = false;
                // Once the stored path is replaced, a repeated disconnect no longer matches: after
                // "/a" is removed, a second removal of "/a" is compared with the placeholder and
                // returns early.
                m_mediumAvailability.usbMountPoint = kInvalidMountPoint;
                TIRO_LOG(kZoneInfo, "USB mount point set as unavailable: %s", path.c_str());
                // Losing the stick during either wait posts evNetError ahead of the event
                // PrioritizeMedium may post. Clearing both flags keeps a later removal from
                // posting it again unless a new wait has begun.
                if (m_waitNavVcaRelease || m_waitVcaRelease) {
                    FwkPostEvent(boost::make_shared<CEventData>(evNetError));
                    TIRO_LOG(kZoneTrace, "USB is ejected when waiting for NAV/VCA Response");
                    m_waitNavVcaRelease = false;
                    m_waitVcaRelease = false;
                }
            }
            break;
        case TIRO_MEDIUM_WIFI:
            m_mediumAvailability.wifiAvailable = available;
            TIRO_LOG(kZoneInfo, "Medium Wifi is set as available");
            break;
        case TIRO_MEDIUM_TETHER:
            m_mediumAvailability.tetherAvailable = available;
            TIRO_LOG(kZoneInfo, "Medium Tether is set as available");
            break;
        default:
            return;
    }
    PrioritizeMedium(info->kind);
}

// Picks m_prioritizedMedium from the availability flags and posts at most one event.
// m_currentMedium is only ever reset to none here, not moved to the chosen medium. Example: with
// Wi-Fi current and a stick just connected, USB is prioritised, the two differ, and evswitchMedium
// carries Wi-Fi and USB in that order.
void UPDMGR_Mgr::PrioritizeMedium(uint32_t kind) {
    m_mediumAvailability.lastMediumKind = kind;
    if (kind != kKindUpdate) {
        m_currentMedium = TIRO_MEDIUM_NONE;
        m_prioritizedMedium = TIRO_MEDIUM_NONE;
    } else if (m_mediumAvailability.usbAvailable) {
        if (m_currentMedium != TIRO_MEDIUM_USB) m_prioritizedMedium = TIRO_MEDIUM_USB;
    } else if (m_mediumAvailability.wifiAvailable) {
        if (m_currentMedium != TIRO_MEDIUM_WIFI) m_prioritizedMedium = TIRO_MEDIUM_WIFI;
    } else if (m_mediumAvailability.tetherAvailable) {
        if (m_currentMedium != TIRO_MEDIUM_TETHER) m_prioritizedMedium = TIRO_MEDIUM_TETHER;
    } else {
        // Both fields become none, so losing the last medium compares as equal below and posts no
        // evswitchMedium.
        m_currentMedium = TIRO_MEDIUM_NONE;
        m_prioritizedMedium = TIRO_MEDIUM_NONE;
    }
    TIRO_LOG(kZoneInfo, "Current medium %u, prioritized medium %u, provisioning medium %u",
             static_cast<unsigned>(m_currentMedium), static_cast<unsigned>(m_prioritizedMedium),
             static_cast<unsigned>(m_provisioningMedium));

    // A remembered provisioning medium overrides the choice made above, whatever kind of medium
    // caused this call, and is announced again on each call while it is remembered. An
    // installation that is yet to be activated holds it back.
    if (m_provisioningMedium != TIRO_MEDIUM_NONE && !m_isYetToActivate) {
        m_prioritizedMedium = m_provisioningMedium;
        TIRO_LOG(kZoneInfo, " Posting evProvisioningMedium event to state machine");
        FwkPostEvent(boost::make_shared<CIntegerData>(evProvisioningMedium, static_cast<int32_t>(m_provisioningMedium),
                                                      static_cast<int32_t>(m_provisioningMedium)));
        return;
    }
    // While activation is outstanding only USB leads to a switch event, and it does so even if USB
    // is already current. Otherwise a difference between the two fields decides.
    const bool switchMedium = m_isYetToActivate ? m_prioritizedMedium == TIRO_MEDIUM_USB
                                                : m_prioritizedMedium != m_currentMedium;
    if (switchMedium) {
        TIRO_LOG(kZoneInfo, " Posting evswitchMedium event to state machine");
        FwkPostEvent(boost::make_shared<CIntegerData>(evswitchMedium, static_cast<int32_t>(m_currentMedium),
                                                      static_cast<int32_t>(m_prioritizedMedium)));
    } else {
        TIRO_LOG(kZoneInfo, "Either current medium is same as PrioritizedMedium or Installation done already");
    }
}
