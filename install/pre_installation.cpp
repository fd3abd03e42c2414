/*
 * Prepares an installation request and brings its packages into the install cache. The list is
 * parsed unless the persistent record says it already was, then a new request has its space
 * checked while a resumed one gets its copy paths set. The resulting code is turned into an
 * action: ask other services to release resources, start the copy, or report a failure to the
 * manager. The outcome of the copy is recorded in the persistent update record before success is
 * announced. Records shared with other code are touched under their persist lock, which is held
 * for short blocks and released before parsing or copying.
 */
#include "install/pre_installation.h"

#include <string>

#include "common/command_utils.h"
#include "common/file_utils.h"
#include "common/module_state.h"
#include "common/msgq.h"
#include "common/persist.h"
#include "common/tiro_messages.h"
#include "common/tiro_result_codes.h"
#include "common/tiro_types.h"
#include "install/base/cloud_status.h"
#include "install/base/installer.h"
#include "install/manager_messages.h"
#include "inventory/diag_client/diag_client.h"
#include "packages/manifest_selection.h"
#include "platform/nslog.h"

namespace {

constexpr unsigned kZoneTrace = 11;
constexpr unsigned kZoneInfo = 29;
constexpr unsigned kZoneError = 31;

// Where the navigation-voice image is mounted, and the image itself.
const char* const kVoxaDir = "/fs/Voxa/";
const char* const kVoiceNavImage = "/fs/images/voice_nav.img";

// Payloads of ETIRO_Manager_WaitforResourceReleaseResponse.
constexpr uint32_t kWaitMapRelease = 6;       // navigation and voice control asked
constexpr uint32_t kWaitNavVoiceRelease = 7;  // voice control asked

// Takes the session lock itself, so callers change the session in a block of their own and call
// this after that block has ended. Without a session record nothing is written.
void PublishInstallSession() {
    TIRO_PersistLock lock(PERSIST_INSTALL_SESSION);
    if (lock.Exists()) TIRO_Write_ImmPersist(PERSIST_INSTALL_SESSION);
}

// The phase tells the manager where the request failed: the callers here pass 4 for a failure
// before the copy and 1 for a failure of the copy itself.
void SendDownloadFail(int result, int phase) {
    const InstallErrorInfo error{result, phase, 0};
    TIRO_InstallSendToManager(ETIRO_Manager_DownloadFail, sizeof error, &error);
}

void SendWaitForRelease(uint32_t what) {
    TIRO_InstallSendToManager(ETIRO_Manager_WaitforResourceReleaseResponse, sizeof what, &what);
}

// Packages of the selected section (at most ten).
int32_t SectionPackageCount() {
    return TIRO_SectionPackageCount(TIRO_Installer::get_dataObj()->get_lstObj_pointer()->current_section());
}

// A map and a navigation-voice package stay on the USB stick and are taken from there at
// installation: their copy marks are cleared once the copy is complete.
void ClearStickPackageMarks(const TIRO_Installer* installer) {
    // The count bounds the two indexes: with three packages and Map_Index 1, Copy[1] is cleared,
    // while an index outside 0 to 2 matches no package and changes nothing.
    const int32_t count = SectionPackageCount();
    for (int32_t i = 0; i < count; ++i) {
        if (i != installer->Map_Index && i != installer->NavIndex) continue;
        // The lock is taken anew for each matching package, and each cleared mark is written out
        // before the lock is released.
        TIRO_PersistLock lock(PERSIST_SW_UPDATE);
        if (!lock.Exists()) return;
        Obj_PersistData->Copy[i] = 0;
        TIRO_Write_ImmPersist(PERSIST_SW_UPDATE);
    }
}

// Room for a navigation-voice package: the mounted image goes. False when the image could not
// be removed.
bool RemoveVoiceNavImage() {
    TIRO_LOG(kZoneInfo, "As package is Nav_voice type and space not available,voice_nav.img is being deleted");
    if (TIRO_IsDirPresent(kVoxaDir) == FWK_SUCCESS) {
        // A failed unmount is logged but does not end the function; the return value depends on
        // whether the image file can be removed.
        if (TIRO_ExecuteQNXCommand((std::string("umount -f ") + kVoxaDir).c_str()) == FWK_SUCCESS) {
            TIRO_LOG(kZoneInfo, "Unmounted %s", kVoxaDir);
        } else {
            TIRO_LOG(kZoneError, "Failed to unmount %s", kVoxaDir);
        }
    }
    if (TIRO_Unlink(kVoiceNavImage) != FWK_SUCCESS) {
        TIRO_LOG(kZoneError, "Failed to delete %s", kVoiceNavImage);
        return false;
    }
    // Voice control is told to restart only after the image is gone. A message that cannot be sent
    // leaves the result true, because the space has been freed by then.
    if (TIRO_SendMcMsg(TIRO_QUE_VCA, TIRO_APP_NAME, TIRO_MSG_RESTART_VCA, 0, nullptr) == FWK_SUCCESS) {
        TIRO_LOG(kZoneError, "Sent the message %x successfully to %d to restart VCA", TIRO_MSG_RESTART_VCA,
                 TIRO_QUE_VCA);
    } else {
        TIRO_LOG(kZoneError, "Could not send the message %x to %d to restart VCA", TIRO_MSG_RESTART_VCA,
                 TIRO_QUE_VCA);
    }
    return true;
}

// The services may answer at once. Their answers reach the manager through the main thread, and
// the manager counts them only once it knows what it waits for: so the earlier answers are
// forgotten and the manager is told before either service is asked. Its queue then holds the wait
// ahead of any answer to this request.
void PrepareForReleaseAnswers(uint32_t what) {
    // The reset must come before the wait message, and both before the release requests. A reset
    // made after a request could wipe out an answer that had already arrived.
    TIRO_ResetResourceReleaseStatus();
    SendWaitForRelease(what);
}

eFwkStatus RequestMapRelease(TIRO_Installer* installer) {
    // With the resources already released, no request goes out and the manager is not told to
    // wait, since no new answer would come to end that wait.
    if (installer->m_bResourcesReleased) return FWK_SUCCESS;
    PrepareForReleaseAnswers(kWaitMapRelease);
    // Both services are asked, whatever the first answer.
    const bool nav = RequestReleaseFrmOtherModules(installer, TIRO_QUE_NAV) == FWK_SUCCESS;
    // This result has a variable of its own because a single && expression would skip the second
    // request once the first had failed.
    const bool vca = RequestReleaseFrmOtherModules(installer, TIRO_QUE_VCA) == FWK_SUCCESS;
    if (!nav || !vca) {
        TIRO_LOG(kZoneError, "Could not send the NAV/VCA Resource Release request");
        return FWK_FAILURE;
    }
    TIRO_LOG(kZoneInfo, "Resource Release request for both NAV/VCA  sent successfully");
    return FWK_SUCCESS;
}

eFwkStatus RequestNavVoiceRelease(TIRO_Installer* installer) {
    // Only voice control is asked on this path, so the manager gets payload 7 and not the 6 that
    // announces two services.
    PrepareForReleaseAnswers(kWaitNavVoiceRelease);
    if (RequestReleaseFrmOtherModules(installer, TIRO_QUE_VCA) != FWK_SUCCESS) {
        TIRO_LOG(kZoneError, "Could not send the VCA Resource Release request");
        return FWK_FAILURE;
    }
    return FWK_SUCCESS;
}

// The list is accepted and there is room: the medium gets the packages into the install cache,
// unless an earlier request completed the copy already.
eFwkStatus StartDownload(TIRO_Installer* installer, uint32_t resourceCase) {
    eFwkStatus result = FWK_SUCCESS;
    {
        TIRO_PersistLock lock(PERSIST_INSTALL_SESSION);
        // Changed in memory only at this point; PublishInstallSession writes it out just before
        // the copy starts.
        if (lock.Exists()) ObjInstall_session->install_status_flag = 0;
    }
    // The image is removed before the copy so that its space is available to the new package.
    // Other resource cases never reach the removal, because && stops at the first condition.
    if (resourceCase == TIRO_RESOURCE_CASE_NAV_VOICE && !RemoveVoiceNavImage()) result = FWK_FAILURE;

    bool copied = false;
    {
        TIRO_PersistLock lock(PERSIST_SW_UPDATE);
        if (lock.Exists()) {
            copied = Obj_PersistData->Copy_to_cache_flag != 0;
            if (!copied) {
                // The failure mark is written before the copy begins and taken back by
                // HandleDownloadErrors on success. A copy cut short, for example by a loss of
                // power, therefore leaves the mark at 1.
                Obj_PersistData->ObjSessionStatus.Binary_Download_Failure = 1;
                TIRO_Write_ImmPersist(PERSIST_SW_UPDATE);
            }
        }
    }
    int download = TIRO_ERROR;
    if (!copied) {
        PublishInstallSession();
        // The start request for VHM goes to the manager before the copy begins, and so ahead of
        // the message that reports how the copy ended.
        if (installer->isVHMToBeStarted()) {
            TIRO_InstallSendToManager(ETIRO_Manager_StartVHM);
        } else {
            TIRO_LOG(kZoneInfo, "LST file contains only one package that is of utility type or update type is "
                                "Tether.Hence VHM will not be started");
        }
        download = installer->DownloadPackages();
    }
    // One place handles each outcome, including a download that has merely been started and will
    // finish later.
    HandleDownloadErrors(installer, download);
    return result;
}

}  // namespace

