// Managers are never destroyed (their states live as long as they do, as in the daemon): each
// one a test makes is kept reachable here, in a list that is never destroyed either.
#pragma once

#include <vector>

#include "core/update_manager.h"

namespace tiro_test {

inline UPDMGR_Mgr* KeepManager(UPDMGR_Mgr* manager) {
    static auto* all = new std::vector<UPDMGR_Mgr*>();
    all->push_back(manager);
    return manager;
}

}  // namespace tiro_test
