// The phone-link service peer: the phone app.
#include "tools/simulator/peer_tether.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "channels/phone_link_service.h"
#include "common/tiro_messages.h"
#include "core/main_thread_tables.h"
#include "platform/files.h"
#include "platform/holders.h"
#include "platform/io.h"
#include "platform/linux/module_root.h"
#include "tools/simulator/cloud_server.h"

namespace sim {

// Plays the phone app on the link service's queue, carrying files between the module and the
// simulated cloud. Deliveries are answered directly in the message handler, while a download
// request only fills in a job that a writer thread works off chunk by chunk, announcing each one
// after its bytes are in the cache file. The handler, the writer and the scenario share that one
// job under a mutex, and its generation number tells the writer that the job it copied has been
// stopped or replaced. The functions at the end find the peer through the context and forward to
// it.
const uint32_t kPhoneAppId = 4711;

namespace {

const char* const kTetherQueue = TIRO_SRC_TETHER;
// Where the app leaves the cloud's answers on the module: one file per answer, so that an
// answer the module defers still names its own.
const char* const kAnswerFolder = "/tmp/";

// The records of the link, little-endian, as the service puts them on the wire.
const size_t kTextBytes = 256;
const size_t kFileRecordBytes = 4 + kTextBytes;                 // u32 AppID; char path[256]
const size_t kChunkRecordBytes = 12 + kTextBytes;               // u32 length, offset, total; char name[256]
// 16 bytes of numbers, 256 of name and 350 of location make 622; the two bytes of padding bring it
// to 624.
const size_t kRequestBytes = 624;                               // see DecodeRequest
const size_t kRequestNameAt = 16;
const size_t kRequestLocationAt = kRequestNameAt + kTextBytes;  // 272
const size_t kLocationBytes = 350;
const size_t kPauseRecordBytes = 8;                             // u32 AppID; u32 result
const size_t kUnregistrationBytes = 104;                        // u32 AppID, 100 bytes unused

// A field that is not wholly inside the payload reads as 0, so a short message can still be
// decoded for printing; the callers' size checks mark it as malformed.
uint32_t U32(const std::vector<uint8_t>& p, size_t at) {
    uint32_t v = 0;
    if (at + sizeof v <= p.size()) std::memcpy(&v, p.data() + at, sizeof v);
    return v;
}

// There is no bounds check here: the record must already have its full size.
void PutU32(std::vector<uint8_t>& p, size_t at, uint32_t v) { std::memcpy(p.data() + at, &v, sizeof v); }

// The text of a field of `size` bytes; false when it has no terminator within them.
bool Text(const std::vector<uint8_t>& p, size_t at, size_t size, std::string* text) {
    // The text is left untouched when the field reaches past the payload.
    if (at + size > p.size()) return false;
    const char* s = reinterpret_cast<const char*>(p.data() + at);
    // With no zero in a 256-byte field, n is 256: the text gets all the bytes and the result is
    // false.
    const size_t n = strnlen(s, size);
    text->assign(s, n);
    return n < size;
}

// Every byte after the text's terminator, up to the field's end, is 0.
bool NulPadded(const std::vector<uint8_t>& p, size_t at, size_t size, size_t textBytes) {
    // The field must lie inside p and textBytes must not exceed size, or the iterators run past
    // the end; DecodeDelivery makes sure of both first.
    return std::all_of(p.begin() + static_cast<long>(at + textBytes), p.begin() + static_cast<long>(at + size),
                       [](uint8_t b) { return b == 0; });
}

AppDelivery DecodeDelivery(const std::vector<uint8_t>& p, uint32_t appId) {
    AppDelivery d;
    const bool terminated = Text(p, 4, kTextBytes, &d.path);
    // The order matters: the size and terminator tests come before NulPadded and short-circuit it,
    // so it never walks a payload that is too short.
    d.wellFormed = p.size() == kFileRecordBytes && U32(p, 0) == appId && terminated &&
                   NulPadded(p, 4, kTextBytes, d.path.size());
    return d;
}

// total, remaining, offset, AppID at 0, 4, 8, 12; the name at 16 (256 bytes); the location at
// 272 (350 bytes); two bytes of padding.
AppDownloadRequest DecodeRequest(const std::vector<uint8_t>& p, uint32_t appId) {
    AppDownloadRequest r;
    r.total = U32(p, 0);
    r.remaining = U32(p, 4);
    r.offset = U32(p, 8);
    r.appId = U32(p, 12);
    const bool name = Text(p, kRequestNameAt, kTextBytes, &r.name);
    const bool location = Text(p, kRequestLocationAt, kLocationBytes, &r.location);
    // The fields are filled in even when this is false, so that a malformed request can be printed
    // with whatever it held.
    r.wellFormed = p.size() == kRequestBytes && r.appId == appId && name && location;
    return r;
}

std::string FileRecord(uint32_t appId, const std::string& path, std::vector<uint8_t>* record) {
    record->assign(kFileRecordBytes, 0);
    PutU32(*record, 0, appId);
    // At most 255 bytes are copied into the zeroed record, so the last byte of the field stays 0
    // and the path is terminated however long it is.
    std::memcpy(record->data() + 4, path.data(), std::min(path.size(), kTextBytes - 1));
    return Format("AppID %u, %s", static_cast<unsigned>(appId), path.c_str());
}

// The cache file the module expects a package in: the location's last component in the cache.
std::string CachePath(const std::string& location) {
    // A location "a/b/pkg.bin" gives the cache folder plus "pkg.bin"; one without a slash is used
    // whole.
    const size_t slash = location.rfind('/');
    return std::string(kDownloadCache) + (slash == std::string::npos ? location : location.substr(slash + 1));
}

// One package being written: its source in the cloud's store, its file in the module's cache.
struct Job {
    uint64_t generation = 0;  // a new request, a pause or a stop makes a new one
    bool active = false;
    std::string source;       // host path
    std::string target;       // module path
    // The next byte to write. While the job is active it is below total: Download refuses an
    // offset at or past the end, and the writer clears active as soon as the end is reached.
    uint64_t at = 0;
    uint64_t total = 0;
};

// Messages are handled on the receiving thread, chunks are written on m_writer, and the scenario
// calls the public methods. Where both mutexes are needed, m_chunkMutex is taken first;
// StopWriting releases m_mutex before it takes the other, which keeps that order.
class TetherPeer : public Peer {
public:
    TetherPeer() : Peer(kTetherQueue), m_writer(&TetherPeer::Write, this) {}
    ~TetherPeer() override {
        Close();  // no message reaches OnMessage once this object is going
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // Set under the mutex so that the writer cannot test its condition, miss the change
            // and then sleep through the notification.
            m_quit = true;
        }
        m_cv.notify_all();
        // The writer uses the members of this object, so it must have ended before they are
        // destroyed. A chunk in progress is finished first.
        if (m_writer.joinable()) m_writer.join();
    }