// Gives TIRO_OK when the copy may start; other codes tell the caller what to wait for or why to
// stop. For a list that is already parsed the result begins as TIRO_OK, so a resumed request goes
// straight to setting its copy paths and a new one straight to the space check.
int tiro_instlprocess_pre_installation(TIRO_Installer* installer, bool resume) {
    TIRO_LOG(kZoneTrace, "+");
    bool parsed = false;
    {
        TIRO_PersistLock lock(PERSIST_SW_UPDATE);
        if (!lock.Exists()) {
            TIRO_LOG(kZoneError, "Object Obj_PersistData = NULL");
            return TIRO_ERROR;
        }
        // The flag is copied out so that the lock is free again before parsing; the blocks after
        // the parse take the same lock.
        parsed = Obj_PersistData->LST_Parse != 0;
    }
    InstallerData* data = TIRO_Installer::get_dataObj();
    int result = TIRO_OK;
    if (parsed) {
        TIRO_LOG(kZoneInfo, "LST/BOM File is already parsed !!");
    } else {
        result = TIRO_ParseLSTFile(installer, resume);
        if (result == TIRO_OK) {
            TIRO_LOG(kZoneInfo, "LST File is parsed successfully");
            const TIRO_Section_tag* section = data->get_lstObj_pointer()->current_section();
            // A parse that succeeds without a selected section counts as not silent.
            const bool silent = section != nullptr && section->has_option(LST_OPT_SilentInstall);
            {
                TIRO_PersistLock lock(PERSIST_SW_UPDATE);
                if (lock.Exists()) {
                    // From here on a further call skips the parser, until HandleDownloadErrors
                    // clears the flag after a failed download.
                    Obj_PersistData->LST_Parse = 1;
                    Obj_PersistData->LST_Validation = 1;
                    Obj_PersistData->SilentInstall_flag = silent ? 1 : 0;
                    TIRO_Write_ImmPersist(PERSIST_SW_UPDATE);
                }
            }
            {
                TIRO_PersistLock lock(PERSIST_INSTALL_SESSION);
                if (lock.Exists()) {
                    ObjInstall_session->update_mode = static_cast<uint32_t>(data->get_UpdateMode_type());
                    TIRO_Write_ImmPersist(PERSIST_INSTALL_SESSION);
                }
            }
        } else if (result == WAIT_FOR_USB) {
            // LST_Parse is not set on this path, so the next call parses the list again once the
            // stick is connected.
            TIRO_LOG(kZoneInfo, "Waiting  for USB connection for Map and Nav voice resuming\n");
        } else {
            // A list that cannot be used ends the request here: a cloud update reports status 0,
            // and the parser's own code is returned without a space check.
            if (TIRO_IsCloudUpdateType(data->get_Update_type())) TIRO_ReportStatusToCloud(installer, 0);
            if (TIRO_ResetTransactionSession()) {
                TIRO_PersistLock lock(PERSIST_SW_UPDATE);
                if (lock.Exists()) {
                    Obj_PersistData->ObjSessionStatus.Binary_Download_Failure = 1;
                    TIRO_Write_ImmPersist(PERSIST_SW_UPDATE);
                }
            }
            TIRO_LOG(kZoneTrace, "-");
            return result;
        }
    }
    if (!resume) {
        // The space check replaces the parse result, so its code is what the caller sees for a new
        // request.
        result = installer->validate_available_space();
        if (result == TIRO_OK) {
            TIRO_LOG(kZoneInfo, "DOZOZO:: Space Available for Installation !!!");
        } else {
            TIRO_LOG(kZoneError, "DOZOZO:: Space Not Available for Installation !!!");
        }
    } else if (result != WAIT_FOR_USB) {
        // Skipped while the stick is awaited, so that WAIT_FOR_USB reaches the caller unchanged.
        result = installer->set_resume_copy_path();
    }
    TIRO_LOG(kZoneTrace, "-");
    return result;
}

