// HTTP exchanges with the cloud servers.
#include "channels/download_manager.h"

#include <climits>
#include <mutex>
#include <string>

#include "channels/download_control.h"
#include "common/config.h"
#include "common/file_utils.h"
#include "common/module_state.h"
#include "common/vhm_notices.h"
#include "platform/files.h"
#include "platform/nslog.h"

namespace {
const unsigned kZoneTrace = 11;
const unsigned kZoneCurl = 26;
const unsigned kZoneInfo = 29;
const unsigned kZoneError = 31;

// A failed post or size query waits this long before its next attempt (and after its last).
const unsigned kRetryPauseSecs = 40;
const char kInvalidUrl[] = "Invalid URL\n";

std::atomic<Kora3DMChunkFlush> g_chunkFlush{nullptr};

const char* Text(const char* s) { return s != nullptr ? s : "(null)"; }

// The transfer settings of the configuration record, read at each call; the built-in defaults
// while the record does not exist.
struct TransferSettings {
    long connectTimeout;
    long lowSpeedLimit;
    long lowSpeedTime;
    int32_t attempts;  // below 1: no attempt at all
};

TransferSettings ReadSettings() {
    const TiroConfig defaults;
    const TiroConfig* record = Obj_tiro_koraconfig.load();
    const TiroConfig& c = record != nullptr ? *record : defaults;
    return {c.wifi_connection_timeout, c.net_download_low_speed_limit, c.net_download_low_speed_time,
            c.max_num_retry};
}

// The options the manifest and the package GETs share, with the header callback for a download.
void SetGetOptions(CURL* h, const char* url, const TransferSettings& settings, Kora3DMWriteTarget* target,
                   bool headerCallback) {
    curl_easy_setopt(h, CURLOPT_URL, url);
    curl_easy_setopt(h, CURLOPT_DEBUGFUNCTION, Kora3DownLoadManager::Kora3DMOnDebug);
    if (headerCallback) curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, Kora3DownLoadManager::writeHeaderFunction);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, Kora3DownLoadManager::Kora3DMFileWrite);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, settings.connectTimeout);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, settings.lowSpeedLimit);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, settings.lowSpeedTime);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, target);
}

// The JSON header set of the posts; "Expect:" keeps libcurl from waiting for a 100-continue.
tiro_curl::SlistPtr JsonHeaders() {
    tiro_curl::SlistPtr list;
    for (const char* h : {"Accept: application/json", "Content-Type: application/json", "charsets: utf-8", "Expect:"}) {
        curl_slist* grown = curl_slist_append(list.get(), h);
        if (grown == nullptr) break;  // the list so far stays whole
        (void)list.release();
        list.reset(grown);
    }
    return list;
}

// Write callback of the answers that are not kept, and of the size query's headers.
size_t Discard(char*, size_t size, size_t count, void*) { return size * count; }

long ResponseCode(CURL* handle) {
    long code = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &code);
    return code;
}

bool IsSuccessStatus(long code) { return code >= 200 && code < 300; }

// A 505 tells the inventory that the server refused the address.
void NoteInvalidUrl(CURL* handle) {
    if (ResponseCode(handle) == 505) TIRO_AppendErrorMessages(kInvalidUrl);
}

double InfoDouble(CURL* handle, CURLINFO info, CURLcode& status) {
    double value = 0;
    status = curl_easy_getinfo(handle, info, &value);
    return value;
}

double InfoOffset(CURL* handle, CURLINFO info, CURLcode& status) {
    curl_off_t value = 0;
    status = curl_easy_getinfo(handle, info, &value);
    return static_cast<double>(value);
}

// The statistics of a successful consumer-update post (upload speed) or manifest GET (download
// speed) with the path of its file.
void LogStatistics(CURL* handle, const char* path, CURLINFO speedInfo) {
    CURLcode status = CURLE_OK;
    TIRO_LOG(kZoneInfo, "======== DOWLOADING STATISTICS OF %s ======== \n", Text(path));
    const double speed = InfoOffset(handle, speedInfo, status);
    const double seconds = InfoDouble(handle, CURLINFO_TOTAL_TIME, status);
    TIRO_LOG(kZoneInfo, "DOZOZO::Speed: %.3f bytes/sec during %.3f seconds\n", speed, seconds);
}

