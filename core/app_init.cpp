// Framework hooks of the main thread: the framework initialisation that registers the persisted
// records, the published notifications and the persistence answers, starts the two plain
// threads and asks the power manager for its state; and the flash-size test.
#include "core/app_init.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/command_utils.h"
#include "common/last_update_check.h"
#include "common/msgq.h"
#include "common/persist.h"
#include "common/prov_flags.h"
#include "common/tiro_messages.h"
#include "core/globals.h"
#include "core/power_client.h"
#include "core/sysmgr_client.h"
#include "platform/nslog.h"
#include "platform/qnx.h"

namespace {
const unsigned kZoneTrace = 11;
const unsigned kZoneInfo = 29;
const unsigned kZoneError = 31;

const uint32_t kPrimaryNand8GBKiB = 7634944;  // 0x748000
const eFwkStatus kDebugDumpStatus = 13;

struct FdHolder {
    int fd;
    explicit FdHolder(int f) : fd(f) {}
    ~FdHolder() {
        if (fd >= 0) close(fd);
    }
    FdHolder(const FdHolder&) = delete;
    FdHolder& operator=(const FdHolder&) = delete;
};

// Reads the five persisted records back; a record that cannot be read keeps its construction
// values.
void ReadBackPersistedRecords() {
    if (TIRO_ReadPersistedRecord(PERSIST_SW_UPDATE) == FWK_SUCCESS) {
        TIRO_PersistLock lock(PERSIST_SW_UPDATE);
        TIRO_LOG(kZoneInfo,
                 "NPSynchronousReadPersistentData[PERSIST_SW_UPDATE] Success with retrieved data = %d.",
                 static_cast<int>(Obj_PersistData->update_type));
        Obj_PersistData->reserved152 = 0;
    } else {
        TIRO_LOG(kZoneError, "NPSynchronousReadPersistentData[PERSIST_SW_UPDATE] Failed");
    }

    if (TIRO_ReadPersistedRecord(PERSIST_TRANSACTION_SESSION) == FWK_SUCCESS) {
        TIRO_LOG(kZoneInfo, "The retrieved data(Transaction Flag) is = %d",
                 ObjTrans_session->Transaction_flag);
    } else {
        TIRO_LOG(kZoneError, "NPSynchronousReadPersistentData[PERSIST_TRANSACTION_SESSION] Failed");
    }

    if (TIRO_ReadPersistedRecord(PERSIST_SYSTEM_DATE) == FWK_SUCCESS) {
        TIRO_LOG(kZoneInfo, "The retrieved data for system date %d-%d-%d", ObjSystem_date->Year,
                 ObjSystem_date->Month, ObjSystem_date->Day);
        TIRO_LOG(kZoneInfo, "The retrieved data(trigger_cons_updt_next_cycle) is = %d",
                 ObjSystem_date->trigger_cons_updt_next_cycle);
        TIRO_SendSWCheckdateInfo();
    } else {
        TIRO_LOG(kZoneError, "NPSynchronousReadPersistentData[PERSIST_SYSTEM_DATE] Failed.");
    }

    if (TIRO_ReadPersistedRecord(PERSIST_IGNITION_COUNT) == FWK_SUCCESS) {
        TIRO_LOG(kZoneInfo,
                 "NPSynchronousReadPersistentData[PERSIST_IGNITION_COUNT] Success Last Update checked at Ignition %llu.",
                 static_cast<unsigned long long>(g_IgnitionCountAtUpdtChecked));
    } else {
        TIRO_LOG(kZoneError, "NPSynchronousReadPersistentData[PERSIST_IGNITION_COUNT] Failed");
    }

    if (TIRO_ReadPersistedRecord(PERSIST_INSTALL_SESSION) == FWK_SUCCESS) {
        TIRO_LOG(kZoneInfo, "The retrieved data(Install Status Flag) is = %d",
                 ObjInstall_session->install_status_flag);
    } else {
        TIRO_LOG(kZoneError, "NPSynchronousReadPersistentData[PERSIST_INSTALL_SESSION] Failed");
    }
}
}  // namespace