// Runs the same preparation for a request that is taken up again, but reports its failure as
// InstallFail where a first attempt leads to DownloadFail. With `waitsForUsb` false, WAIT_FOR_USB
// is treated as a failure like any other code.
int tiro_instlprocess_resume_pre_installation(TIRO_Installer* installer, bool resume, bool waitsForUsb) {
    {
        TIRO_PersistLock lock(PERSIST_INSTALL_SESSION);
        if (lock.Exists()) ObjInstall_session->install_status_flag = 0;
    }
    B_Wakeup = 0;
    const int result = tiro_instlprocess_pre_installation(installer, resume);
    if (waitsForUsb && result == WAIT_FOR_USB) {
        TIRO_LOG(kZoneInfo, "Waiting  for USB connection for Map and Nav voice resuming\n");
        return result;
    }
    if (result != TIRO_OK) {
        TIRO_LOG(kZoneError, "DOZOZO:: Error in pre-installation process, stop installation !!!");
        const InstallErrorInfo error{result, 4, 0};
        TIRO_InstallSendToManager(ETIRO_Manager_InstallFail, sizeof error, &error);
    }
    return result;
}

// Maps a result code to its next step. The returned status concerns that step and not the code
// passed in: an unknown error code is reported to the manager and still gives FWK_SUCCESS.
eFwkStatus tiro_handle_pre_installation_errors(TIRO_Installer* installer, int result, uint32_t resourceCase) {
    switch (result) {
        case LST_ALREADY_PROCESSED:
            return TIRO_InstallSendToManager(ETIRO_Manager_LSTAlreadyProcessed);
        case RES_RELEASE_NAV_VCA:
            return RequestMapRelease(installer);
        case RES_RELEASE_VCA:
            return RequestNavVoiceRelease(installer);
        case TIRO_OK:
            return StartDownload(installer, resourceCase);
        default:
            TIRO_LOG(kZoneError, "DOZOZO:: Error in pre-installation process, stop installation !!!");
            SendDownloadFail(result, 4);
            return FWK_SUCCESS;
    }
}

