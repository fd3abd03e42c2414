// The HTTP exchanges of the module with its cloud servers over Wi-Fi: posting KoraP messages and
// the inventory, storing the consumer-update answer, fetching the provisioning manifest, asking a
// package's size and downloading packages into the cache with resume. One manager per exchange,
// made and destroyed on the caller's own thread; every transfer blocks that thread. The one input
// from another thread is the stop request (channels/download_control.h).
//
// Paths are module paths ("/fs/images/tiro_cache/..."), opened through the platform's file calls.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>

#include <curl/curl.h>

#include "channels/curl_holders.h"
#include "platform/holders.h"

// Where the write callback stores an answer body. The operation that owns it closes the file
// after the transfer.
struct Kora3DMWriteTarget {
    const char* path = nullptr;
    plat::FilePtr file;  // empty until the first stored chunk (or the attempt's fresh answer file)
    bool append = false;  // first open with "ab" when set, "wb" when clear
    // Set by the manifest and package transfers to their handle: only the body of a 2xx answer
    // is stored, so an error page never lands in a manifest or a package.
    CURL* successOnly = nullptr;
};

class Kora3DownLoadManager {
public:
    Kora3DownLoadManager();
    Kora3DownLoadManager(const Kora3DownLoadManager&) = delete;
    Kora3DownLoadManager& operator=(const Kora3DownLoadManager&) = delete;

    // POSTs one JSON message body; the libcurl result of the last attempt (0 success, 2 when no
    // attempt was made). The answer body is not kept.
    int32_t Kora3DM_Post_Messages_to_cloud(const char* url, const char* body);
    // POSTs a copy of json_msg (TIRO_GetJsonMsg); the answer body is not kept.
    int32_t Kora3DM_Post_DIL(const char* url);
    // POSTs a copy of json_msg and stores the answer body in `answerPath`, which each attempt
    // starts empty.
    int32_t Kora3DM_WiFi_Consumer_Update(const char* url, const char* answerPath);
    // One GET of the provisioning manifest into `outPath`; 22 (CURLE_HTTP_RETURNED_ERROR) when
    // the final status is not 2xx, and then nothing is stored.
    int32_t Kora3DM_WiFiProv_BOM(const char* url, const char* outPath);
    // Size of the resource in bytes from a HEAD; 0 when it cannot be learnt (no answer, a status
    // other than 2xx, no Content-Length).
    double Kora3DMFileGetFileSize(const char* url);
    // Downloads into `destPath`, resuming from the bytes the file holds before each attempt. 0
    // when the file is complete, -1 otherwise.
    int32_t Kora3DMFileDownLoad(const char* url, const char* destPath);

    // Callbacks given to libcurl. Their data are not terminated: they read `size` bytes only.
    static int Kora3DMOnDebug(CURL* handle, curl_infotype type, char* data, size_t size, void* user);
    static size_t writeHeaderFunction(char* data, size_t size, size_t count, void* user);
    static size_t Kora3DMFileWrite(char* data, size_t size, size_t count, void* target);

    // The last Content-Length the header callback saw; 0 before each download attempt, and
    // while the answer carries none.
    static std::atomic<long> m_sTotal_download_file_size;

private:
    enum class PostKind { Message, Inventory, ConsumerUpdate };
    int32_t Post(PostKind kind, const char* url, const char* body, const char* answerPath);
    // Clears what an earlier operation left on the handle (a write target long gone, a HEAD).
    void Prepare();

    tiro_curl::EasyPtr m_handle;  // empty when curl_easy_init failed
    CURLcode m_lastResult = CURLE_FAILED_INIT;
};

// libcurl's global set-up, which is not thread-safe itself: once, in main, before any thread
// starts. Later calls do nothing.
void TIRO_HttpGlobalInit();

// The flush after each stored chunk: fflush of the file, then the file-system flush, so the size
// on disk is exact when a later attempt resumes. false when the file's bytes could not be written.
bool Kora3DM_FlushChunk(FILE* file);
// Benchmarks only: replaces that flush, to time it or to leave it out. Null restores it.
using Kora3DMChunkFlush = bool (*)(FILE* file);
void Kora3DM_SetChunkFlushForBenchmark(Kora3DMChunkFlush flush);
