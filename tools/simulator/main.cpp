// tiro_simulator: builds a sandbox module, starts the daemon in it, plays the peer services and
// runs a scenario, printing what the daemon sends by name. Exits 0 when the scenario's
// expectations were met.
//
//   tiro_simulator [--root DIR] [--daemon PATH] [--scenario NAME] [--seconds N] [--provisioned]
//                  [--aged-patrol] [--kill-in STATE] [--kill-during-copy] [--stick DIR]
//                  [--module-files DIR] [--vin TEXT] [--list] [--help]
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/nslog.h"
#include "tools/simulator/sim.h"
#include "tools/simulator/usb_update.h"

namespace {

// The stream is a parameter because the same text serves two cases: asked for with --help it goes
// to stdout with exit code 0, and after a bad argument it goes to stderr behind the reason.
void Usage(FILE* to) {
    std::fprintf(to,
                 "usage: tiro_simulator [--root DIR] [--daemon PATH] [--scenario NAME] [--seconds N]\n"
                 "                      [--provisioned] [--aged-patrol] [--kill-in STATE] [--kill-during-copy]\n"
                 "                      [--stick DIR] [--module-files DIR] [--vin TEXT] [--list] [--help]\n"
                 "  --root DIR       sandbox module root, wiped and rebuilt (default ./sandbox/module);\n"
                 "                   one run at a time: a second run on the same root is refused\n"
                 "  --daemon PATH    the daemon program (default: zuridiz_ora beside this program)\n"
                 "  --scenario NAME  scenario to play (default: default; --list shows them)\n"
                 "  --seconds N      time limit of the scenario, a whole number of seconds from 1 (default 60)\n"
                 "  --provisioned    write the provisioning flag and state: the module is provisioned\n"
                 "  --aged-patrol    write a write-patrol record whose budget started 31 days ago: the\n"
                 "                   patrol copies the active partition onto the passive one\n"
                 "  --kill-in STATE  kill the daemon (SIGKILL) inside that state of the USB update, start it\n"
                 "                   again with the stick announced again and compare the end state after\n"
                 "                   the next start with an uninterrupted run's: download (in the middle of\n"
                 "                   the second package's copy), installation (while update_part writes the\n"
                 "                   passive partition), toggled (right after the partitions were toggled);\n"
                 "                   with --scenario wifi_provisioning: manifest (during the provisioning\n"
                 "                   manifest's GET; the restarted module asks again); with --scenario\n"
                 "                   phone_link_update: download (part way through the voice package; the\n"
                 "                   restarted module asks the phone app to go on from the file's size)\n"
                 "  --kill-during-copy  the same as --kill-in download\n"
                 "  --stick DIR      insert this folder as the USB stick (its list and Lumo as they are)\n"
                 "  --module-files DIR  copy this tree over the fresh module before the daemon starts\n"
                 "                   (CA bundles, revoke lists, a factory record, a raw store image)\n"
                 "  --vin TEXT       the VIN the vehicle publishes\n"
                 "  --list           the scenarios, the default first\n");
}

// An argument the simulator cannot run with: says which and why, then how it is called.
int BadArgument(const std::string& why) {
    // The returned 2 is meant to be passed straight on as main's exit code. It marks a command
    // line that cannot be run, while 1 stands for a run that could not be set up or did not meet
    // its expectations.
    std::fprintf(stderr, "tiro_simulator: %s\n", why.c_str());
    Usage(stderr);
    return 2;
}

// The time limit as given: a whole number of seconds from 1 to the largest int, nothing after it.
bool ParseSeconds(const char* text, int* seconds) {
    // strtol reports overflow only through errno and does not clear it on success, so a value left
    // from an earlier call would reject a good number.
    errno = 0;
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    // "abc" leaves end at text, "60s" leaves it at the "s", and "0" and "-5" fall below 1. Where
    // long has 64 bits, 4294967297 converts without an error and only the INT_MAX test stops it
    // from being cut down to 1. On failure *seconds keeps its old value.
    if (errno != 0 || end == text || *end != '\0' || value < 1 || value > INT_MAX) return false;
    *seconds = static_cast<int>(value);
    return true;
}

std::string DefaultDaemon(const char* argv0) {
    char self[PATH_MAX] = {};
    // readlink adds no terminating zero, so the string is built from the returned length. If the
    // link cannot be read, argv[0] stands in for it.
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    std::string dir = n > 0 ? std::string(self, static_cast<size_t>(n)) : std::string(argv0);
    // "/opt/sim/tiro_simulator" gives "/opt/sim/zuridiz_ora"; a bare "tiro_simulator" from argv[0]
    // has no slash and gives "./zuridiz_ora".
    const size_t slash = dir.rfind('/');
    dir = slash == std::string::npos ? "." : dir.substr(0, slash);
    return dir + "/zuridiz_ora";
}

// A Ctrl-C (or SIGTERM) takes the daemon down with the simulator.
void OnInterrupt(int) {
    // Runs as a signal handler, so it is limited to reading a sig_atomic_t and to
    // async-signal-safe calls; _exit skips destructors and stdio flushing.
    const pid_t daemon = sim::LastStartedDaemon();
    // Before the first start the stored pid is -1, and kill(-1, ...) would signal every process
    // the user may signal, so the test has to stay.
    if (daemon > 0) ::kill(daemon, SIGTERM);
    ::_exit(130);
}

// The result points into the list that ScenarioEntries() gives, so it is usable only as long as
// that list lives. It is null for an unknown name.
const sim::ScenarioEntry* FindScenario(const std::string& name) {
    for (const sim::ScenarioEntry& e : sim::ScenarioEntries())
        if (e.name == name) return &e;
    return nullptr;
}

// The default scenario first (it is what runs without --scenario), then the others by name.
void ListScenarios(const std::string& defaultName) {
    std::vector<const sim::ScenarioEntry*> entries;
    for (const sim::ScenarioEntry& e : sim::ScenarioEntries()) entries.push_back(&e);
    // The first test decides only when exactly one of the two is the default, and that one wins.
    // Otherwise the names decide, which also makes an entry compared with itself come out false,
    // as std::sort requires.
    std::sort(entries.begin(), entries.end(), [&](const sim::ScenarioEntry* a, const sim::ScenarioEntry* b) {
        if ((a->name == defaultName) != (b->name == defaultName)) return a->name == defaultName;
        return a->name < b->name;
    });
    for (const sim::ScenarioEntry* e : entries)
        std::printf("  %-16s %s%s\n", e->name.c_str(), e->summary.c_str(), e->name == defaultName ? "  [default]" : "");
}

}  // namespace