// Tells three outcomes apart: copied, still running, and failed. Running changes no record and
// sends no message, so a failure mark set by StartDownload stays in place until a final result is
// handled.
void HandleDownloadErrors(TIRO_Installer* installer, int result) {
    InstallerData* data = TIRO_Installer::get_dataObj();
    const int type = data->get_Update_type();
    if (result == TIRO_OK) {
        TIRO_LOG(kZoneInfo, "Copied packages successfully to cache\n");
        {
            TIRO_PersistLock lock(PERSIST_SW_UPDATE);
            if (lock.Exists()) {
                Obj_PersistData->Copy_to_cache_flag = 1;
                Obj_PersistData->ObjSessionStatus.Binary_Download_Failure = 0;
                TIRO_Write_ImmPersist(PERSIST_SW_UPDATE);
            }
        }
        PublishInstallSession();
        if (TIRO_IsCloudUpdateType(type)) TIRO_ReportStatusToCloud(installer, 5);
        if (type == UPDATE_TYPE_USB) ClearStickPackageMarks(installer);
        // Sent last, so that the copy flag is already 1 and the stick packages' marks are cleared
        // when the manager acts on it.
        TIRO_InstallSendToManager(ETIRO_Manager_DownloadSuccess);
        return;
    }
    if (result == DWNLD_CALLBACK_PENDING) {
        TIRO_LOG(kZoneInfo, "Downloading via Tether is started and follow a call back");
        return;
    }
    TIRO_LOG(kZoneError, "Error in copying packages to cache\n");
    SendDownloadFail(result, 1);
    if (TIRO_ResetTransactionSession()) {
        TIRO_PersistLock lock(PERSIST_SW_UPDATE);
        if (lock.Exists()) {
            // With LST_Parse at 0 the next pre-installation reads the list again.
            Obj_PersistData->ObjSessionStatus.Binary_Download_Failure = 1;
            Obj_PersistData->LST_Parse = 0;
            Obj_PersistData->LST_Validation = 0;
            TIRO_Write_ImmPersist(PERSIST_SW_UPDATE);
        }
    }
    // A USB update stick keeps its list parsed for the next try; any other medium parses again.
    if (type != UPDATE_TYPE_USB && result == LST_PKG_FILE_NOT_FOUND) {
        {
            // This block does not depend on the session reset above: a missing package file on
            // another medium clears the parse flags even when that reset returned false.
            TIRO_PersistLock lock(PERSIST_SW_UPDATE);
            if (lock.Exists()) {
                Obj_PersistData->LST_Parse = 0;
                Obj_PersistData->LST_Validation = 0;
                TIRO_Write_ImmPersist(PERSIST_SW_UPDATE);
            }
        }
        if (data->get_UpdateMode_type() == UPDATE_MODE_USB_PROV) {
            // Bit 6 is set for a missing package file during USB provisioning, not for other copy
            // errors; a return of 0 means it was delivered.
            if (sendDTCBitfromApptoDiag(6, 1) == 0) {
                TIRO_LOG(kZoneInfo, "DID DTC bit is set\n");
            } else {
                TIRO_LOG(kZoneError, "Error in setting the DID DTC bit\n");
            }
        }
    }
}