    void UseCloud(CloudServer* cloud) { m_cloud = cloud; }
    void SetPauseAnswer(PauseAnswer answer) { m_pauseAnswer = answer; }
    void SetPace(uint32_t chunkBytes, int gapMs) {
        // A chunk of 0 bytes would never move the job forward, so the size is at least 1.
        m_chunkBytes = std::max<uint32_t>(chunkBytes, 1);
        m_gapMs = std::max(gapMs, 0);
    }

    // Stops the package being written, if any; `why` is printed when one was. Once it returns,
    // no chunk of that package is announced any more.
    void StopWriting(const std::string& why) {
        // The caller must not hold m_mutex: the writer needs it to finish the chunk this method
        // waits for. For the same reason the writer thread itself must not call this.
        bool was = false;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            was = m_job.active;
            m_job.active = false;
            // The number goes up even when nothing was active; the writer compares generations and
            // not just the active flag, since a new job may have become active in the meantime.
            ++m_job.generation;
        }
        // Cuts short the writer's pause between two chunks.
        m_cv.notify_all();
        // A chunk in flight ends first; it sees the new generation and is not announced.
        { std::lock_guard<std::mutex> chunk(m_chunkMutex); }
        if (was) Say("   the phone app stops writing: " + why);
    }

    std::vector<AppDownloadRequest> requests() const {
        // The list is copied under the lock, so the caller can walk it while the receiving thread
        // adds to it.
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_requests;
    }
    std::vector<AppDelivery> deliveries() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_deliveries;
    }