// What a failed download attempt logs (destination path).
struct AttemptFailure {
    CURLcode code;
    const char* text;
};
const AttemptFailure kAttemptFailures[] = {
    {CURLE_COULDNT_RESOLVE_HOST, "DOZOZO:: Couldn't resolve host [DNS issue] to %s\n"},
    {CURLE_COULDNT_CONNECT, "DOZOZO:: Couldn't connect to %s\n"},
    {CURLE_OPERATION_TIMEDOUT, "DOZOZO:: Operation time out in connecting to %s\n"},
    {CURLE_BAD_DOWNLOAD_RESUME, "DOZOZO:: The download of %s could not be resumed\n"},
};

void LogFailedAttempt(CURLcode code, const char* destPath) {
    for (const AttemptFailure& f : kAttemptFailures) {
        if (f.code == code) {
            TIRO_LOG(kZoneError, f.text, Text(destPath));
            return;
        }
    }
    TIRO_LOG(kZoneError, "DOZOZO:: Some error %d\n", static_cast<int>(code));
}
}  // namespace

std::atomic<long> Kora3DownLoadManager::m_sTotal_download_file_size{0};

void TIRO_HttpGlobalInit() {
    static std::once_flag once;
    std::call_once(once, [] {
        const CURLcode rc = curl_global_init(CURL_GLOBAL_DEFAULT);
        if (rc != CURLE_OK) TIRO_LOG(kZoneError, "curl_global_init failed: %s", curl_easy_strerror(rc));
    });
}

bool Kora3DM_FlushChunk(FILE* file) {
    if (std::fflush(file) != 0) return false;
    TIRO_SyncFileSystems();
    return true;
}

void Kora3DM_SetChunkFlushForBenchmark(Kora3DMChunkFlush flush) { g_chunkFlush = flush; }

Kora3DownLoadManager::Kora3DownLoadManager() : m_handle(curl_easy_init()) {
    if (!m_handle) TIRO_LOG(kZoneError, "curl_easy_init failed");
}

void Kora3DownLoadManager::Prepare() {
    CURL* h = m_handle.get();
    curl_easy_reset(h);
    // The transfers run on worker threads: libcurl must not use signals for its time-outs.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
}

int32_t Kora3DownLoadManager::Post(PostKind kind, const char* url, const char* body, const char* answerPath) {
    TIRO_LOG(kZoneTrace, "+");
    // An operation that makes no attempt reports that nothing was sent, whatever came before.
    m_lastResult = CURLE_FAILED_INIT;
    tiro_curl::SlistPtr headers = JsonHeaders();
    if (!m_handle) {
        TIRO_LOG(kZoneError, "No curl handle: nothing is sent to %s", Text(url));
        return m_lastResult;
    }
    CURL* h = m_handle.get();
    const bool answerKept = kind == PostKind::ConsumerUpdate;
    Kora3DMWriteTarget answer;
    answer.path = answerPath;

    Prepare();
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(h, CURLOPT_URL, url);
    curl_easy_setopt(h, CURLOPT_DEBUGFUNCTION, Kora3DownLoadManager::Kora3DMOnDebug);
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, body != nullptr ? body : "");
    curl_easy_setopt(h, CURLOPT_VERBOSE, 1L);
    if (answerKept) {
        curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, Kora3DownLoadManager::Kora3DMFileWrite);
        curl_easy_setopt(h, CURLOPT_WRITEDATA, &answer);
        TIRO_LOG(kZoneInfo, "Downloading from %s is started ***************\n", Text(url));
    } else {
        curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, Discard);
        TIRO_LOG(kZoneInfo, "Upload to %s is started ***************\n", Text(url));
    }

    for (int32_t attempts = ReadSettings().attempts; attempts > 0; --attempts) {
        if (answerKept) {
            // Each attempt starts an empty answer file: a partial answer of a failed attempt never
            // stays in front of the next one.
            answer.file.reset();
            answer.file = plat::FOpen(answerPath, "wb");
            if (!answer.file) TIRO_LOG(kZoneError, "Cannot open %s", Text(answerPath));
        }
        m_lastResult = curl_easy_perform(h);
        if (m_lastResult == CURLE_OK) break;
        TIRO_LOG(kZoneError, "Unable to perform curl action. Retrying\n");
        TIRO_PauseSeconds(kRetryPauseSecs);
    }

    if (m_lastResult == CURLE_OK) {
        if (answerKept) {
            LogStatistics(h, answerPath, CURLINFO_SPEED_UPLOAD_T);
        } else {
            TIRO_LOG(kZoneInfo, "DOZOZO::Uploading Successful\n");
        }
    } else if (answerKept) {
        TIRO_LOG(kZoneError, "DOZOZO::Max retry done.Couldn't download to %s !!!!!!!!!\n", Text(answerPath));
        TIRO_LOG(kZoneError, "DOZOZO::Downloading failure because of %s\n", curl_easy_strerror(m_lastResult));
    } else {
        TIRO_LOG(kZoneError, "DOZOZO::Max retry done.Couldn't upload to %s !!!!!!!!!\n", Text(url));
    }
    if (kind != PostKind::Message) NoteInvalidUrl(h);
    answer.file.reset();
    TIRO_LOG(kZoneTrace, "-");
    return m_lastResult;
}