const _FwkNotificationsList TIRO_PublishedNotifications[4] = {
    {TIRO_NTFY_AVAILABILITY, 4, 1},
    {TIRO_NTFY_LAST_UPDATE_CHECK, sizeof(LastUpdateCheckData), 2},
    {TIRO_NTFY_KORAP_MIDSID, sizeof(TIRO_KoraPIDs), 2},
    {TIRO_NTFY_KORAP_SM_MIDSID, sizeof(TIRO_KoraPIDs), 2},
};

// The handling of the delivered values lands with the main-thread tables; until then the
// answers are only logged.
eFwkStatus TIRO_GetPersDataAckCb(HFWKAPP hApp) {
    TIRO_LOG(kZoneTrace, "+");
    uint32_t length = 0;
    FwkGetMsgLength(hApp, &length);
    TIRO_LOG(kZoneInfo, "Ack :: NPS_GET_PERS_DATA_ACK RECEIVED for %s (%u bytes)",
             FwkGetLastNotification(hApp), static_cast<unsigned>(length));
    TIRO_LOG(kZoneTrace, "-");
    return FWK_SUCCESS;
}

eFwkStatus TIRO_GetPersDataFailedCb(HFWKAPP hApp) {
    TIRO_LOG(kZoneTrace, "+");
    TIRO_LOG(kZoneInfo, "Failed notification : %s", FwkGetLastNotification(hApp));
    TIRO_LOG(kZoneTrace, "-");
    return FWK_SUCCESS;
}

void tiro_get_app_active_passive_partiotions() {
    TIRO_LOG(kZoneTrace, "+");
    memset(gact_part, 0, sizeof(gact_part));
    memset(gpass_part, 0, sizeof(gpass_part));
    if (TIRO_Get_Active_Part_ProdHW(gact_part, gpass_part) == FWK_SUCCESS) {
        TIRO_LOG(kZoneInfo, "Active App Partition %s", gact_part);
        TIRO_LOG(kZoneInfo, "Passive App Partition %s", gpass_part);
    } else {
        memset(gact_part, 0, sizeof(gact_part));
        memset(gpass_part, 0, sizeof(gpass_part));
        TIRO_LOG(kZoneError, "Unable to get App active and passive partition");
    }
    TIRO_LOG(kZoneTrace, "-");
}

