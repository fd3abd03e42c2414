// Framework hooks of the main thread: the framework initialisation that registers the persisted
// records, attaches every table of the main thread, registers and subscribes the notifications,
// starts the two plain threads and asks the power manager for its state; and the flash-size test.
#include "core/app_init.h"

#include <fcntl.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <iterator>

#include "channels/cu_worker.h"
#include "channels/tether_installer.h"
#include "channels/wifi_client.h"
#include "channels/wifi_installer.h"
#include "common/cache_cleanup.h"
#include "common/command_utils.h"
#include "common/last_update_check.h"
#include "common/msgq.h"
#include "common/persist.h"
#include "common/prov_flags.h"
#include "common/tiro_messages.h"
#include "core/globals.h"
#include "core/main_thread_handlers.h"
#include "core/main_thread_tables.h"
#include "core/power_client.h"
#include "core/sysmgr_client.h"
#include "install/installer_media.h"
#include "inventory/diag_answers.h"
#include "inventory/dil_encoding.h"
#include "inventory/outbound_requests.h"
#include "packages/version_store.h"
#include "platform/files.h"
#include "platform/nslog.h"
#include "platform/qnx.h"

namespace {
const unsigned kZoneTrace = 11;
const unsigned kZoneInfo = 29;
const unsigned kZoneError = 31;

// The size is compared exactly, not as a range: 15,269,888 sectors of 512 bytes halve to 7,634,944
// KiB, and a device one KiB larger or smaller counts as another size.
const uint32_t kPrimaryNand8GBKiB = 7634944;  // 0x748000
const eFwkStatus kDebugDumpStatus = 13;

// Reads the five persisted records back; a record that cannot be read keeps its construction
// values.
void ReadBackPersistedRecords() {
    // The five reads stand alone, so one that fails is logged and the next is still tried. Where a
    // lock is taken here, it is taken after the read has returned and covers just the use of the
    // record.
    if (TIRO_ReadPersistedRecord(PERSIST_SW_UPDATE) == FWK_SUCCESS) {
        TIRO_PersistLock lock(PERSIST_SW_UPDATE);
        TIRO_LOG(kZoneInfo,
                 "NPSynchronousReadPersistentData[PERSIST_SW_UPDATE] Success with retrieved data = %d.",
                 static_cast<int>(Obj_PersistData->update_type));
        // Whatever the stored record carried in this field is dropped, so a successful read starts
        // the run with 0 here; after a failed read this function leaves the field alone.
        Obj_PersistData->reserved152 = 0;
    } else {
        TIRO_LOG(kZoneError, "NPSynchronousReadPersistentData[PERSIST_SW_UPDATE] Failed");
    }

    if (TIRO_ReadPersistedRecord(PERSIST_TRANSACTION_SESSION) == FWK_SUCCESS) {
        TIRO_LOG(kZoneInfo, "The retrieved data(Transaction Flag) is = %d", get_Transaction_flag(ObjTrans_session));
    } else {
        TIRO_LOG(kZoneError, "NPSynchronousReadPersistentData[PERSIST_TRANSACTION_SESSION] Failed");
    }

    if (TIRO_ReadPersistedRecord(PERSIST_SYSTEM_DATE) == FWK_SUCCESS) {
        {
            // The inner block ends this lock before TIRO_SendSWCheckdateInfo is called, so this
            // function does not hold the record during the send.
            TIRO_PersistLock lock(PERSIST_SYSTEM_DATE);
            TIRO_LOG(kZoneInfo, "The retrieved data for system date %d-%d-%d", ObjSystem_date->Year,
                     ObjSystem_date->Month, ObjSystem_date->Day);
            TIRO_LOG(kZoneInfo, "The retrieved data(trigger_cons_updt_next_cycle) is = %d",
                     ObjSystem_date->trigger_cons_updt_next_cycle);
        }
        TIRO_SendSWCheckdateInfo();
    } else {
        TIRO_LOG(kZoneError, "NPSynchronousReadPersistentData[PERSIST_SYSTEM_DATE] Failed.");
    }

    if (TIRO_ReadPersistedRecord(PERSIST_IGNITION_COUNT) == FWK_SUCCESS) {
        TIRO_PersistLock lock(PERSIST_IGNITION_COUNT);
        TIRO_LOG(kZoneInfo,
                 "NPSynchronousReadPersistentData[PERSIST_IGNITION_COUNT] Success Last Update checked at Ignition %llu.",
                 static_cast<unsigned long long>(g_IgnitionCountAtUpdtChecked));
    } else {
        TIRO_LOG(kZoneError, "NPSynchronousReadPersistentData[PERSIST_IGNITION_COUNT] Failed");
    }

    if (TIRO_ReadPersistedRecord(PERSIST_INSTALL_SESSION) == FWK_SUCCESS) {
        TIRO_PersistLock lock(PERSIST_INSTALL_SESSION);
        TIRO_LOG(kZoneInfo, "The retrieved data(Install Status Flag) is = %d",
                 ObjInstall_session->install_status_flag);
    } else {
        TIRO_LOG(kZoneError, "NPSynchronousReadPersistentData[PERSIST_INSTALL_SESSION] Failed");
    }
}
}  // namespace