int32_t Kora3DownLoadManager::Kora3DM_Post_Messages_to_cloud(const char* url, const char* body) {
    return Post(PostKind::Message, url, body, nullptr);
}

int32_t Kora3DownLoadManager::Kora3DM_Post_DIL(const char* url) {
    // libcurl reads the body while it sends: a copy, so that the inventory thread may rewrite the
    // text meanwhile.
    const std::string body = TIRO_GetJsonMsg();
    return Post(PostKind::Inventory, url, body.c_str(), nullptr);
}

int32_t Kora3DownLoadManager::Kora3DM_WiFi_Consumer_Update(const char* url, const char* answerPath) {
    const std::string body = TIRO_GetJsonMsg();
    return Post(PostKind::ConsumerUpdate, url, body.c_str(), answerPath);
}

int32_t Kora3DownLoadManager::Kora3DM_WiFiProv_BOM(const char* url, const char* outPath) {
    TIRO_LOG(kZoneTrace, "+");
    m_lastResult = CURLE_FAILED_INIT;
    if (!m_handle) {
        TIRO_LOG(kZoneError, "No curl handle: %s is not fetched", Text(url));
        return m_lastResult;
    }
    CURL* h = m_handle.get();
    const TransferSettings settings = ReadSettings();
    Kora3DMWriteTarget target;
    target.path = outPath;
    target.successOnly = h;

    Prepare();
    SetGetOptions(h, url, settings, &target, false);
    curl_easy_setopt(h, CURLOPT_VERBOSE, 1L);

    m_lastResult = curl_easy_perform(h);
    // A redirect is not followed, and neither it nor an error page is a manifest.
    if (m_lastResult == CURLE_OK && !IsSuccessStatus(ResponseCode(h))) m_lastResult = CURLE_HTTP_RETURNED_ERROR;
    if (m_lastResult == CURLE_OK) {
        LogStatistics(h, outPath, CURLINFO_SPEED_DOWNLOAD_T);
    } else {
        TIRO_LOG(kZoneError, "DOZOZO::Downloading failure because of %s\n", curl_easy_strerror(m_lastResult));
    }
    NoteInvalidUrl(h);
    target.file.reset();
    TIRO_LOG(kZoneTrace, "-");
    return m_lastResult;
}

double Kora3DownLoadManager::Kora3DMFileGetFileSize(const char* url) {
    TIRO_LOG(kZoneTrace, "+");
    double size = 0;
    m_lastResult = CURLE_FAILED_INIT;
    TIRO_LOG(kZoneInfo, "DOZOZO:: Size of package to be found for %s ", Text(url));
    if (m_handle) {
        CURL* h = m_handle.get();
        Prepare();
        curl_easy_setopt(h, CURLOPT_URL, url);
        curl_easy_setopt(h, CURLOPT_DEBUGFUNCTION, Kora3DownLoadManager::Kora3DMOnDebug);
        curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, Kora3DownLoadManager::writeHeaderFunction);
        curl_easy_setopt(h, CURLOPT_HEADER, 1L);
        curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
        curl_easy_setopt(h, CURLOPT_RESUME_FROM_LARGE, static_cast<curl_off_t>(0));
        curl_easy_setopt(h, CURLOPT_VERBOSE, 1L);
        // With CURLOPT_HEADER the headers also reach the write callback: they go nowhere.
        curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, Discard);

        for (int32_t attempts = ReadSettings().attempts; attempts > 0; --attempts) {
            m_lastResult = curl_easy_perform(h);
            if (m_lastResult == CURLE_OK) break;
            TIRO_LOG(kZoneError, "Unable to perform curl action. Retrying");
            TIRO_PauseSeconds(kRetryPauseSecs);
        }
        // The length of an error page or a redirect is not the package's size.
        if (m_lastResult == CURLE_OK && !IsSuccessStatus(ResponseCode(h))) m_lastResult = CURLE_HTTP_RETURNED_ERROR;
        if (m_lastResult == CURLE_OK) {
            const double length = InfoOffset(h, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, m_lastResult);
            size = length > 0 ? length : 0;  // -1: the answer gave no length
            TIRO_LOG(kZoneInfo, "DOZOZO:: Size of package %s @ server  = %0.0f bytes", Text(url), size);
        }
    }
    if (m_lastResult != CURLE_OK) {
        TIRO_LOG(kZoneError, "DOZOZO:: Couldn't get the size for %s", Text(url));
        size = 0;
    }
    TIRO_LOG(kZoneInfo, "Total Data Size returning is %0.0f bytes", size);
    TIRO_LOG(kZoneTrace, "-");
    return size;
}