protected:
    std::string Describe(const Received& msg) const override {
        const std::vector<uint8_t>& p = msg.payload;
        switch (msg.id) {
            case TETHER_DOWNLOAD_BINARY_REQ: {
                const AppDownloadRequest r = DecodeRequest(p, kPhoneAppId);
                return Format("download request: total %u, offset %u, remaining %u, AppID %u, name \"%s\", location %s",
                              r.total, r.offset, r.remaining, r.appId, r.name.c_str(), r.location.c_str()) +
                       (r.wellFormed ? "" : Format("  [NOT the 624-byte request of AppID %u: %zu bytes]",
                                                  static_cast<unsigned>(kPhoneAppId), p.size()));
            }
            case TETHER_POST_TO_CLOUD_REQ: {
                const AppDelivery d = DecodeDelivery(p, kPhoneAppId);
                return Format("deliver to the cloud: AppID %u, %s", static_cast<unsigned>(U32(p, 0)), d.path.c_str()) +
                       (d.wellFormed ? "" : Format("  [NOT the 260-byte record of AppID %u, NUL-padded: %zu bytes]",
                                                  static_cast<unsigned>(kPhoneAppId), p.size()));
            }
            case TETHER_PKG_AVAILABILITY_TO_TIRO:
                return p.empty() ? "the module took the cloud's answer" : Format("%zu bytes, not none", p.size());
            case TETHER_DOWNLOAD_PAUSE_REQ:
                return Format("pause the download: AppID %u, %u", static_cast<unsigned>(U32(p, 0)),
                              static_cast<unsigned>(U32(p, 4))) +
                       (p.size() == kPauseRecordBytes ? "" : Format("  [%zu bytes, not 8]", p.size()));
            default:
                return Peer::Describe(msg);
        }
    }

    void OnMessage(const Received& msg) override {
        switch (msg.id) {
            // Deliveries, downloads and pause requests need a reaction; the module's
            // acknowledgement is merely printed by Describe.
            case TETHER_POST_TO_CLOUD_REQ: Deliver(msg); break;
            case TETHER_DOWNLOAD_BINARY_REQ: Download(msg); break;
            case TETHER_DOWNLOAD_PAUSE_REQ: Pause(msg); break;
            default: break;
        }
    }