// Only registers function addresses and the two installer media, so it needs no framework handle
// and can run before FwkOnInitialization.
void TIRO_ConnectSubsystems() {
    TIRO_SetVersionRecordPruner(&TIRO_Remove_InfFiles);
    TIRO_SetCloudInstallerMedia(TIRO_WiFiInstallerMedium(), TIRO_TetherInstallerMedium());
    TIRO_SetDilJsonMaker(&DIL_TO_JSON);
    TIRO_SetProvisioningStarter(&TIRO_ProvisioningCB);
}

// Both names are stored together from one query, so the pair stays consistent: after a success
// both come from that query, after a failure both are empty.
void tiro_get_app_active_passive_partiotions() {
    TIRO_LOG(kZoneTrace, "+");
    char active[128] = {};
    char passive[128] = {};
    if (TIRO_Get_Active_Part_ProdHW(active, passive) == FWK_SUCCESS) {
        TIRO_SetPartitions(active, passive);
        TIRO_LOG(kZoneInfo, "Active App Partition %s", active);
        TIRO_LOG(kZoneInfo, "Passive App Partition %s", passive);
    } else {
        TIRO_SetPartitions("", "");
        TIRO_LOG(kZoneError, "Unable to get App active and passive partition");
    }
    TIRO_LOG(kZoneTrace, "-");
}

// Works out the size from the drive geometry and compares it with the one known 8 GB figure. The
// result is 0 when the device cannot be opened; errors met later are only logged and the
// comparison still decides.
uint8_t IsKora8GB() {
    TIRO_LOG(kZoneTrace, "+");
    const plat::Fd dev = plat::Open("/dev/hd0", O_RDWR);
    if (!dev) {
        TIRO_LOG(kZoneInfo, "ERROR: Unable to open /dev/hd0 - %s", strerror(errno));
        return 0;
    }
    QnxDriveGeometry geometry;
    // Zeroed first, so if devctl fails without filling it in, the product below is 0 sectors and
    // the device counts as not 8 GB.
    memset(&geometry, 0, sizeof(geometry));
    const int geometryError = devctl(dev.get(), DCMD_CAM_DEVINFO_GEOMETRY, &geometry, sizeof(geometry), nullptr);
    // devctl hands back the error number as its result and does not set errno, hence strerror on
    // the returned value.
    if (geometryError != 0) {
        TIRO_LOG(kZoneInfo, "ERROR: Unable to get drive geometry of /dev/hd0 - %s", strerror(geometryError));
    }
    if (geometry.word[4] != 512) {
        TIRO_LOG(kZoneInfo, "ERROR: Invalid sector size /dev/hd0 - %d", static_cast<int>(geometry.word[4]));
    }
    // Cylinders × heads × sectors counts 512-byte sectors; two of them make a KiB.
    const uint32_t sectors = geometry.word[1] * geometry.word[2] * geometry.word[3];
    const uint32_t sizeKiB = sectors >> 1;
    TIRO_LOG(kZoneInfo, "primary nand size = %u MB", static_cast<unsigned>(sizeKiB));
    uint8_t result = 0;
    if (sizeKiB == kPrimaryNand8GBKiB) {
        TIRO_LOG(kZoneInfo, "This is a 8GB module");
        result = 1;
    } else {
        TIRO_LOG(kZoneInfo, "This is an Non 8GB module");
    }
    TIRO_LOG(kZoneTrace, "-");
    return result;
}