int32_t Kora3DownLoadManager::Kora3DMFileDownLoad(const char* url, const char* destPath) {
    TIRO_LOG(kZoneTrace, "+");
    int32_t result = -1;
    Kora3DMWriteTarget target;
    target.path = destPath;
    target.append = true;
    bool resume = true;
    curl_off_t offset = 0;
    if (TIRO_IsFilePresent(destPath) == FWK_SUCCESS) {
        TIRO_LOG(kZoneInfo, "Destination file %s is already present\n", Text(destPath));
        offset = static_cast<curl_off_t>(TIRO_GetFileSize(destPath));
        TIRO_LOG(kZoneInfo, "File %s is to be resumed from %lld\n", Text(destPath), static_cast<long long>(offset));
    } else {
        TIRO_LOG(kZoneInfo, "Destination file %s is not present\n", Text(destPath));
        TIRO_LOG(kZoneInfo, "Downloading of the file will start ....\n");
        resume = false;
        target.append = false;
    }

    const TransferSettings settings = ReadSettings();
    CURL* h = m_handle.get();
    target.successOnly = h;
    // This download's own outcome: what an earlier operation of the object left in the last
    // result never stands for an attempt made here.
    CURLcode attempt = CURLE_FAILED_INIT;
    m_lastResult = CURLE_FAILED_INIT;
    for (int32_t attempts = settings.attempts;
         attempt != CURLE_OK && attempt != CURLE_WRITE_ERROR && attempts > 0; --attempts) {
        if (h != nullptr) {
            // Resume from what the file holds now, so that no byte is written twice after an
            // attempt that broke off part way.
            if (resume || target.file) {
                resume = true;
                offset = static_cast<curl_off_t>(TIRO_GetFileSize(destPath));
            }
            Prepare();
            SetGetOptions(h, url, settings, &target, true);
            curl_easy_setopt(h, CURLOPT_RESUME_FROM_LARGE, resume ? offset : static_cast<curl_off_t>(0));
            curl_easy_setopt(h, CURLOPT_VERBOSE, 1L);
            TIRO_LOG(kZoneInfo, "Downloading from %s is started ***************\n", Text(url));
            m_sTotal_download_file_size = 0;
            attempt = curl_easy_perform(h);
            m_lastResult = attempt;
            TIRO_LOG(kZoneInfo, "Size of package @ %s = %ld bytes\n", Text(url), m_sTotal_download_file_size.load());

            switch (attempt) {
            case CURLE_OK: {
                TIRO_LOG(kZoneInfo, "======== DOWLOADING STATISTICS OF %s ======== \n", Text(destPath));
                const double downloaded = InfoOffset(h, CURLINFO_SIZE_DOWNLOAD_T, m_lastResult);
                TIRO_LOG(kZoneInfo, "DOZOZO:: Data downloaded       = %0.0f bytes\n", downloaded);
                TIRO_LOG(kZoneInfo, "DOZOZO:: Total downloaded time = %0.0f Sec\n",
                         InfoDouble(h, CURLINFO_TOTAL_TIME, m_lastResult));
                TIRO_LOG(kZoneInfo, "DOZOZO:: Download Speed        = %0.0f kbytes/sec\n",
                         InfoOffset(h, CURLINFO_SPEED_DOWNLOAD_T, m_lastResult));
                const long expected = m_sTotal_download_file_size.load();
                // The body of any other status was not stored: the outcome is decided below.
                if (IsSuccessStatus(ResponseCode(h)) && expected > 0 && downloaded > 0) {
                    if (static_cast<long>(downloaded) == expected) {
                        result = 0;
                        TIRO_LOG(kZoneInfo, "Downloading of the package is completed\n");
                    } else {
                        result = -1;
                        TIRO_LOG(kZoneError, "Downloading of the package is not complete\n");
                    }
                }
                break;
            }
            default:
                LogFailedAttempt(attempt, destPath);
                break;
            }
        }
        TIRO_LOG(kZoneInfo, "Try no. = %d\n", attempts);
    }

    if (h != nullptr) {
        const long code = ResponseCode(h);
        TIRO_LOG(kZoneInfo, "HTTP Error Code : %d", static_cast<int>(code));
        if (code == 416) {
            TIRO_LOG(kZoneError, "DOZOZO:: Got HTTP error 416 File range error");
            const double serverSize = Kora3DMFileGetFileSize(url);
            if (serverSize > 0 && serverSize == static_cast<double>(offset)) {
                result = 0;
                TIRO_LOG(kZoneInfo, "File got downloaded in previous ignition cycle, no need to download again");
            } else {
                result = -1;
            }
        } else if (code == 505) {
            TIRO_AppendErrorMessages(kInvalidUrl);
            result = -1;
        } else if (code == 404) {
            result = -1;
            TIRO_LOG(kZoneError, "DOZOZO:: Got HTTP error 404, Stopping the installation");
        } else if (!IsSuccessStatus(code)) {
            // An error page or a redirect: nothing of it was stored, and the package is not there.
            result = -1;
        }
    }
    target.file.reset();
    TIRO_LOG(kZoneTrace, "-");
    return result;
}

