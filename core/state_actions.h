// What the entries (state_entries.cpp) and the reactions (state_reactions.cpp) of the update
// state machine share: their log zones, the download-cache paths they test and clear, and the
// frame every action runs in. Internal to those files; nothing outside the state machine includes
// it.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>

#include "common/msgq.h"
#include "common/tiro_messages.h"
#include "core/state_machine.h"
#include "platform/fwk.h"
#include "platform/nslog.h"

namespace tiro_sm {

inline constexpr unsigned kZoneTrace = 5;
inline constexpr unsigned kZoneClean = 11;
inline constexpr unsigned kZoneInfo = 29;
inline constexpr unsigned kZoneError = 31;
inline constexpr unsigned kZoneThread = 55;

inline constexpr const char* kCacheDir = "/fs/images/tiro_cache/";
inline constexpr const char* kCuManifest = "/fs/images/tiro_cache/CU_BOM.lst";
inline constexpr const char* kProvManifest = "/fs/images/tiro_cache/Prov_BOM.lst";
inline constexpr const char* kManifestCacheSuffix = ".cache";

using EntrySteps = std::function<eFwkStatus(UPDMGR_Mgr&, HFWKAPP)>;
using ReactionSteps = std::function<void(UPDMGR_Mgr&, HFWKAPP)>;

// Runs the state's steps inside the guard: a missing handle or manager (or any other
// std::exception) is logged and makes the result -2.
inline eFwkStatus GuardedEntry(CFwkState* state, const EntrySteps& steps) {
    try {
        UPDMGR_Mgr* manager = TIRO_SmManagerOf(state);
        return steps(*manager, state->FwkGetAppHandle());
    } catch (const std::exception& e) {
        TIRO_LOG(kZoneThread, "Exception %s", e.what());
        return FWK_FAILURE;
    }
}

// The frame of every reaction: the state it arrived in, its trace line, the manager. Returns
// the state, or null after a caught exception.
inline CFwkState* GuardedReaction(CFwkState* state, const char* reaction, const ReactionSteps& steps) {
    try {
        if (state == nullptr) throw CNullPointerException();
        TIRO_LOG(kZoneThread, "%s::FwkReaction in %s", reaction, state->FwkGetName().c_str());
        UPDMGR_Mgr* manager = TIRO_SmManagerOf(state);
        steps(*manager, state->FwkGetAppHandle());
        return state;
    } catch (const std::exception& e) {
        TIRO_LOG(kZoneThread, "Exception %s", e.what());
        return nullptr;
    }
}

// A manager message to one of the worker threads, sent as "TiroMgrThread".
inline eFwkStatus SendToThread(const char* thread, uint32_t msgId, uint32_t length, const void* data) {
    return TIRO_SendMessageToQueue(thread, TIRO_MGR_THREAD_NAME, msgId, length, data);
}

}  // namespace tiro_sm