uint8_t IsKora8GB() {
    TIRO_LOG(kZoneTrace, "+");
    FdHolder dev(qnx_open("/dev/hd0", O_RDWR));
    if (dev.fd < 0) {
        TIRO_LOG(kZoneInfo, "ERROR: Unable to open /dev/hd0 - %s", strerror(errno));
        return 0;
    }
    QnxDriveGeometry geometry;
    memset(&geometry, 0, sizeof(geometry));
    if (qnx_devctl(dev.fd, DCMD_CAM_DEVINFO_GEOMETRY, &geometry, sizeof(geometry)) != 0) {
        TIRO_LOG(kZoneInfo, "ERROR: Unable to get drive geometry of /dev/hd0 - %s", strerror(errno));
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

eFwkStatus FwkOnInitialization(HFWKAPP hApp) {
    TIRO_LOG(kZoneTrace, "+");
    {
        const eFwkStatus power = PowerRegisterForOnWakeupLevel(hApp, 4, false);
        if (power != FWK_SUCCESS) {
            TIRO_LOG(kZoneError, "PowerRegisterForOnWakeupLevel Failed Status:0x%x", static_cast<unsigned>(power));
            return power;
        }
        const eFwkStatus table =
            FwkAttachCallbacksToDispatcher(hApp, TIRO_POWER_MANAGER_QUEUE, TIRO_PWMProtocolMsgHandlers, 1);
        if (table != FWK_SUCCESS) {
            TIRO_LOG(kZoneError, "FwkAttachCallbacksToDispatcher to TIRO_PWMProtocolMsgHandlers Failed Status:0x%x ",
                     static_cast<unsigned>(table));
            return table;
        }
        TIRO_LOG(kZoneInfo, "FwkAttachCallbacksToDispatcher to TIRO_PWMProtocolMsgHandlers is success");
    }

    if (Obj_PersistData == nullptr) {
        if (TIRO_CreatePersistData() == nullptr) {
            TIRO_LOG(kZoneError, "Can't create persist object");
            return FWK_SUCCESS;
        }
    } else {
        TIRO_LOG(kZoneError, "Persisted object is already created");
    }

    if (TIRORegisterImmediatePersistence(hApp) == FWK_SUCCESS) {
        TIRO_LOG(kZoneInfo, "Registration for Immediate Persistence successful");
    } else {
        TIRO_LOG(kZoneError, "Registration for Immediate Persistence failure");
    }

    ReadBackPersistedRecords();

    if (FwkAttachCallbackToDispatcher(hApp, TIRO_PERSIST_SERVICE, NPS_GET_PERS_DATA_FAILED_ACK,
                                      TIRO_GetPersDataFailedCb) != FWK_SUCCESS) {
        TIRO_LOG(kZoneError, "FwkAttachCallbackToDispatcher NPS_GET_PERS_DATA_FAILED_ACK Failed");
    }
    if (FwkAttachCallbackToDispatcher(hApp, TIRO_PERSIST_SERVICE, NPS_GET_PERS_DATA_ACK,
                                      TIRO_GetPersDataAckCb) != FWK_SUCCESS) {
        TIRO_LOG(kZoneError, "FwkAttachCallbackToDispatcher NPS_GET_PERS_DATA_ACK Failed");
    }

    // The own-queue command table lands here.
    // The phone-link pause timer table lands here.

    eFwkStatus status = FwkNPRegisterNotifications(hApp, TIRO_PublishedNotifications, 4);
    if (status != FWK_SUCCESS) {
        TIRO_LOG(kZoneError, "FwkNPRegisterNotifications Failed Status:0x%x", static_cast<unsigned>(status));
        return status;
    }

    // The command tables of the peer services land here.

    if (FwkNPReadPersistedData(hApp, TIRO_NTFY_LAST_UPDATE_CHECK) != FWK_SUCCESS) {
        TIRO_LOG(kZoneError, "Failed to load NTFY_TIROLastUpdateCheck ");
    }
    if (FwkNPReadPersistedData(hApp, TIRO_NTFY_KORAP_MIDSID) != FWK_SUCCESS) {
        TIRO_LOG(kZoneError, "Failed to load NTFY_TIRO_PERSIST_KorapMIDSID ");
    }
    if (FwkNPReadPersistedData(hApp, TIRO_NTFY_KORAP_SM_MIDSID) != FWK_SUCCESS) {
        TIRO_LOG(kZoneError, "Failed to load NTFY_TIRO_PERSIST_KorapStatMessgeMIDSID ");
    }

    // The subscription of the 13 notifications of other services lands here.

    const uint32_t available = 1;
    status = FwkNPPublishNotification(hApp, TIRO_NTFY_AVAILABILITY, &available, sizeof(available));
    if (status != FWK_SUCCESS) {
        TIRO_LOG(kZoneError, "FwkNPPublish Notification failed:0x%x ", static_cast<unsigned>(status));
    }
    TIRO_LOG(kZoneError, "******************After TIRO publishing the Notification **************************** ");

    provisioningflag = TIRO_Get_ProvFlag();
    if (provisioningflag == 0) {
        TIRO_LOG(kZoneInfo, "Module is unprovisioned, so registering to heartbeat");
        const eFwkStatus registration = SystemManagerRegistration(hApp);
        if (registration != FWK_SUCCESS)
            TIRO_LOG(kZoneError, "Error: In Registering with the System Manager %d", static_cast<int>(registration));
    }

    tiro_create_dil_thrd_bg_thrd();
    g_is8gbautotrigger = IsKora8GB();

    // The outbound diagnostic answer attachment lands here.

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

eFwkStatus FwkOnDebugDump(HFWKAPP) {
    TIRO_LOG(kZoneTrace, "+");
    TIRO_LOG(kZoneTrace, "-");
    return kDebugDumpStatus;
}

}  // extern "C"