extern "C" {

// Runs start-up in a fixed order: power registration and table, persisted records, handler tables,
// notifications, heartbeat, threads, diagnostic response and last the power-state request. A
// failure of the power registration, the power table, the notification registration or the
// diagnostic callback ends it with that status. The other failures are logged and start-up goes
// on. An early return undoes nothing done before it.
eFwkStatus FwkOnInitialization(HFWKAPP hApp) {
    TIRO_LOG(kZoneTrace, "+");
    {
        const eFwkStatus power = PowerRegisterForOnWakeupLevel(hApp, 4, false);
        if (power != FWK_SUCCESS) {
            TIRO_LOG(kZoneError, "PowerRegisterForOnWakeupLevel Failed Status:0x%x", static_cast<unsigned>(power));
            return power;
        }
        const eFwkStatus table =
            FwkAttachCallbacksToDispatcher(hApp, TIRO_POWER_MANAGER_QUEUE, TIRO_PWMProtocolMsgHandlers,
                                           static_cast<uint32_t>(std::size(TIRO_PWMProtocolMsgHandlers)));
        if (table != FWK_SUCCESS) {
            TIRO_LOG(kZoneError, "FwkAttachCallbacksToDispatcher to TIRO_PWMProtocolMsgHandlers Failed Status:0x%x ",
                     static_cast<unsigned>(table));
            return table;
        }
        TIRO_LOG(kZoneInfo, "FwkAttachCallbacksToDispatcher to TIRO_PWMProtocolMsgHandlers is success");
    }

    bool created = false;
    {
        // The lock lives only for the existence test; its answer is kept in created, so
        // TIRO_CreatePersistData is called without this lock held.
        TIRO_PersistLock lock(PERSIST_SW_UPDATE);
        created = lock.Exists();
    }
    // The record's storage is static, so creating it cannot fail.
    if (!created) {
        TIRO_CreatePersistData();
    } else {
        TIRO_LOG(kZoneError, "Persisted object is already created");
    }

    if (TIRORegisterImmediatePersistence(hApp) == FWK_SUCCESS) {
        TIRO_LOG(kZoneInfo, "Registration for Immediate Persistence successful");
    } else {
        TIRO_LOG(kZoneError, "Registration for Immediate Persistence failure");
    }

    // Has to follow the creation step, because the read-back uses the record objects without a
    // null test.
    ReadBackPersistedRecords();

    if (FwkAttachCallbackToDispatcher(hApp, TIRO_PERSIST_SERVICE, NPS_GET_PERS_DATA_FAILED_ACK,
                                      TIRO_GetPersDataFailedCb) != FWK_SUCCESS) {
        TIRO_LOG(kZoneError, "FwkAttachCallbackToDispatcher NPS_GET_PERS_DATA_FAILED_ACK Failed");
    }
    if (FwkAttachCallbackToDispatcher(hApp, TIRO_PERSIST_SERVICE, NPS_GET_PERS_DATA_ACK,
                                      TIRO_GetPersDataAckCb) != FWK_SUCCESS) {
        TIRO_LOG(kZoneError, "FwkAttachCallbackToDispatcher NPS_GET_PERS_DATA_ACK Failed");
    }

    // std::size takes the entry count from the array itself, so a handler added to the table is
    // attached without a change here. This works only while the table is a real array and not a
    // pointer.
    const eFwkStatus own = FwkAttachCallbacksToDispatcher(hApp, TIRO_APP_NAME, TIRO_ProtocolMsgHandlers,
                                                           static_cast<uint32_t>(std::size(TIRO_ProtocolMsgHandlers)));
    if (own != FWK_SUCCESS) {
        TIRO_LOG(kZoneError, "WiFiRegisterForServiceConnected Failed Status:0x%x ", static_cast<unsigned>(own));
    }
    if (FwkAttachCallbacksToDispatcher(hApp, TIRO_SRC_TIMER, g_TimerPauseCallbackHandlers,
                                       static_cast<uint32_t>(std::size(g_TimerPauseCallbackHandlers))) != FWK_SUCCESS) {
        TIRO_LOG(kZoneError, "FwkAttachCallbackToDispatcher TIMER_QUE failed ");
    }

    // Comes before the persisted notifications are loaded and the availability is published below.
    // A failure ends start-up here, before this function attaches the peer tables or creates the
    // threads.
    eFwkStatus status = FwkNPRegisterNotifications(hApp, TIRO_PublishedNotifications,
                                                   static_cast<uint32_t>(std::size(TIRO_PublishedNotifications)));
    if (status != FWK_SUCCESS) {
        TIRO_LOG(kZoneError, "FwkNPRegisterNotifications Failed Status:0x%x", static_cast<unsigned>(status));
        return status;
    }

    // Each entry brings its own source, table, count and log label. A failed attach is logged and
    // the loop moves on, so one absent peer does not cut off the rest.
    for (const TiroPeerCommandTable& peer : TIRO_PeerCommandTables) {
        const eFwkStatus attached = FwkAttachCallbacksToDispatcher(hApp, peer.source, peer.table, peer.count);
        if (attached != FWK_SUCCESS) {
            TIRO_LOG(kZoneError, "%s Command Attach Failed Status:0x%x ", peer.label, static_cast<unsigned>(attached));
        }
    }

    if (FwkNPReadPersistedData(hApp, TIRO_NTFY_LAST_UPDATE_CHECK) != FWK_SUCCESS) {
        TIRO_LOG(kZoneError, "Failed to load NTFY_TIROLastUpdateCheck ");
    }
    if (FwkNPReadPersistedData(hApp, TIRO_NTFY_KORAP_MIDSID) != FWK_SUCCESS) {
        TIRO_LOG(kZoneError, "Failed to load NTFY_TIRO_PERSIST_KorapMIDSID ");
    }
    if (FwkNPReadPersistedData(hApp, TIRO_NTFY_KORAP_SM_MIDSID) != FWK_SUCCESS) {
        TIRO_LOG(kZoneError, "Failed to load NTFY_TIRO_PERSIST_KorapStatMessgeMIDSID ");
    }

    status = FwkSubscribeNotificationsWithCallback(hApp, TIRO_NotificationHandlers,
                                                   static_cast<uint32_t>(std::size(TIRO_NotificationHandlers)));
    if (status == FWK_SUCCESS) {
        TIRO_LOG(kZoneInfo, "Able to register to the notifications from other services Status:0x%x",
                 static_cast<unsigned>(status));
    } else {
        TIRO_LOG(kZoneError, "Unable to register to the notifications from other services Status:0x%x",
                 static_cast<unsigned>(status));
    }

    // Published after the attach and subscribe steps above, so a peer that answers the value 1
    // with a message finds those tables in place unless their attach failed.
    const uint32_t available = 1;
    status = FwkNPPublishNotification(hApp, TIRO_NTFY_AVAILABILITY, &available, sizeof(available));
    if (status != FWK_SUCCESS) {
        TIRO_LOG(kZoneError, "FwkNPPublish Notification failed:0x%x ", static_cast<unsigned>(status));
    }
    // Logged at the error zone even after a failed publish, so the line marks the point reached
    // and is no proof of success.
    TIRO_LOG(kZoneError, "******************After TIRO publishing the Notification **************************** ");

    // Only a flag of exactly 0 leads to the heartbeat registration; any other value skips it. A
    // failed registration is logged and start-up goes on.
    provisioningflag = TIRO_Get_ProvFlag();
    if (provisioningflag == 0) {
        TIRO_LOG(kZoneInfo, "Module is unprovisioned, so registering to heartbeat");
        const eFwkStatus registration = SystemManagerRegistration(hApp);
        if (registration != FWK_SUCCESS)
            TIRO_LOG(kZoneError, "Error: In Registering with the System Manager %d", static_cast<int>(registration));
    }

    // The new threads may run at once, so this stands after the record read-back and the table
    // attachments above. The returned status is not used.
    tiro_create_dil_thrd_bg_thrd();
    g_is8gbautotrigger = IsKora8GB();

    status = FwkAttachCallbackToDispatcher(hApp, TIRO_OUTBOUND_DIAG_SERVICE, DIAG_OUTBOUND_RESP,
                                           TIRO_Response_for_Outbound_Data);
    if (status != FWK_SUCCESS) {
        TIRO_LOG(kZoneError, "FwkAttachCallbacksToDispatcher Failed - Status(%d)", static_cast<int>(status));
        return status;
    }
    TIRO_LOG(kZoneInfo, "Able to register to the notifications from Diagnostic Status:0x%x",
             static_cast<unsigned>(status));

    // Sent last and without payload, so the power manager's table, attached at the top, is in
    // place before an answer can come. A failed send is logged and start-up still counts as
    // successful.
    if (TIRO_SendMcMsg(TIRO_QUE_POWER_MANAGER, TIRO_APP_NAME, CID_PM_GET_CURRENT_STATE_REQ, 0,
                       nullptr) != FWK_SUCCESS) {
        TIRO_LOG(kZoneError, "Could not send CID_PM_GET_CURRENT_STATE_REQ to PM");
    } else {
        TIRO_LOG(kZoneInfo, "Sent CID_PM_GET_CURRENT_STATE_REQ successfully to the PM");
    }
    TIRO_LOG(kZoneTrace, "-");
    return FWK_SUCCESS;
}

eFwkStatus FwkOnStart(HFWKAPP) {
    TIRO_LOG(kZoneTrace, "Entered .. +\n");
    TIRO_LOG(kZoneTrace, "Entered .. -\n");
    return FWK_SUCCESS;
}

// Releases nothing: tables stay attached and the threads made in FwkOnInitialization are not told
// to stop here.
eFwkStatus FwkOnStop(HFWKAPP) {
    TIRO_LOG(kZoneTrace, "Entered .. +\n");
    TIRO_LOG(kZoneTrace, "Entered .. -\n");
    return FWK_SUCCESS;
}

eFwkStatus FwkSSFrameworkInterface(HFWKAPP) {
    TIRO_LOG(kZoneTrace, "Entered .. +\n");
    TIRO_LOG(kZoneTrace, "Entered .. -\n");
    return FWK_SUCCESS;
}

eFwkStatus FwkCreateStateMachine(HFWKAPP) {
    TIRO_LOG(kZoneTrace, "Entered .. +\n");
    TIRO_LOG(kZoneTrace, "Entered .. -\n");
    return FWK_SUCCESS;
}

eFwkStatus FwkOnDestroy(HFWKAPP) {
    TIRO_LOG(kZoneTrace, "+");
    TIRO_LOG(kZoneTrace, "-");
    return FWK_SUCCESS;
}

// Writes no dump and answers kDebugDumpStatus, which is not FWK_SUCCESS, so a caller can tell this
// hook from the ones that report success.
eFwkStatus FwkOnDebugDump(HFWKAPP) {
    TIRO_LOG(kZoneTrace, "+");
    TIRO_LOG(kZoneTrace, "-");
    return kDebugDumpStatus;
}

}  // extern "C"
