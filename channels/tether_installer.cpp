/*
 * Runs a package download in which the phone app writes the files while this code asks, measures
 * and decides. A DownloadNext command makes DownloadManager pick the first package that is neither
 * cached nor installed, and SendReqstToDownLoad asks the app for it. When HandleDownloadCallbacks
 * finds the file at its announced size, CompletePackage marks it and queues DownloadNext again,
 * until ReportAllDownloaded tells the manager that nothing is left. DownloadPkg_Index and
 * m_requestedComplete tie incoming chunks to the current request, and the byte counters come from
 * the update record, read under its lock. A pause or the loss of the app ends in a failure message
 * instead.
 */
#include "channels/tether_installer.h"

#include <cstring>

#include "channels/cloud_medium.h"
#include "channels/phone_link_service.h"
#include "common/file_utils.h"
#include "common/msgq.h"
#include "common/persist.h"
#include "common/tiro_messages.h"
#include "common/tiro_result_codes.h"
#include "common/tiro_types.h"
#include "common/vhm_notices.h"
#include "install/manager_messages.h"
#include "install/pre_installation.h"
#include "inventory/write_patrol/write_patrol.h"
#include "packages/model/lst_model.h"
#include "platform/files.h"
#include "platform/nslog.h"

namespace {

constexpr unsigned kZoneTrace = 11;
constexpr unsigned kZoneInfo = 29;
constexpr unsigned kZoneError = 31;
constexpr unsigned kZoneValues = 53;

constexpr const char* kCuManifest = "/fs/images/tiro_cache/CU_BOM.lst";
// Sent for every package alike; the location field is what tells the app which one to fetch.
constexpr const char* kRequestName = "Dummy_package.tar.gz";
constexpr uint8_t kProgressAfterFailure = 100;
// Negative on purpose: the range check in HandleDownloadCallbacks then rejects a chunk that
// arrives before the first request.
constexpr int32_t kNoPackage = -1;

// Dereferences the pointer without a test, so the installer data must exist before any operation
// that calls this.
InstallerData& Data() { return *TIRO_Installer::get_dataObj(); }

unsigned long long Ull(uint64_t value) { return static_cast<unsigned long long>(value); }

// The package counters that the main thread's chunk handler keeps in the update record.
struct ChunkCounters {
    uint64_t total = 0;
    uint64_t downloaded = 0;
};

// Copies both counters under one lock, so they belong to the same moment. Without an update record
// both stay 0, and the callers' test for a nonzero file size keeps that 0 from matching an empty
// file.
ChunkCounters ReadCounters() {
    ChunkCounters c;
    TIRO_PersistLock lock(PERSIST_SW_UPDATE);
    if (lock.Exists()) {
        c.total = Obj_PersistData->total_pkg_size;
        c.downloaded = Obj_PersistData->downloaded_size;
    }
    return c;
}

// The two names reach one file: the same device and inode, whatever the spelling ("//", "./",
// a link). A name that cannot be looked up is no file.
bool SameFile(const char* a, const std::string& b) {
    // The null test in the return expression comes before the lookups, so a null name gives false
    // without reaching plat::Stat.
    struct stat sa {};
    struct stat sb {};
    return a != nullptr && plat::Stat(a, &sa) == 0 && plat::Stat(b, &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

// Copies `text` into a NUL-terminated field of `size` bytes; false when it had to be cut.
bool CopyField(char* field, size_t size, const std::string& text) {
    // `size` must be at least 1, or size - 1 would wrap around. With a field of 350 bytes, a text
    // of 400 characters gives n = 349, the NUL goes to field[349] and the result is false; a text
    // of exactly 349 characters still fits and gives true.
    const size_t n = text.size() < size - 1 ? text.size() : size - 1;
    std::memcpy(field, text.data(), n);
    field[n] = '\0';
    return n == text.size();
}

// Sender and receiver are the same thread: the command goes through the queue, so the current
// handler finishes before DownloadManager scans the list again.
eFwkStatus SendDownloadNext() {
    return TIRO_SendMessageToQueue(TIRO_INSTALL_THREAD_NAME, TIRO_INSTALL_THREAD_NAME, ETIRO_Installer_DownloadNext,
                                   0, nullptr);
}

// The receiver gets the code as the first value of the triple; the other two are fixed at 1 and 0.
// A failed send is only logged.
void SendDownloadFail(int32_t code) {
    const InstallErrorInfo error{code, 1, 0};
    if (TIRO_InstallSendToManager(ETIRO_Manager_DownloadFail, sizeof error, &error) != FWK_SUCCESS) {
        TIRO_LOG(kZoneError, "Message couldn't send: ETIRO_Manager_DownloadFail [%d] to %s", code,
                 TIRO_MGR_THREAD_NAME);
    }
}

// Ends the chain of DownloadNext commands: the callers queue no further one after this.
void ReportAllDownloaded() {
    TIRO_LOG(kZoneInfo, "DOZOZO::All Packages are copied");
    if (TIRO_InstallSendToManager(ETIRO_Manager_DownloadSuccess) != FWK_SUCCESS) {
        TIRO_LOG(kZoneError, "Message couldn't send: ETIRO_Manager_DownloadSuccess to %s", TIRO_MGR_THREAD_NAME);
    }
}

// Package `index` has its whole size in the cache: marked, and the next one asked for.
void CompletePackage(int32_t index, const ChunkCounters& counters) {
    InstallerData& data = Data();
    const std::string name = data.get_packagename(index);
    TIRO_LOG(kZoneInfo, "pkg %s is completely downloaded", name.c_str());
    TIRO_LOG(kZoneInfo, "Downloaded package No = %d", static_cast<int>(index));
    // The mark has to be set before the next DownloadNext is handled. DownloadManager scans from
    // index 0 every time, and without the mark it would pick this same package again.
    TIRO_CloudMarkDownloaded(index);
    TIRO_LOG(kZoneValues, "TIRO Tether: Download completed details ================== start ");
    TIRO_LOG(kZoneValues, "AppID = %u", static_cast<unsigned>(TiroAppID.load()));
    TIRO_LOG(kZoneValues, "Package name = %s", name.c_str());
    TIRO_LOG(kZoneValues, "Package number = %d", static_cast<int>(index));
    TIRO_LOG(kZoneValues, "Total size = %llu", Ull(counters.total));
    TIRO_LOG(kZoneValues, "Downloaded size = %llu", Ull(counters.downloaded));
    TIRO_LOG(kZoneValues, "TIRO Tether: Download completed details ================== end");
    if (SendDownloadNext() != FWK_SUCCESS) {
        TIRO_LOG(kZoneError, "Message couldn't send: ETIRO_Installer_DownloadNext to %s", TIRO_INSTALL_THREAD_NAME);
    }
}

}  // namespace

// The object is built on the first call, and every call returns the same pointer. It belongs to
// this function, so callers must not delete it.
TIRO_Installer* TIRO_TetherInstallerMedium() {
    static TIRO_TetherInstaller medium;
    return &medium;
}

// ---- Manifest, request steps and type ------------------------------------------------------------

int TIRO_TetherInstaller::ManifestfilePath(std::string& path) {
    TIRO_LOG(kZoneInfo, "TIRO via Tether Update is started ..");
    return TIRO_CloudManifestPath(kCuManifest, true, path);
}

int TIRO_TetherInstaller::PreDownloadMediumSpecific() {
    TIRO_LOG(kZoneInfo, "Tether download started");
    TIRO_CloudClearUsbLeftovers();
    return 0;
}

int TIRO_TetherInstaller::PreInstallMediumSpecific(bool resume) {
    TIRO_LOG(kZoneTrace, "+");
    // Stays 0 when nothing is resumed, and the list already in memory is used as it is. On a
    // resume the result of the new parse is what the caller gets.
    int result = 0;
    // An installation resumed after a restart starts with no list in memory, and the resume has
    // cleared the parse marks: without parsing the manifest again the version check finds no
    // package and the interrupted update fails. The installation request reports a failure here.
    if (resume) result = tiro_instlprocess_pre_installation(this, true);
    TIRO_LOG(kZoneTrace, "-");
    return result;
}

// The comparison only says whether the type is this medium's; TakeUpdateType turns that into the
// medium or null.
TIRO_Installer* TIRO_TetherInstaller::Initialize(int type) { return TakeUpdateType(type, type == UPDATE_TYPE_TETHER); }

int TIRO_TetherInstaller::validate_available_space() {
    TIRO_LOG(kZoneInfo, "No space check for the phone-link download");
    return 0;
}

uint64_t TIRO_TetherInstaller::GetSizeofPkgsToBeInstalled(const std::string& /*path*/) {
    TIRO_LOG(kZoneTrace, "+");
    TIRO_LOG(kZoneTrace, "-");
    return 0;
}

// ---- Download -------------------------------------------------------------------------------------

int TIRO_TetherInstaller::DownloadPackages() {
    TIRO_LOG(kZoneTrace, "+");
    StopWritePatrolThread();
    // A new download: no chunk counts until its first request.
    DownloadPkg_Index = kNoPackage;
    m_requestedComplete = false;
    const std::string pkgDir = Data().get_Pkg_dir();
    // The normal result is "pending", not success, because at this point a command has only been
    // queued. How the download ends reaches the manager later as a DownloadSuccess or DownloadFail
    // message.
    int result = DWNLD_CALLBACK_PENDING;
    if (SendDownloadNext() == FWK_SUCCESS) {
        TIRO_LOG(kZoneInfo, "Message Sent: To download[TCU] packages from %s to %s [ID %x]", "TetherService",
                 pkgDir.c_str(), ETIRO_Installer_DownloadNext);
    } else {
        TIRO_LOG(kZoneError, "Message couldn't send: To download[TCU] packages from %s to %s [ID %x]",
                 "TetherService", pkgDir.c_str(), ETIRO_Installer_DownloadNext);
        result = TIRO_ERROR;
    }
    TIRO_LOG(kZoneTrace, "-");
    return result;
}

int TIRO_TetherInstaller::DownloadManager() {
    TIRO_LOG(kZoneTrace, "+");
    InstallerData& data = Data();
    const TIRO_Section_tag* section = TIRO_InstallerSection();
    const int32_t count = TIRO_SectionPackageCount(section);
    // Leaving here on 0 also protects the division by `count` in the loop below.
    if (count == 0) {
        TIRO_LOG(kZoneError, "DOZOZO:: No package section to download via Tether");
        TIRO_LOG(kZoneTrace, "-");
        return FWK_FAILURE;
    }
    bool requested = false;
    bool reported = false;
    int32_t progress = 0;
    // Each package adds 50 and the sum is divided by the count, so downloading fills only the
    // lower half of the bar. With four packages, indices 0 to 3 show 0, 12, 25 and 37.
    for (int32_t i = 0; i < count; ++i, progress += 50) {
        if (TIRO_CloudPackageDownloaded(i)) {
            TIRO_LOG(kZoneInfo, "DOZOZO:: Pkg %s already copied/downloaded to cache", data.get_packagename(i).c_str());
            // Holds only when the scan ends on a cached package and asked for nothing on the way.
            // With packages cached, installed, cached, the report goes out here; with cached,
            // cached, installed, the last one takes the `continue` below and the check after the
            // loop reports.
            if (i == count - 1 && !requested) {
                ReportAllDownloaded();
                reported = true;
            }
        } else if (TIRO_GetPackageMark(TIRO_PackageMark::PostScript, i) != 0) {
            // The loop header still adds 50 to `progress`, so an installed package counts towards
            // the bar like a cached one.
            continue;  // installed already
        } else if (!requested) {
            tiro_show_cuprogressbar(static_cast<uint8_t>(progress / count));
            const std::string path = data.get_copy_path(i);
            TIRO_LOG(kZoneInfo, "DOZOZO:: Downloading for the TCU");
            TIRO_LOG(kZoneInfo, "Downloading the package %s", path.c_str());
            // The index and the cleared flag must be in place before the request: chunks are
            // matched against them, and SendReqstToDownLoad itself sets the flag again when the
            // file turns out to be complete.
            DownloadPkg_Index = i;
            m_requestedComplete = false;
            TIRO_LOG(kZoneInfo, "Downloading package No = %d", static_cast<int>(i));
            SendReqstToDownLoad(section->Open[i].c_str(), path.c_str());
            // One request per scan. The loop runs on after it, but the later packages can only be
            // logged as cached or skipped.
            requested = true;
        }
    }
    // Every package left was installed already (the last one among them): nothing to ask for, so
    // nothing would ever move the download on.
    if (!requested && !reported) ReportAllDownloaded();
    TIRO_LOG(kZoneTrace, "-");
    return 0;
}

int TIRO_TetherInstaller::SendReqstToDownLoad(const char* location, const char* path) {
    TIRO_LOG(kZoneTrace, "+");
    const ChunkCounters counters = ReadCounters();
    TetherDownloadRequest request;
    request.AppID = TiroAppID.load();
    uint64_t size = 0;
    bool complete = false;
    if (TIRO_IsFilePresent(path) == FWK_SUCCESS) {
        TIRO_LOG(kZoneInfo, "Destination file %s is already present", path);
        size = TIRO_GetFileSize(path);
        // An empty file is no package, whatever total is on record.
        if (size != 0 && size == counters.total) {
            TIRO_LOG(kZoneInfo, "Package %s is completely downloaded", path);
            complete = true;
        } else {
            // Reached for a file that exists but is not complete; without a file the three sizes
            // keep their 0 and the app starts from the beginning. With a total of 1000, 400 bytes
            // counted and a 400-byte file, the request says total 1000, remaining 600, offset 400.
            request.total_size = static_cast<uint32_t>(counters.total);
            // The app never hears of a negative remainder.
            request.remaining =
                static_cast<uint32_t>(counters.downloaded < counters.total ? counters.total - counters.downloaded : 0);
            request.offset = static_cast<uint32_t>(size);
        }
    }
    TIRO_LOG(kZoneValues, "TIRO Tether: Download Request details ================== start ");
    TIRO_LOG(kZoneValues, "AppID = %u", static_cast<unsigned>(request.AppID));
    TIRO_LOG(kZoneValues, "Package name = %s", path);
    TIRO_LOG(kZoneValues, "Total size = %llu", Ull(counters.total));
    TIRO_LOG(kZoneValues, "Downloaded size = %llu", Ull(counters.downloaded));
    TIRO_LOG(kZoneValues, "Offset = %llu", Ull(size));
    TIRO_LOG(kZoneValues, "Remaining = %u", static_cast<unsigned>(request.remaining));
    TIRO_LOG(kZoneValues, "TIRO Tether: Download Request details ================== end");
    if (complete) {
        // Interrupted after its last chunk and before it was marked: no chunk will come for it,
        // so it completes here.
        m_requestedComplete = true;
        // The prepared request is dropped unsent; the DownloadNext queued by this call moves the
        // download on instead.
        CompletePackage(DownloadPkg_Index.load(), counters);
        TIRO_LOG(kZoneTrace, "-");
        return 0;
    }
    // The result can be ignored here, because the constant name is far shorter than the 256-byte
    // field.
    CopyField(request.name, sizeof request.name, kRequestName);
    // A null location becomes an empty text first, since building a std::string from a null
    // pointer is undefined.
    if (!CopyField(request.location, sizeof request.location, location != nullptr ? location : "")) {
        TIRO_LOG(kZoneError, "TIRO Tether: package location cut to %zu characters", sizeof request.location - 1);
    }
    if (TIRO_SendMcMsg(TIRO_QUE_TETHER, TIRO_APP_NAME, TETHER_DOWNLOAD_BINARY_REQ, sizeof request, &request) ==
        FWK_SUCCESS) {
        TIRO_LOG(kZoneInfo, "TIRO Tether: Download binary message sent to Tether");
    } else {
        TIRO_LOG(kZoneError, "TIRO Tether: Error in sending Download binary message to Tether");
    }
    TIRO_LOG(kZoneTrace, "-");
    return 0;
}

int TIRO_TetherInstaller::HandleDownloadCallbacks(const char* path) {
    TIRO_LOG(kZoneTrace, "+");
    const uint64_t size = TIRO_GetFileSize(path);
    TIRO_LOG(kZoneInfo, "%llu bytes of Pkg %s is downloaded", Ull(size), path != nullptr ? path : "");
    const int32_t index = DownloadPkg_Index.load();
    // Checked before the index is used to look up a path: -1 means that nothing has been requested
    // in this download, and the upper bound keeps the index within the package range.
    if (index < 0 || index >= TIRO_MAX_PACKAGES) {
        TIRO_LOG(kZoneError, "TIRO Tether: chunk of %s before any package was requested, ignored",
                 path != nullptr ? path : "");
    } else if (!SameFile(path, Data().get_copy_path(index))) {
        TIRO_LOG(kZoneError, "TIRO Tether: chunk of %s is not of the requested package %s, ignored",
                 path != nullptr ? path : "", Data().get_copy_path(index).c_str());
    } else if (m_requestedComplete.load()) {
        // `path` cannot be null here, because SameFile is false for a null name and the branch
        // above would have been taken. That is why it is logged without the fallback used in the
        // other messages.
        TIRO_LOG(kZoneInfo, "TIRO Tether: chunk of %s after its package was completed, ignored", path);
    } else {
        // Read anew for each chunk, as the main thread changes the counters while the package
        // grows. A file of 4096 bytes against a total of 10000 changes nothing; at 10000 the
        // package completes.
        const ChunkCounters counters = ReadCounters();
        if (size != 0 && size == counters.total) {
            // Set before the completion, so that a further notification for the same file ends in
            // the branch above. Completing twice would queue a second DownloadNext.
            m_requestedComplete = true;
            CompletePackage(index, counters);
        }
    }
    TIRO_LOG(kZoneTrace, "-");
    return 0;
}

int TIRO_TetherInstaller::HandleDownloadPauseCallbacks(uint8_t timedOut) {
    TIRO_LOG(kZoneTrace, "+");
    TIRO_LOG(kZoneInfo, "DOZOZO:: Status of TimerReachedPause [TCU] = %d", static_cast<int>(timedOut));
    {
        // The inner block releases the lock before the failure message is sent, and the resume
        // data is in the record before the manager can react to that message.
        TIRO_PersistLock lock(PERSIST_SW_UPDATE);
        if (lock.Exists()) {
            Obj_PersistData->ObjSessionStatus.Pckg_No_Resume_Download = static_cast<uint32_t>(DownloadPkg_Index.load());
            Obj_PersistData->ObjSessionStatus.Binary_Download_Failure = 1;
            TIRO_Write_ImmPersist(PERSIST_SW_UPDATE);
        }
    }
    TIRO_LOG(kZoneInfo, "Quill -> Sending the message for switching [Only Dummy]");
    SendDownloadFail(DWNLD_STOPPED);
    TIRO_LOG(kZoneTrace, "-");
    // This is the regular result of a pause and does not mean that storing the resume data failed.
    return FWK_FAILURE;
}

int TIRO_TetherInstaller::HandleDownloadMediaDisconnected() {
    TIRO_LOG(kZoneTrace, "+");
    // Done before the failure is reported, so the note about the full cache exists when the
    // manager handles the message. Unlike the pause handler, this one stores no package index
    // itself.
    if (TIRO_CloudNoteCacheFull()) TIRO_LOG(kZoneError, "DOZOZO::System Cache memory full.");
    tiro_show_cuprogressbar(kProgressAfterFailure);
    SendDownloadFail(PKG_DWNLD_FAILURE);
    TIRO_LOG(kZoneTrace, "-");
    return 0;
}