int Kora3DownLoadManager::Kora3DMOnDebug(CURL*, curl_infotype type, char* data, size_t size, void*) {
    const int length = data == nullptr ? 0 : size > INT_MAX ? INT_MAX : static_cast<int>(size);
    const char* text = data != nullptr ? data : "";
    switch (type) {
    case CURLINFO_TEXT:
        TIRO_LOG(kZoneCurl, "[Info: ===] %.*s", length, text);
        break;
    case CURLINFO_HEADER_IN:
        TIRO_LOG(kZoneCurl, "=> Send header");
        TIRO_LOG(kZoneCurl, "[HEADER_IN: ==] %.*s", length, text);
        break;
    case CURLINFO_HEADER_OUT:
        TIRO_LOG(kZoneCurl, "<= Recv header");
        TIRO_LOG(kZoneCurl, "[HEADER_OUT: ==] %.*s", length, text);
        break;
    default:
        break;
    }
    return 0;
}

size_t Kora3DownLoadManager::writeHeaderFunction(char* data, size_t size, size_t count, void*) {
    const size_t bytes = size * count;
    if (data == nullptr) {
        TIRO_LOG(kZoneError, "Kora3DMBuffer is NULL\n");
        return bytes;
    }
    const std::string line(data, bytes);
    size_t at = line.find("Content-Length: ");
    if (at == std::string::npos) at = line.find("Content-length: ");
    if (at != std::string::npos) {
        // The digits that follow, as atol reads them, within the line.
        size_t i = at + 16;
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        long value = 0;
        for (; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i) {
            const int digit = line[i] - '0';
            value = value > (LONG_MAX - digit) / 10 ? LONG_MAX : value * 10 + digit;
        }
        m_sTotal_download_file_size = value;
        TIRO_LOG(kZoneInfo, "Size of the file to be downloaded is %ld\n", value);
    }
    return bytes;
}

size_t Kora3DownLoadManager::Kora3DMFileWrite(char* data, size_t size, size_t count, void* user) {
    Kora3DMWriteTarget* target = static_cast<Kora3DMWriteTarget*>(user);
    const size_t bytes = size * count;
    // Any count other than `bytes` ends the transfer with CURLE_WRITE_ERROR.
    if (bStopDownload) {
        TIRO_LOG(kZoneInfo, "Download %s terminated on request", Text(target->path));
        return 0;
    }
    if (target->successOnly != nullptr && !IsSuccessStatus(ResponseCode(target->successOnly))) return bytes;
    if (!target->file) {
        target->file = plat::FOpen(target->path, target->append ? "ab" : "wb");
        if (!target->file) {
            TIRO_LOG(kZoneError, "Cannot open %s", Text(target->path));
            return 0;
        }
    }
    const size_t written = std::fwrite(data, 1, bytes, target->file.get());
    const Kora3DMChunkFlush flush = g_chunkFlush.load();
    // Bytes that stay in the stream's buffer would be missing from the size a resume starts at.
    if (!(flush != nullptr ? flush(target->file.get()) : Kora3DM_FlushChunk(target->file.get()))) return 0;
    return written;
}
