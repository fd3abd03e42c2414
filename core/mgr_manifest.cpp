// Cloud manifest validation and transactions of the update manager.
//
// Before the cloud is asked, the live manifest "CU_BOM.lst" of the download cache is set aside
// (".cache"; an ".old" left by an earlier equal comparison comes back as ".cache" and the live
// one becomes ".prev"). When the cloud answers with a manifest, the new one is compared with the
// set-aside one by SHA-256: equal keeps the packages already in the cache and restores the earlier
// live manifest; different discards them and tells the install thread to start from the new one.
#include <cstdio>
#include <string>

#include "common/command_utils.h"
#include "common/file_utils.h"
#include "common/msg_payload.h"
#include "common/msgq.h"
#include "common/persist.h"
#include "common/security.h"
#include "common/tiro_messages.h"
#include "core/sm_events.h"
#include "core/update_manager.h"
#include "platform/nslog.h"

#include <boost/make_shared.hpp>

namespace {
const unsigned kZoneTrace = 5;
const unsigned kZoneFile = 11;
const unsigned kZoneInfo = 29;
const unsigned kZoneWarn = 30;
const unsigned kZoneError = 31;

const char* const kDownloadCacheDir = "/fs/images/tiro_cache/";
const std::string kManifest = "/fs/images/tiro_cache/CU_BOM.lst";
const std::string kManifestCache = kManifest + ".cache";
const std::string kManifestPrev = kManifest + ".prev";
const std::string kManifestOld = kManifest + ".old";
const std::string kTransSuffix = ".trans";

bool Present(const std::string& path) {
    return TIRO_IsFilePresent(path.c_str()) == FWK_SUCCESS;
}

// A rename of the manifest rotation, logged either way.
bool MoveLogged(const std::string& from, const std::string& to) {
    if (TIRO_RenameFile(from.c_str(), to.c_str()) == FWK_SUCCESS) {
        TIRO_LOG(kZoneInfo, "Moved file from %s to %s", from.c_str(), to.c_str());
        return true;
    }
    TIRO_LOG(kZoneError, "Could not moved file %s to %s", from.c_str(), to.c_str());
    return false;
}

void RemoveLogged(const std::string& path) {
    if (TIRO_Remove_Files(path.c_str()) == FWK_SUCCESS) {
        TIRO_LOG(kZoneInfo, "Removed file %s successfully", path.c_str());
    } else {
        TIRO_LOG(kZoneError, "Could not remove file %s", path.c_str());
    }
}
}  // namespace

void UPDMGR_Mgr::RenameWAManifestFile() {
    TIRO_LOG(kZoneFile, "+");
    if (Present(kManifestOld)) {
        if (TIRO_RenameFile(kManifestOld.c_str(), kManifestCache.c_str()) != FWK_SUCCESS) {
            TIRO_LOG(kZoneError, "Error: Unable to move %s to %s", kManifestOld.c_str(), kManifestCache.c_str());
            TIRO_LOG(kZoneFile, "-");
            return;
        }
        TIRO_LOG(kZoneInfo, "Moved file from %s to %s", kManifestOld.c_str(), kManifestCache.c_str());
        if (Present(kManifest)) {
            if (TIRO_RenameFile(kManifest.c_str(), kManifestPrev.c_str()) == FWK_SUCCESS) {
                TIRO_LOG(kZoneInfo, "Moved file from %s to %s", kManifest.c_str(), kManifestPrev.c_str());
            } else {
                TIRO_LOG(kZoneError, "Error: Unable to move %s to %s", kManifest.c_str(), kManifestPrev.c_str());
            }
        }
    } else if (Present(kManifest)) {
        if (TIRO_RenameFile(kManifest.c_str(), kManifestCache.c_str()) == FWK_SUCCESS) {
            TIRO_LOG(kZoneInfo, "Moved file from %s to %s", kManifest.c_str(), kManifestCache.c_str());
        } else {
            TIRO_LOG(kZoneError, "Error: Unable to move %s to %s", kManifest.c_str(), kManifestCache.c_str());
        }
    } else {
        TIRO_LOG(kZoneInfo, "no %s present in cache", kManifest.c_str());
    }
    TIRO_LOG(kZoneFile, "-");
}

eFwkStatus UPDMGR_Mgr::CompareManifestUpdateCache() {
    TIRO_LOG(kZoneFile, "+");
    std::string cachedHash;
    std::string newHash;
    const bool both = Present(kManifestCache) && Present(kManifest);
    if (both) {
        cachedHash = TIRO_Calculate_Hash_Value(kManifestCache.c_str());
        newHash = TIRO_Calculate_Hash_Value(kManifest.c_str());
    } else {
        TIRO_LOG(kZoneInfo, "files %s or %s are not present for hash calculation", kManifestCache.c_str(),
                 kManifest.c_str());
    }

    bool equal = false;
    if (cachedHash.empty() || newHash.empty()) {
        TIRO_LOG(kZoneWarn, "Hash values are empty !!");
        if (!both) {
            // Nothing set aside to compare with (first cloud update): keep what is cached.
            TIRO_LOG(kZoneFile, "-");
            return FWK_SUCCESS;
        }
        // Both manifests are there but one could not be hashed (unreadable or empty): two empty
        // digests would compare equal, so this can never count as "no change".
        TIRO_LOG(kZoneWarn, "DOZOZO:: hash of %s or %s not available, manifests treated as different",
                 kManifestCache.c_str(), kManifest.c_str());
    } else {
        equal = TIRO_Compare_Hash_Value(cachedHash.c_str(), newHash.c_str()) == FWK_SUCCESS;
    }

    if (equal) {
        TIRO_LOG(kZoneInfo, "DOZOZO::hashed values of cache BOM file and Downloaded BOM match");
        RemoveLogged(kManifest);
        if (Present(kManifestPrev)) {
            MoveLogged(kManifestPrev, kManifest);
            MoveLogged(kManifestCache, kManifestOld);
        } else {
            MoveLogged(kManifestCache, kManifest);
        }
        TIRO_LOG(kZoneFile, "-");
        return FWK_SUCCESS;
    }

    RemoveLogged(kManifestCache);
    RemoveLogged(kManifestPrev);
    if (TIRO_RemovePackageArchives(kDownloadCacheDir) == FWK_SUCCESS) {
        TIRO_LOG(kZoneFile, "Removed the downloaded packages of %s", kDownloadCacheDir);
    } else {
        TIRO_LOG(kZoneError, "Could not remove the downloaded packages of %s", kDownloadCacheDir);
    }
    TIRO_LOG(kZoneFile, "-");
    return FWK_FAILURE;
}