// Arguments are fully checked before anything on disk is touched. Then the order is fixed: module
// root, peers, daemon, scenario, stopping the daemon, closing the peers, verdict.
int main(int argc, char** argv) {
    sim::Options options;
    options.daemon = DefaultDaemon(argv[0]);
    // Copied before the loop, because --scenario overwrites options.scenario and the listing still
    // has to mark the real default.
    const std::string defaultScenario = options.scenario;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Each branch below that reads argv[++i] relies on this list and the check after it to
        // stay inside argv. A new option with a value must be added here as well. The value is
        // taken as it stands, so "--root --list" names a folder "--list".
        const bool takesValue = arg == "--root" || arg == "--daemon" || arg == "--scenario" || arg == "--seconds" ||
                                arg == "--stick" || arg == "--module-files" || arg == "--vin" ||
                                arg == "--kill-in";
        if (takesValue && i + 1 >= argc) return BadArgument(arg + " needs a value");
        if (arg == "--root") {
            options.root = argv[++i];
        } else if (arg == "--daemon") {
            options.daemon = argv[++i];
        } else if (arg == "--scenario") {
            options.scenario = argv[++i];
        } else if (arg == "--seconds") {
            const char* value = argv[++i];
            if (!ParseSeconds(value, &options.seconds))
                return BadArgument(std::string("--seconds \"") + value +
                                   "\" is not a time limit: give a whole number of seconds, 1 or more");
        } else if (arg == "--provisioned") {
            options.provisioned = true;
        } else if (arg == "--aged-patrol") {
            options.agedPatrol = true;
        } else if (arg == "--kill-in") {
            options.killIn = argv[++i];
            // Only the spelling is checked here. Whether the state fits the scenario is decided
            // after the loop, since --scenario may come later on the command line.
            if (options.killIn != "download" && options.killIn != "installation" && options.killIn != "toggled" &&
                options.killIn != "manifest")
                return BadArgument("--kill-in \"" + options.killIn +
                                   "\" is not a state: give download, installation, toggled or manifest");
        } else if (arg == "--kill-during-copy") {
            // Shares killIn with --kill-in, so when both are given the later one wins.
            options.killIn = "download";
        } else if (arg == "--stick") {
            options.stick = argv[++i];
        } else if (arg == "--module-files") {
            options.moduleFiles = argv[++i];
        } else if (arg == "--vin") {
            options.vin = argv[++i];
        } else if (arg == "--list") {
            // Returns at once: arguments after --list are not looked at, and no module is built.
            ListScenarios(defaultScenario);
            return 0;
        } else if (arg == "--help" || arg == "-h") {
            Usage(stdout);
            return 0;
        } else {
            return BadArgument("unknown argument \"" + arg + "\"");
        }
    }
    // The kills wait for states of the simulator's own stick, whose packages they know.
    if (!options.killIn.empty() && !options.stick.empty())
        return BadArgument("--kill-in and --kill-during-copy play the simulator's own stick, not --stick");
    const sim::ScenarioEntry* scenario = FindScenario(options.scenario);
    if (scenario == nullptr) {
        std::fprintf(stderr, "tiro_simulator: unknown scenario \"%s\"; the scenarios are:\n", options.scenario.c_str());
        // The message goes to stderr and the list to stdout, so the message is pushed out before
        // the list is printed.
        std::fflush(stderr);
        ListScenarios(defaultScenario);
        return 2;
    }
    // Both sides must agree. "manifest" with the default scenario is true against false and is
    // refused, as is "download" with wifi_provisioning, false against true. wifi_provisioning
    // without a kill is false on both sides and passes.
    if ((options.killIn == "manifest") != (options.scenario == "wifi_provisioning" && !options.killIn.empty()))
        return BadArgument("--kill-in manifest is the state of the scenario wifi_provisioning, and its only one");
    // rfind with position 0 can match only at the start, so this is a prefix test.
    const bool phoneLink = options.scenario.rfind("phone_link_", 0) == 0;
    if (phoneLink && !options.killIn.empty() && (options.scenario != "phone_link_update" || options.killIn != "download"))
        return BadArgument("the phone-link scenarios take --kill-in download, with --scenario phone_link_update only");
    // Only ever switches the flag on, and must come before BuildModule, which writes the
    // provisioning flag and state from it.
    if (scenario->provisionedModule) options.provisioned = true;
    // Tested before BuildModule wipes the root, so a wrong --daemon path leaves the previous
    // sandbox as it was.
    if (::access(options.daemon.c_str(), X_OK) != 0) {
        std::fprintf(stderr, "no daemon program at %s (build it, or give --daemon)\n", options.daemon.c_str());
        return 2;
    }
    // The simulator's own framework lines are not for the reader; the daemon's go to its log.
    NsLogSetEcho(false);
    ::signal(SIGPIPE, SIG_IGN);
    ::signal(SIGINT, OnInterrupt);
    ::signal(SIGTERM, OnInterrupt);

    // Takes the root's lock, wipes it and sets the module root that StartDaemon later hands to the
    // daemon, so it has to succeed before either peers or daemon exist. It has already printed the
    // reason when it fails.
    if (!sim::BuildModule(options)) return 1;

    // Every peer is in place before the daemon looks for it.
    std::vector<std::unique_ptr<sim::Peer>> peers;
    // Holds plain pointers for lookup by name; the peers vector owns the objects and must outlive
    // the uses of this map.
    std::map<std::string, sim::Peer*> byName;
    for (const sim::PeerEntry& entry : sim::PeerEntries()) {
        std::unique_ptr<sim::Peer> peer = entry.factory();
        if (!peer->Open()) {
            sim::Say("!! cannot open the queue " + entry.queue);
            return 1;
        }
        // The pointer is taken before the move below empties the unique_ptr.
        byName[peer->name()] = peer.get();
        peers.push_back(std::move(peer));
    }
    std::string names;
    for (const auto& p : byName) names += (names.empty() ? "" : ", ") + p.first;
    sim::Say("playing " + names);

    // The first-start settings are added to the end of the daemon's environment, after the entries
    // StartDaemon sets itself.
    const pid_t daemon = sim::StartDaemon(options, sim::FirstStartSettings(options));
    if (daemon < 0) return 1;

    sim::Context ctx(options, byName, daemon);
    sim::Say("scenario " + scenario->name + ": " + scenario->SummaryFor(options.provisioned));
    int failures = sim::RunScenario(*scenario, ctx);
    const pid_t running = ctx.daemon();  // a restarted daemon replaced the first one
    // If this call finds the daemon ended, it also collects its exit status and keeps it, and
    // StopDaemon then returns that status instead of signalling. A daemon that crashed early is
    // therefore counted twice, here and under its signal below; one that exited early with 0 is
    // counted once.
    if (!sim::DaemonRunning(running)) {
        sim::Say("!! the daemon ended before the scenario did");
        ++failures;
    }

    sim::Say("stopping the daemon (SIGTERM)");
    // Polls for up to 5000 ms after SIGTERM, then sends SIGKILL and returns -1, which cannot be
    // mistaken for a wait status.
    const int status = sim::StopDaemon(running, 5000);
    if (status < 0) {
        sim::Say("!! the daemon did not stop on SIGTERM and was killed");
        ++failures;
    } else if (WIFEXITED(status)) {
        sim::Say(sim::Format("daemon exited with %d", WEXITSTATUS(status)));
        if (WEXITSTATUS(status) != 0) ++failures;
    } else if (WIFSIGNALED(status)) {
        sim::Say(sim::Format("!! daemon ended by signal %d", WTERMSIG(status)));
        ++failures;
    }
    // Closed only after the daemon has ended, so its shutdown still runs against open peers.
    for (auto& peer : peers) peer->Close();

    sim::Say("daemon log: " + ctx.DaemonLogPath());
    const std::string outcome = ctx.outcome().empty() ? "" : "; update outcome: " + ctx.outcome();
    if (failures == 0) {
        sim::Say("scenario " + scenario->name + ": every expectation met" + outcome);
        return 0;
    }
    // failures is at least 1 here, so the subtraction below cannot go under 0.
    if (ctx.stoppedByTime()) {
        // The expectation the time cut off was not judged: it is not counted as one not met.
        const int others = failures - 1;
        // With 3 failures the line ends in "2 expectation(s) not met"; with 1, only the lack of
        // time is reported.
        sim::Say(sim::Format("scenario %s: not finished, the time ran out (--seconds %d)", scenario->name.c_str(),
                             options.seconds) +
                 (others > 0 ? sim::Format("; %d expectation(s) not met", others) : ""));
        return 1;
    }
    sim::Say(sim::Format("scenario %s: %d expectation(s) not met", scenario->name.c_str(), failures) + outcome);
    return 1;
}
