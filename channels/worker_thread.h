// The worker object of a cloud-channel framework child thread ("TiroWifiConsUpdatThread",
// "TiroAppConsUpdatThread", "TiroWifiProvThread") lives as the thread's data from its start hook
// to its stop hook. The stop hook runs on the thread itself once its dispatcher has ended, so no
// handler still uses the worker when it goes.
#pragma once

#include <cstdint>

#include "platform/fwk.h"
#include "platform/nslog.h"

// Results of the thread hooks besides 0 and -2.
enum : eFwkStatus {
    TIRO_HOOK_NULL_HANDLE = 2,
    TIRO_HOOK_NO_APP_NAME = 22,
};

// Start-hook step: a new Worker as the thread's data. The status of storing it; a worker that
// cannot be stored is deleted at once, since nothing could reach it.
template <class Worker>
eFwkStatus TIRO_StoreThreadWorker(HFWKAPP hApp) {
    auto* worker = new Worker();
    const eFwkStatus status = FwkSetThreadSpecificData(hApp, worker);
    if (status != FWK_SUCCESS) {
        TIRO_LOG(31, "FwkSetThreadSpecificData failed - Status(%d)", static_cast<int>(status));
        delete worker;
    }
    return status;
}

// Start-hook step: attaches the `rows` entries of `table` for the messages of `source` to the
// thread's dispatcher and logs `attached` or `failed`; the status of the attachment.
inline eFwkStatus TIRO_AttachWorkerTable(HFWKAPP hApp, const char* source, const _FwkProtocolCallbackHandler* table,
                                         uint32_t rows, const char* attached, const char* failed) {
    const eFwkStatus status = FwkAttachCallbacksToDispatcher(hApp, source, table, rows);
    if (status == FWK_SUCCESS) {
        TIRO_LOG(55, "%s", attached);
    } else {
        TIRO_LOG(31, "%s", failed);
    }
    return status;
}

// A command-table entry of a worker thread: fetches the thread's Worker and runs its member X with
// the handle; without a worker nothing happens and the result is 0.
template <class Worker, eFwkStatus (Worker::*X)(HFWKAPP)>
eFwkStatus TIRO_ThreadWorkerCallback(HFWKAPP hApp) {
    auto* worker = static_cast<Worker*>(FwkGetThreadSpecificData(hApp));
    if (worker == nullptr) return FWK_SUCCESS;
    return (worker->*X)(hApp);
}

// The stop hook: 2 for a null handle, 22 without a thread name; otherwise deletes the thread's
// Worker and detaches the thread's own service, whose status it returns.
template <class Worker>
eFwkStatus TIRO_ReleaseThreadWorker(HFWKAPP hApp) {
    TIRO_LOG(11, "+");
    if (hApp == nullptr) return TIRO_HOOK_NULL_HANDLE;
    const char* name = FwkGetAppName(hApp);
    if (name == nullptr) {
        TIRO_LOG(31, "FwkGetAppName returned NULL");
        return TIRO_HOOK_NO_APP_NAME;
    }
    auto* worker = static_cast<Worker*>(FwkGetThreadSpecificData(hApp));
    if (worker != nullptr) {
        FwkSetThreadSpecificData(hApp, nullptr);
        delete worker;
    }
    const eFwkStatus status = FwkDetachServiceFromDispatcher(hApp, name);
    if (status != FWK_SUCCESS) {
        TIRO_LOG(31, "Error detaching service %s from dispatcher, status=%d", name, static_cast<int>(status));
    }
    TIRO_LOG(11, "-");
    return status;
}
