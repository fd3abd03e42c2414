// What the tools and tests need to make and drive a sandbox module on a workstation: the module
// root with its path mapping, host folders, the partition state of the boot loader and the media
// objects. Nothing of the system itself includes this header.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/linux/module_root.h"

namespace plat {

// Makes a host folder and its parents (parents 0755, the folder itself `mode`). True when the
// folder exists afterwards.
bool MakeHostDirs(const std::string& hostPath, unsigned mode = 0755);

// What the boot loader does at the next start: a pending toggle makes the other partition
// active and is cleared, and an image-update flag of 1 becomes 2. 0 on success, -1 when the
// state cannot be read or written.
int SimulateNextStart();

// Creates the partition state (factory values) and two sparse partition images of `imageBytes`
// bytes when missing, and small boot loader and image file system files for the checksums.
// What already exists is kept. 0 on success, -1 otherwise.
int PreparePartitions(uint64_t imageBytes);

// Creates the PPS mount object and the eject object (FIFOs, with their folders) when missing.
// 0 on success, -1 otherwise.
int CreateMediaObjects();

// Writes records into a media object (QNX_PPS_MOUNT_OBJECT or QNX_MCD_EJECT_OBJECT), each with
// its end mark, all of them in one write: the reader gets them one per read, whole. Does not
// wait for a reader: -1 with ENXIO when no one holds the object open (retry later), EINVAL for
// an empty record or one holding a NUL byte; 0 when every record went in.
int WriteMediaRecords(const char* object, const std::vector<std::string>& records);
inline int WriteMediaRecord(const char* object, const std::string& record) {
    return WriteMediaRecords(object, {record});
}

// Whether the queue has subscribed to the notification, in any process of this module root. A
// service that a tool plays sees a client's subscription this way: the framework replays nothing
// to a new subscriber, so a peer announces itself once it sees the subscription.
bool HasSubscriber(const std::string& notification, const std::string& queue);
// Forgets every subscription of the queue, as a power loss does: a process killed without its
// stop hooks leaves its entries behind, and its restarted successor must be seen subscribing anew.
void ForgetSubscriptions(const std::string& queue);

// Takes an exclusive lock on a host file (created when missing) without waiting, as the daemon's
// instance lock does, and holds it until the process ends; the file then holds this process's id.
// 0 when taken; -1 otherwise, errno EWOULDBLOCK when another process holds it (*holder then the id
// it wrote, 0 when none is written yet).
int LockHostFile(const std::string& hostPath, pid_t* holder);

// Starts a program (execve of `path` with `argv` and `envp`) that cannot outlive the calling
// thread: the kernel kills it when that thread ends, however it ends (a test aborted, a tool
// killed), so no daemon of a sandbox is ever left behind holding its queues and its caller's
// output. With `outPath` (a host path) standard output and standard error go to that file,
// created or truncated; with `workDir` the program starts in that host folder. With `ownGroup`
// the program leads a process group of its own (its id is the pid), which the programs it starts
// join: the whole group can then be signalled at once, as a module's power loss ends everything
// on it. The child's pid, or -1 with errno set when the program could not be started (exec
// failures included).
pid_t SpawnTied(const std::string& path, const std::vector<std::string>& argv, const std::vector<std::string>& envp,
                const std::string& outPath = "", const std::string& workDir = "", bool ownGroup = false);

}  // namespace plat