private:
    // The file goes to the cloud; its answer comes back as a file of the module, announced.
    void Deliver(const Received& msg) {
        const AppDelivery d = DecodeDelivery(msg.payload, kPhoneAppId);
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // Recorded before anything can fail, so a scenario sees malformed and unreadable
            // deliveries too.
            m_deliveries.push_back(d);
        }
        CloudServer* cloud = m_cloud.load();
        if (cloud == nullptr) {
            Say("!! the phone app has no cloud to deliver " + d.path + " to");
            return;
        }
        std::string body;
        if (d.path.empty() || !plat::ReadStoredFile(d.path.c_str(), body)) {
            Say("!! the phone app cannot read " + d.path + " on the module");
            return;
        }
        const tiro_tools::HttpResponse answer = cloud->AnswerInventory("the phone app (TetherService)", body);
        // With any other status no file is written and m_answers does not advance.
        if (answer.status != 200) {
            Say(Format("   the cloud answered %d: the phone app announces nothing", answer.status));
            return;
        }
        // Numbering starts at 1, so the first answer goes into /tmp/tether_cloud_answer_1.json.
        const std::string path = Format("%stether_cloud_answer_%zu.json", kAnswerFolder, ++m_answers);
        plat::Fd out = plat::Open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // The result of close counts as well, because a write error may be reported only there.
        // The file is complete and closed before its path is announced.
        if (!out || !plat::WriteAll(out.get(), answer.body.data(), answer.body.size()) || out.close() != 0) {
            Say("!! the phone app cannot write the cloud's answer into " + path);
            return;
        }
        std::vector<uint8_t> record;
        const std::string details = FileRecord(kPhoneAppId, path, &record);
        Send(TIRO_APP_NAME, TETHER_KORAP_PKT_AVAILABLE, record.data(), static_cast<uint32_t>(record.size()),
             details + Format(" (the cloud's answer, %zu bytes)", answer.body.size()));
    }

    // A new request replaces the package being written.
    void Download(const Received& msg) {
        AppDownloadRequest r = DecodeRequest(msg.payload, kPhoneAppId);
        const std::string target = CachePath(r.location);
        // Taken before the new job can truncate or extend the file, so it shows what the module
        // had when it asked; a negative size means there is no file.
        r.fileBytes = ModuleFileSize(target);
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_requests.push_back(r);
        }
        Say(r.fileBytes < 0 ? "   the phone app: no " + target + " yet"
                            : Format("   the phone app: %s holds %lld bytes", target.c_str(), r.fileBytes));
        // Comes before the checks below, so a request that they turn down has still ended the
        // previous download.
        StopWriting("a new download request");
        CloudServer* cloud = m_cloud.load();
        // The target begins with the cache folder, so cutting off that length leaves the bare file
        // name to compare with the store's packages.
        const std::string name = target.substr(std::strlen(kDownloadCache));
        const CloudPackage* package = nullptr;
        if (cloud != nullptr) {
            // The loop does not stop at a match: of several packages with the same name the last
            // one is taken.
            for (const CloudPackage& p : cloud->packages())
                if (p.name == name) package = &p;
        }
        if (package == nullptr) {
            Say("!! the phone app finds no package at " + r.location);
            return;
        }
        // An offset equal to the size is refused too, as nothing is left to send. For 1000 bytes,
        // offset 999 still gives one chunk of 1 byte. This also keeps total - at in the writer
        // from wrapping below zero.
        if (r.offset >= package->bytes) {
            Say(Format("!! the phone app: offset %u is not inside %s (%llu bytes)", r.offset, name.c_str(),
                       static_cast<unsigned long long>(package->bytes)));
            return;
        }
        Say(Format("   the phone app fetches %s from byte %u of %llu and writes it into %s", r.location.c_str(),
                   r.offset, static_cast<unsigned long long>(package->bytes), target.c_str()));
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // All fields change under one lock, so the writer copies either the old job or the
            // complete new one.
            ++m_job.generation;
            m_job.active = true;
            m_job.source = package->hostPath;
            m_job.target = target;
            m_job.at = r.offset;
            m_job.total = package->bytes;
        }
        m_cv.notify_all();
    }

    void Pause(const Received& msg) {
        // Echoed in the answer; it is 0 when the request is shorter than four bytes.
        const uint32_t appId = U32(msg.payload, 0);
        const PauseAnswer answer = m_pauseAnswer.load();
        if (answer == PauseAnswer::kNone) {
            Say("   the phone app does not answer the pause request");
            return;
        }
        // Stops before answering, so that no chunk is announced after the module has read that the
        // download is paused. A negative answer leaves the job alone.
        if (answer == PauseAnswer::kPositive) StopWriting("the download is paused");
        uint32_t record[2] = {appId, answer == PauseAnswer::kPositive ? 1u : 0u};
        Send(TIRO_APP_NAME, TETHER_DOWNLOAD_PAUSE_RES, record, sizeof record,
             Format("AppID %u, %s", static_cast<unsigned>(appId),
                    answer == PauseAnswer::kPositive ? "1: paused" : "0: not paused, the download goes on"));
    }

    // The writer thread: one chunk at a time of the current job, each announced with 186.
    void Write() {
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            // The condition is tested before sleeping, so a job set while the writer was busy is
            // picked up without a further notification.
            m_cv.wait(lock, [this] { return m_quit || m_job.active; });
            if (m_quit) return;
            // A copy lets the file work run without m_mutex, so requests and stops are not held up
            // by it; its generation later shows whether it is out of date.
            const Job job = m_job;
            lock.unlock();
            // The last chunk is whatever remains: 300000 bytes in chunks of 131072 go out as
            // 131072, 131072 and 37856.
            const uint32_t length = static_cast<uint32_t>(std::min<uint64_t>(m_chunkBytes, job.total - job.at));
            const Chunk chunk = WriteChunk(job, length);
            lock.lock();
            // m_job may describe another download by now, so neither its offset nor its active
            // flag may be changed on behalf of the old one.
            if (chunk == Chunk::kStale || m_job.generation != job.generation) continue;  // stopped or replaced
            if (chunk == Chunk::kFailed) {
                m_job.active = false;
                // The message is printed without the lock; since the job may change meanwhile, the
                // loop then starts over from its condition.
                lock.unlock();
                Say("   the phone app stops writing: the module does not take its chunk");
                lock.lock();
                continue;
            }
            m_job.at += length;
            if (m_job.at >= m_job.total) {
                m_job.active = false;
                continue;
            }
            const uint64_t generation = m_job.generation;
            // Waiting on the condition variable instead of sleeping releases m_mutex and lets a
            // stop, a new request or the destructor end the gap early.
            m_cv.wait_for(lock, std::chrono::milliseconds(m_gapMs.load()),
                          [&] { return m_quit || m_job.generation != generation; });
        }
    }

    enum class Chunk { kSent, kFailed, kStale };

    // Writes one chunk at job.at into the cache file and announces it, unless the job was
    // stopped meanwhile (kStale).
    Chunk WriteChunk(const Job& job, uint32_t length) {
        // Held until the announcement has gone out, which is what StopWriting waits for.
        std::lock_guard<std::mutex> chunk(m_chunkMutex);
        std::vector<uint8_t> bytes(length);
        plat::Fd in(::open(job.source.c_str(), O_RDONLY | O_CLOEXEC));
        // The source is read in full before the target is opened, so a read that fails or comes up
        // short leaves the cache file as it was.
        if (!in || ::lseek(in.get(), static_cast<off_t>(job.at), SEEK_SET) < 0 ||
            plat::ReadAll(in.get(), bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
            Say("!! the phone app cannot read " + job.source);
            return Chunk::kFailed;
        }
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // A stop that arrives after this check lets the chunk be written and announced, but
            // StopWriting returns only after that.
            if (m_job.generation != job.generation) return Chunk::kStale;
        }
        // Only a download from byte 0 empties the file. A resumed one, and each later chunk, must
        // keep the bytes before its offset.
        plat::Fd out = plat::Open(job.target, O_WRONLY | O_CREAT | (job.at == 0 ? O_TRUNC : 0), 0644);
        if (!out || ::lseek(out.get(), static_cast<off_t>(job.at), SEEK_SET) < 0 ||
            !plat::WriteAll(out.get(), bytes.data(), bytes.size()) || out.close() != 0) {
            Say("!! the phone app cannot write " + job.target);
            return Chunk::kFailed;
        }
        std::vector<uint8_t> record(kChunkRecordBytes, 0);
        PutU32(record, 0, length);
        PutU32(record, 4, static_cast<uint32_t>(job.at));
        PutU32(record, 8, static_cast<uint32_t>(job.total));
        // The name field carries the full cache path, cut to 255 bytes so that a terminating zero
        // remains.
        std::memcpy(record.data() + 12, job.target.data(), std::min(job.target.size(), kTextBytes - 1));
        const bool sent = Send(TIRO_APP_NAME, TETHER_BINARY_PKG_AVAILABLE, record.data(),
                               static_cast<uint32_t>(record.size()),
                               Format("chunk of %u bytes at %llu of %llu, %s", length,
                                      static_cast<unsigned long long>(job.at),
                                      static_cast<unsigned long long>(job.total), job.target.c_str()));
        // A chunk that could not be announced ends the job, although its bytes are already in the
        // file.
        return sent ? Chunk::kSent : Chunk::kFailed;
    }

    // The scenario may change these four settings while the other threads run; they are atomic so
    // that reading them needs no lock. A new pace applies from the next chunk or gap.
    std::atomic<CloudServer*> m_cloud{nullptr};
    std::atomic<PauseAnswer> m_pauseAnswer{PauseAnswer::kPositive};
    std::atomic<uint32_t> m_chunkBytes{128 * 1024};
    std::atomic<int> m_gapMs{20};
    size_t m_answers = 0;  // the receiving thread's own

    mutable std::mutex m_mutex;  // the job, the records and m_quit
    std::condition_variable m_cv;
    std::mutex m_chunkMutex;  // held by the writer through one chunk, taken before m_mutex
    Job m_job;
    bool m_quit = false;
    std::vector<AppDownloadRequest> m_requests;
    std::vector<AppDelivery> m_deliveries;
    std::thread m_writer;  // last: it starts once everything above is in place
};