// FWK_SUCCESS means that the request was sent, not that the resource is free. The answer arrives
// separately, which is why the manager is put into its wait beforehand.
eFwkStatus RequestReleaseFrmOtherModules(TIRO_Installer* /*installer*/, uint8_t queueIndex) {
    if (TIRO_SendMcMsg(queueIndex, TIRO_APP_NAME, TIRO_MSG_RELEASE_RESOURCES, 0, nullptr) == FWK_SUCCESS) {
        TIRO_LOG(kZoneError, "Sent the message %x successfully to %d to release resources\n",
                 TIRO_MSG_RELEASE_RESOURCES, queueIndex);
        return FWK_SUCCESS;
    }
    TIRO_LOG(kZoneError, "Could not send the message %x to to %d to release resources\n", TIRO_MSG_RELEASE_RESOURCES,
             queueIndex);
    return FWK_FAILURE;
}

int32_t InstallStatusUpdateToDID419E(TIRO_Installer* /*installer*/, uint8_t status) {
    // The response carries the raw byte, while the log shows it as decimal text: status 5 is sent
    // as the single byte 0x05 and logged as "5".
    const uint8_t buffer[1] = {status};
    TIRO_LOG(kZoneInfo,
             "routineResponse.statusCode = %d\troutineResponse.transactionId=%d\troutineResponse.messageBuffer=%s\t"
             "routineResponse.messageLength=%d",
             static_cast<int>(TIRO_DIAG_STATUS_POSITIVE), 0, std::to_string(status).c_str(), 1);
    const int32_t sent = sendDiagIdResponse_191(TIRO_DIAG_STATUS_POSITIVE, 0, buffer, sizeof buffer);
    if (sent == 0) {
        TIRO_LOG(kZoneInfo, "DID DID419E is successfully sent to Diag module");
    } else {
        TIRO_LOG(kZoneError, "DID DID419E is not sent to Diag module");
    }
    // The sender's code is passed on unchanged, 0 meaning sent, so the caller can react to a
    // failure that is only logged here.
    return sent;
}
