// The daemon as a real process in a sandbox module: started with the sandbox as its module root
// and every log zone on, its log lines written to a file in the sandbox. Other settings of the
// test's environment are left out; `settings` ("NAME=value") are given to it. The stand-ins'
// folder of the build is first on its PATH.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/sandbox.h"
#include "tests/support/sandbox.h"
#include "tools/standins/standins.h"

extern char** environ;

namespace tiro_test {

class DaemonProcess {
public:
    explicit DaemonProcess(const SandboxRoot& sandbox, const std::string& logName = "daemon.log",
                           const std::vector<std::string>& settings = {})
        : m_logPath(sandbox.host() + "/" + logName) {
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) {
            const std::string kv = *e;
            if (kv.rfind("TIRO_", 0) != 0) env.push_back(kv);
        }
        env.push_back("TIRO_MODULE_ROOT=" + sandbox.host());
        env.push_back("TIRO_LOG_ZONES=all");
        env.push_back("TIRO_LOG_FILE=" + m_logPath);
        env.insert(env.end(), settings.begin(), settings.end());
        // The stand-ins of the build come first on the daemon's PATH: no program of the host
        // runs in their place.
        standin::PutFirstOnPath(env, standin::FolderBeside(DaemonPath()));
        // Tied to the test: a test process that aborts takes its daemon with it.
        const std::string path = DaemonPath();
        m_pid = plat::SpawnTied(path, {path}, env);
    }
    ~DaemonProcess() {
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            Wait();
        }
    }
    DaemonProcess(const DaemonProcess&) = delete;
    DaemonProcess& operator=(const DaemonProcess&) = delete;

    pid_t pid() const { return m_pid; }

    std::string Log() const {
        std::ifstream in(m_logPath);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    bool LogContains(const std::string& fragment) const {
        return Log().find(fragment) != std::string::npos;
    }
    // How many times the log holds the fragment.
    size_t LogCount(const std::string& fragment) const {
        const std::string log = Log();
        size_t n = 0;
        for (size_t at = log.find(fragment); at != std::string::npos; at = log.find(fragment, at + 1)) ++n;
        return n;
    }
    // Waits until the log holds the fragment (false after timeoutMs).
    bool WaitForLog(const std::string& fragment, int timeoutMs = 10000) const {
        for (int waited = 0; waited < timeoutMs; waited += 10) {
            if (LogContains(fragment)) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    // Sends the signal and returns the exit status as waitpid reports it.
    int Stop(int sig) {
        if (m_pid <= 0) return -1;
        kill(m_pid, sig);
        return Wait();
    }

    // Waits at most timeoutMs for the process to end: the exit status as waitpid reports it, or
    // -1 when it still runs (it is killed when the object goes).
    int WaitWithin(int timeoutMs) {
        for (int waited = 0; m_pid > 0 && waited <= timeoutMs; waited += 10) {
            int status = 0;
            const pid_t r = waitpid(m_pid, &status, WNOHANG);
            if (r == m_pid) {
                m_pid = -1;
                return status;
            }
            if (r < 0 && errno != EINTR) return -1;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return -1;
    }
    // Sends the signal and waits at most timeoutMs for the end, as WaitWithin.
    int StopWithin(int sig, int timeoutMs) {
        if (m_pid <= 0) return -1;
        kill(m_pid, sig);
        return WaitWithin(timeoutMs);
    }

private:
    int Wait() {
        int status = 0;
        while (waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
        }
        m_pid = -1;
        return status;
    }

    std::string m_logPath;
    pid_t m_pid = -1;
};

}  // namespace tiro_test
