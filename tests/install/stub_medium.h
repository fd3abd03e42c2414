// An installer medium for the install-thread tests: accepts a fixed set of update types the way
// every medium does (SetUpdateTypeAndMode), gives the directive file and the results the test
// sets, and records each call of the operations the install thread's handlers reach. Calls may
// arrive on "InstallThread" while the test thread waits.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "install/base/installer.h"

namespace install_test {

class StubMedium : public TIRO_Installer {
public:
    explicit StubMedium(std::set<int> types) : m_types(std::move(types)) {}

    TIRO_Installer* Initialize(int type) override {
        Record("Initialize " + std::to_string(type));
        return m_types.count(type) ? SetUpdateTypeAndMode(type) : nullptr;
    }
    // The directive file (a module path; "" none: 36), as a medium finds it: the installation's
    // list object is reset first.
    int ManifestfilePath(std::string& path) override {
        Record("ManifestfilePath");
        get_dataObj()->get_lstObj_pointer()->Reset_Lst_Sections();
        path = listPath;
        return listPath.empty() ? 36 : 0;
    }
    int PreDownloadMediumSpecific() override {
        Record("PreDownloadMediumSpecific");
        return preDownloadResult;
    }
    int PreInstallMediumSpecific(bool resume) override {
        Record(std::string("PreInstallMediumSpecific ") + (resume ? "1" : "0"));
        return preInstallResult;
    }
    int validate_available_space() override {
        Record("validate_available_space");
        return spaceResult;
    }
    int DownloadPackages() override {
        Record("DownloadPackages");
        return downloadResult;
    }
    bool HasOnlyOneUtility() override { return onlyOneUtility; }
    uint64_t GetSizeofPkgsToBeInstalled(const std::string&) override { return 0; }
    int HandleDownloadCallbacks(const char* path) override {
        Record(std::string("HandleDownloadCallbacks ") + path);
        return 0;
    }
    int DownloadManager() override {
        Record("DownloadManager");
        return 0;
    }
    int HandleDownloadPauseCallbacks(uint8_t result) override {
        Record("HandleDownloadPauseCallbacks " + std::to_string(result));
        return 0;
    }
    int HandleDownloadMediaDisconnected() override {
        Record("HandleDownloadMediaDisconnected");
        return 0;
    }

    std::vector<std::string> Calls() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_calls;
    }
    // Waits until a call with that text was recorded.
    bool WaitForCall(const std::string& call, int timeoutMs = 5000) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
            for (const auto& c : m_calls) {
                if (c == call) return true;
            }
            return false;
        });
    }
    void Clear() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_calls.clear();
    }

    // Results of the medium's operations, set by the test before the request is sent.
    std::string listPath;
    int preDownloadResult = 0;
    int preInstallResult = 0;
    int spaceResult = 0;
    int downloadResult = 0;
    bool onlyOneUtility = false;

private:
    void Record(const std::string& call) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_calls.push_back(call);
        m_cv.notify_all();
    }

    std::set<int> m_types;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::vector<std::string> m_calls;
};

}  // namespace install_test