const PeerRegistration kRegistration(kTetherQueue, [] { return std::unique_ptr<Peer>(new TetherPeer()); });

// The cast to a reference throws std::bad_cast if the peer on this queue is of another class; the
// registration above creates the matching one.
TetherPeer& App(Context& ctx) { return dynamic_cast<TetherPeer&>(ctx.peer(kTetherQueue)); }

}  // namespace

Peer& PhoneApp(Context& ctx) { return App(ctx); }
// Only the address is kept, so the cloud must live for as long as the app may still receive
// requests.
void UsePhoneAppCloud(Context& ctx, CloudServer& cloud) { App(ctx).UseCloud(&cloud); }
void SetPhoneAppPauseAnswer(Context& ctx, PauseAnswer answer) { App(ctx).SetPauseAnswer(answer); }
void SetPhoneAppPace(Context& ctx, uint32_t chunkBytes, int gapMs) { App(ctx).SetPace(chunkBytes, gapMs); }

bool ConnectPhoneApp(Context& ctx) {
    return App(ctx).Send(TIRO_APP_NAME, TETHER_APP_CONNECTED, &kPhoneAppId, sizeof kPhoneAppId,
                         Format("the phone app connects, AppID %u", static_cast<unsigned>(kPhoneAppId)));
}

bool UnregisterPhoneApp(Context& ctx) {
    // Stopping first ensures that no chunk is announced after the app has been reported gone.
    App(ctx).StopWriting("the app leaves");
    uint8_t record[kUnregistrationBytes] = {};
    std::memcpy(record, &kPhoneAppId, sizeof kPhoneAppId);
    return ctx.Publish(TIRO_NTFY_TETHER_APP_UNREGISTERED, record, sizeof record,
                       Format("the phone app leaves, AppID %u (104 bytes)", static_cast<unsigned>(kPhoneAppId)));
}

// Returns once a chunk in flight has ended, so the cache file is no longer being written.
void StopPhoneAppDownload(Context& ctx) { App(ctx).StopWriting("the module is gone"); }

std::vector<AppDownloadRequest> PhoneAppRequests(Context& ctx) { return App(ctx).requests(); }
std::vector<AppDelivery> PhoneAppDeliveries(Context& ctx) { return App(ctx).deliveries(); }

}  // namespace sim