eFwkStatus UPDMGR_Mgr::ValidateWAManifestFile(HFWKAPP hApp) {
    TIRO_LOG(kZoneFile, "+");
    uint8_t userSelected = 0;
    if (TIRO_ReadMsgPayload(hApp, &userSelected, sizeof(userSelected))) {
        m_isUserSelCUTriggered = userSelected != 0;
        TIRO_LOG(kZoneInfo, "Success info for isUserSelCUTriggered is :%d", static_cast<int>(userSelected));
    } else {
        TIRO_LOG(kZoneError, "Error isUserSelCUTriggered info not available");
        m_isUserSelCUTriggered = false;
    }

    if (CompareManifestUpdateCache() != FWK_SUCCESS) {
        TIRO_LOG(kZoneInfo, "BOM files are different, restarting download from new BOM");
        if (TIRO_SendMessageToQueue(m_installThreadName.c_str(), TIRO_MGR_THREAD_NAME,
                                    ETIRO_Manager_Consider_NewManifest, 0, nullptr) == FWK_SUCCESS) {
            TIRO_LOG(kZoneInfo, "TIRO_SendMessageToQueue success of ETIRO_Manager_Consider_NewManifest msg");
        } else {
            TIRO_LOG(kZoneError, "TIRO_SendMessageToQueue failed of ETIRO_Manager_Consider_NewManifest msg");
        }
    } else {
        TIRO_LOG(kZoneInfo, "BOM files are same, resuming from the current BOM");
    }

    FwkPostEvent(boost::make_shared<CEventData>(evValidDire));
    TIRO_LOG(kZoneTrace, "evValidDire event posted");
    m_cuTriggered = false;
    TIRO_LOG(kZoneFile, "-");
    return FWK_SUCCESS;
}

bool UPDMGR_Mgr::HandleTransaction() {
    TIRO_LOG(kZoneFile, "+");
    if (m_ObjTrans_session == nullptr || !m_startupResumeCheck) {
        TIRO_LOG(kZoneFile, "-");
        return false;
    }
    uint8_t transaction = 0;
    uint8_t installed = 0;
    {
        TIRO_PersistLock lock(PERSIST_TRANSACTION_SESSION);
        if (lock.Exists()) {
            transaction = m_ObjTrans_session->Transaction_flag;
            installed = m_ObjTrans_session->Trans_Install_flag;
        }
    }
    if (transaction == 0 || installed == 0) {
        TIRO_LOG(kZoneFile, "-");
        return false;
    }

    std::string found;
    if (GetFileWithExtension(kDownloadCacheDir, kTransSuffix, found) != FWK_SUCCESS || !Present(found)) {
        TIRO_LOG(kZoneFile, "-");
        return false;
    }
    // Only a name that ends in its first ".trans" is a transaction list; "x.trans.bak" or a list
    // still being written ("x.trans.temp") is not.
    const size_t at = found.find(kTransSuffix);
    if (at == std::string::npos || at + kTransSuffix.size() != found.size()) {
        TIRO_LOG(kZoneWarn, "Error: The found path %s is not exactly ends with .trans", found.c_str());
        TIRO_LOG(kZoneFile, "-");
        return false;
    }
    const std::string target = found.substr(0, at);
    TIRO_RemoveFile(target.c_str());  // an earlier list of that name gives way; none is no error
    if (TIRO_RenameFile(found.c_str(), target.c_str()) != FWK_SUCCESS) {
        TIRO_LOG(kZoneError, "Error: Unable to move %s to %s", found.c_str(), target.c_str());
        TIRO_LOG(kZoneFile, "-");
        return false;
    }
    TIRO_LOG(kZoneInfo, "Moved file from %s to %s", found.c_str(), target.c_str());
    if (TIRO_SendMessageToQueue(m_installThreadName.c_str(), TIRO_MGR_THREAD_NAME,
                                ETIRO_Manager_Activate_Transaction, 0, nullptr) != FWK_SUCCESS) {
        TIRO_LOG(kZoneError, "Failed to send ETIRO_Manager_Activate_Transaction msg to Installer Manager\n");
        TIRO_LOG(kZoneFile, "-");
        return false;
    }
    TIRO_LOG(kZoneInfo, "TIRO_SendMessageToQueue success of ETIRO_Manager_Activate_Transaction msg\n");
    TIRO_LOG(kZoneFile, "-");
    return true;
}
