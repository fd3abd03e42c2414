// Hierarchical state machine of the framework (see platform/hsm.h for the rules it follows).
#include "platform/hsm.h"

#include <exception>
#include <mutex>
#include <unordered_map>

#include <boost/make_shared.hpp>

#include "platform/nslog.h"

namespace {

// State-machine traces share the zone of the application's state traces.
constexpr unsigned kHsmZone = 5;

// Guards the map behind Machines(). It covers registration and lookup only, not the machines' own
// states or event queues.
std::mutex g_machinesMutex;
// Registered machines by application handle, created on the first call. The callers in this file
// take g_machinesMutex before they touch the map, and new ones must do the same. The pointers are
// borrowed: registering a machine does not make the map its owner.
std::unordered_map<HFWKAPP, CFwkHSM*>& Machines() {
    static std::unordered_map<HFWKAPP, CFwkHSM*> machines;
    return machines;
}

// Walks up the parent links from state, so a state counts as its own ancestor and a null state
// gives false. The walk ends only because FwkConnect refuses links that would close a cycle.
bool IsAncestorOrSelf(const CFwkState* ancestor, const CFwkState* state) {
    for (const CFwkState* s = state; s != nullptr; s = s->FwkGetParent()) {
        if (s == ancestor) return true;
    }
    return false;
}

// Needs a non-null state, since the first step already reads its parent. A state without a parent
// is its own top.
const CFwkState* TopOf(const CFwkState* state) {
    while (state->FwkGetParent() != nullptr) state = state->FwkGetParent();
    return state;
}

// Two spaces for each ancestor: the root gets none, a grandchild of the root gets four.
std::string Indent(const CFwkState* state) {
    std::string indent;
    for (const CFwkState* s = state->FwkGetParent(); s != nullptr; s = s->FwkGetParent()) {
        indent += "  ";
    }
    return indent;
}

// Works in one pass over the input, so the ampersand of an inserted entity is not escaped again.
// Attribute values are written in double quotes here, which is why an apostrophe can stay as it
// is.
std::string XmlEscape(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            default: out += c; break;
        }
    }
    return out;
}

// Clears a flag when the scope ends, however it ends.
class FlagReset {
public:
    // The flag is a plain bool, not a counter: if two guards on the same flag were nested, the end
    // of the inner one would clear it while the outer one is still active.
    explicit FlagReset(bool& flag) : m_flag(flag) { m_flag = true; }
    ~FlagReset() { m_flag = false; }
    // A copy would clear the flag a second time, possibly while the original's scope is still
    // running.
    FlagReset(const FlagReset&) = delete;
    FlagReset& operator=(const FlagReset&) = delete;

private:
    bool& m_flag;
};

}  // namespace

// ---- CEventData ----------------------------------------------------------------------------------

CEventData::CEventData(uint32_t eventId) : m_u32EventId(eventId) {
    TIRO_LOG(kHsmZone, "CEventData parameterized constructor");
}

CEventData::~CEventData() {
    TIRO_LOG(kHsmZone, "CEventData destructor");
}

// ---- Reactions -----------------------------------------------------------------------------------

CFwkReaction::~CFwkReaction() = default;

// Handing back the state it was given tells FwkOnEvent that the reaction worked. No state is left
// or entered for it.
CFwkState* CFwkInternalTransition::FwkReaction(CFwkState* state) {
    return state;
}

CFwkInternalTransition::~CFwkInternalTransition() = default;

CFwkExternalTransition::CFwkExternalTransition(CFwkState* target) : m_target(target) {}

CFwkState* CFwkExternalTransition::FwkReaction(CFwkState* /*state*/) {
    return m_target;
}

CFwkExternalTransition::~CFwkExternalTransition() = default;

// ---- CFwkState -----------------------------------------------------------------------------------

CFwkState::CFwkState(const std::string& name) : m_name(name) {}

CFwkState::~CFwkState() = default;

// The pointer refers into m_connections, so it is good only as long as that entry exists. Null
// means this state does not connect the event.
const CFwkState::Connection* CFwkState::FindConnection(uint32_t eventId) const {
    auto it = m_connections.find(eventId);
    return it == m_connections.end() ? nullptr : &it->second;
}

// The status says whether the event was consumed, not whether the reaction succeeded. FWK_FAILURE
// makes an enclosing composite try its own connections; once a connection is found the result is
// FWK_SUCCESS, even if the reaction returned no state, so the event does not travel further up.
eFwkStatus CFwkState::FwkOnEvent(FwkEventPtr event) {
    if (!event) return FWK_FAILURE;
    const Connection* connection = FindConnection(event->FwkGetEventId());
    if (connection == nullptr) return FWK_FAILURE;

    CFwkState* result = connection->reaction->FwkReaction(this);
    // For a connection that is not external the returned state is only checked for null; it never
    // causes a change of state.
    if (!connection->external) {
        if (result == nullptr) {
            TIRO_LOG(kHsmZone, "HSM: reaction to %s in %s returned no state",
                     connection->name.c_str(), m_name.c_str());
        }
        return FWK_SUCCESS;
    }
    if (result == nullptr || m_hsm == nullptr) {
        TIRO_LOG(kHsmZone, "HSM: transition on %s in %s has no target", connection->name.c_str(),
                 m_name.c_str());
        return FWK_SUCCESS;
    }
    m_hsm->Transition(result, event);
    return FWK_SUCCESS;
}

bool CFwkState::FwkHasSubStates() {
    return false;
}

bool CFwkState::FwkHasOrthogoanlRegions() {
    return false;
}

void CFwkState::PrintConnections(const std::string& indent) const {
    for (const auto& entry : m_connections) {
        const Connection& c = entry.second;
        if (c.external) {
            // The cast needs no run-time check because FwkConnect sets the external flag only
            // after a dynamic_cast to this type succeeded.
            CFwkState* target = static_cast<CFwkExternalTransition*>(c.reaction)->FwkGetTarget();
            TIRO_LOG(kHsmZone, "%s  on %u %s -> %s", indent.c_str(), static_cast<unsigned>(entry.first),
                     c.name.c_str(), target ? target->FwkGetName().c_str() : "(none)");
        } else {
            TIRO_LOG(kHsmZone, "%s  on %u %s: reaction", indent.c_str(),
                     static_cast<unsigned>(entry.first), c.name.c_str());
        }
    }
}

void CFwkState::FwkPrintStates() {
    const std::string indent = Indent(this);
    const bool isDefault = m_parent != nullptr && m_parent->m_defaultChild == this;
    TIRO_LOG(kHsmZone, "%s%s%s", indent.c_str(), m_name.c_str(), isDefault ? " (default)" : "");
    PrintConnections(indent);
}

// The state is recorded as active before its entry hook runs, so a hook that asks for the active
// state already sees this one. A failing status from the hook is logged and returned but does not
// undo the entry.
eFwkStatus CFwkState::FwkOnHSMStart(FwkEventPtr event) {
    UpdateHistory();
    eFwkStatus status = FwkOnEntry(event);
    if (status != FWK_SUCCESS) {
        TIRO_LOG(kHsmZone, "HSM: entry of %s returned %d", m_name.c_str(), static_cast<int>(status));
    }
    return status;
}

eFwkStatus CFwkState::FwkOnHSMStop(FwkEventPtr event) {
    eFwkStatus status = FwkOnExit(event);
    if (status != FWK_SUCCESS) {
        TIRO_LOG(kHsmZone, "HSM: exit of %s returned %d", m_name.c_str(), static_cast<int>(status));
    }
    // Done after the exit hook, so during the hook this state still counts as active. The
    // comparison keeps a sibling that has meanwhile become the active child from being cleared.
    if (m_parent != nullptr && m_parent->m_activeChild == this) m_parent->m_activeChild = nullptr;
    return status;
}

bool CFwkState::FwkIsReactionAvailable(uint32_t eventId) {
    return FindConnection(eventId) != nullptr;
}

CFwkState* CFwkState::FwkGetActiveState() {
    return this;
}

void CFwkState::FwkSetHSM(CFwkHSM* hsm) {
    m_hsm = hsm;
}

HFWKAPP CFwkState::FwkGetAppHandle() {
    return m_hsm != nullptr ? m_hsm->FwkGetAppHandle() : nullptr;
}

void CFwkState::PrintConnectionsXML(std::ostringstream& out) const {
    for (const auto& entry : m_connections) {
        const Connection& c = entry.second;
        out << "<event id=\"" << entry.first << "\" name=\"" << XmlEscape(c.name) << "\"";
        if (c.external) {
            CFwkState* target = static_cast<CFwkExternalTransition*>(c.reaction)->FwkGetTarget();
            out << " target=\"" << XmlEscape(target ? target->FwkGetName() : "") << "\"";
        } else {
            out << " reaction=\"internal\"";
        }
        out << "/>";
    }
}

void CFwkState::FwkPrintXML(std::ostringstream& out) {
    out << "<state name=\"" << XmlEscape(m_name) << "\">";
    PrintConnectionsXML(out);
    out << "</state>";
}

// Records the whole path, not just one link. With R containing A and A containing A1, a call on A1
// sets A's active child to A1 and then R's to A. Without the upper links, events sent to the root
// would not reach A1.
void CFwkState::UpdateHistory() {
    if (m_parent == nullptr) return;
    m_parent->m_activeChild = this;
    m_parent->UpdateHistory();
}

eFwkStatus CFwkState::FwkOnEntry(FwkEventPtr /*event*/) {
    return FWK_SUCCESS;
}

eFwkStatus CFwkState::FwkOnExit(FwkEventPtr /*event*/) {
    return FWK_SUCCESS;
}

void CFwkState::FwkPostEvent(uint32_t eventId) {
    FwkPostEvent(boost::make_shared<CEventData>(eventId));
}

void CFwkState::FwkPostEvent(FwkEventPtr event) {
    if (m_hsm == nullptr) {
        TIRO_LOG(kHsmZone, "HSM: %s belongs to no state machine, event %u dropped", m_name.c_str(),
                 event ? static_cast<unsigned>(event->FwkGetEventId()) : 0u);
        return;
    }
    m_hsm->FwkPostEvent(event);
}

// ---- CFwkLeafState -------------------------------------------------------------------------------

CFwkLeafState::CFwkLeafState(const std::string& name) : CFwkState(name) {}

CFwkLeafState::~CFwkLeafState() = default;

// ---- CFwkCompositeState --------------------------------------------------------------------------

CFwkCompositeState::CFwkCompositeState(const std::string& name) : CFwkState(name) {}

CFwkCompositeState::~CFwkCompositeState() = default;

// The event goes down the active chain first and comes back up while it is unhandled. If A1 is
// active in A and only A connects event 7, A1 returns FWK_FAILURE and A then reacts.
eFwkStatus CFwkCompositeState::FwkOnEvent(FwkEventPtr event) {
    // The innermost state that connects the event handles it.
    if (m_activeChild != nullptr && m_activeChild->FwkOnEvent(event) == FWK_SUCCESS) {
        return FWK_SUCCESS;
    }
    return CFwkState::FwkOnEvent(event);
}

bool CFwkCompositeState::FwkHasSubStates() {
    return !m_children.empty();
}

void CFwkCompositeState::FwkPrintStates() {
    CFwkState::FwkPrintStates();
    for (CFwkState* child : m_children) child->FwkPrintStates();
}

// Enters from the outside in: this state's own entry comes first, then the default child, which
// does the same for its own default. The returned status is that of this state's entry; a child's
// failure is only logged.
eFwkStatus CFwkCompositeState::FwkOnHSMStart(FwkEventPtr event) {
    eFwkStatus status = CFwkState::FwkOnHSMStart(event);
    if (m_defaultChild != nullptr) {
        m_defaultChild->FwkOnHSMStart(event);
    } else if (!m_children.empty()) {
        // Not an error for the caller: the composite itself then stays the innermost active state.
        TIRO_LOG(kHsmZone, "HSM: composite %s has no default child", FwkGetName().c_str());
    }
    return status;
}

// Leaves from the inside out, the reverse of the start order. The child clears m_activeChild
// itself, so by the time this state's exit hook runs, this composite is the innermost active
// state.
eFwkStatus CFwkCompositeState::FwkOnHSMStop(FwkEventPtr event) {
    if (m_activeChild != nullptr) m_activeChild->FwkOnHSMStop(event);
    return CFwkState::FwkOnHSMStop(event);
}

CFwkState* CFwkCompositeState::FwkGetActiveState() {
    return m_activeChild != nullptr ? m_activeChild->FwkGetActiveState() : this;
}

// Passes the machine on to the whole subtree, so children linked before the composite joined a
// machine are reached too.
void CFwkCompositeState::FwkSetHSM(CFwkHSM* hsm) {
    CFwkState::FwkSetHSM(hsm);
    for (CFwkState* child : m_children) child->FwkSetHSM(hsm);
}

void CFwkCompositeState::FwkPrintXML(std::ostringstream& out) {
    out << "<state name=\"" << XmlEscape(FwkGetName()) << "\"";
    if (m_defaultChild != nullptr) out << " default=\"" << XmlEscape(m_defaultChild->FwkGetName()) << "\"";
    out << ">";
    PrintConnectionsXML(out);
    for (CFwkState* child : m_children) child->FwkPrintXML(out);
    out << "</state>";
}

// Does no more than the base version, which already climbs to the root.
void CFwkCompositeState::UpdateHistory() {
    CFwkState::UpdateHistory();
}

eFwkStatus CFwkCompositeState::FwkOnEntry(FwkEventPtr /*event*/) {
    TIRO_LOG(kHsmZone, "HSM: entering composite %s", FwkGetName().c_str());
    return FWK_SUCCESS;
}

eFwkStatus CFwkCompositeState::FwkOnExit(FwkEventPtr /*event*/) {
    TIRO_LOG(kHsmZone, "HSM: leaving composite %s", FwkGetName().c_str());
    return FWK_SUCCESS;
}

// ---- CFwkHSM -------------------------------------------------------------------------------------

CFwkHSM::CFwkHSM(HFWKAPP hApp) : m_hApp(hApp) {}

CFwkHSM::~CFwkHSM() {
    {
        // A registration must not outlive the machine.
        std::lock_guard<std::mutex> lock(g_machinesMutex);
        auto& machines = Machines();
        // Goes through the whole map instead of looking up one handle, because the same machine
        // may be registered under several.
        for (auto it = machines.begin(); it != machines.end();) {
            it = it->second == this ? machines.erase(it) : std::next(it);
        }
    }
    // The states are not left: no entry, exit or reaction runs from here on. The reactions go
    // first, so that no transition outlives the state it leads to; the registry lock is not held.
    m_ownedReactions.clear();
    m_ownedStates.clear();
}

// Takes over ownership only; the state still has to be linked with FwkConnect. States that are
// connected but not kept are held by plain pointer, and their owner must keep them alive while the
// machine uses them.
void CFwkHSM::Keep(std::unique_ptr<CFwkState> state) {
    m_ownedStates.push_back(std::move(state));
}

void CFwkHSM::Keep(std::unique_ptr<CFwkReaction> reaction) {
    m_ownedReactions.push_back(std::move(reaction));
}

// Links child below parent and attaches the parent's whole subtree to this machine. Repeating the
// call with the same parent does not list the child twice, but can still make it the default.
// Passing 0 for isDefault leaves an earlier default in place.
eFwkStatus CFwkHSM::FwkConnect(CFwkState* parent, CFwkState* child, uint32_t isDefault) {
    CFwkCompositeState* composite = dynamic_cast<CFwkCompositeState*>(parent);
    if (composite == nullptr || child == nullptr) {
        TIRO_LOG(kHsmZone, "HSM: FwkConnect needs a composite parent and a child");
        return FWK_FAILURE;
    }
    // Refuses a link that would put a state inside itself, which would make the walks along parent
    // links endless, and refuses to move a child that already has another parent.
    if (IsAncestorOrSelf(child, composite) ||
        (child->m_parent != nullptr && child->m_parent != composite)) {
        TIRO_LOG(kHsmZone, "HSM: %s cannot become a child of %s", child->FwkGetName().c_str(),
                 composite->FwkGetName().c_str());
        return FWK_FAILURE;
    }
    if (child->m_parent == nullptr) {
        child->m_parent = composite;
        composite->m_children.push_back(child);
    }
    if (isDefault != 0) composite->m_defaultChild = child;
    composite->FwkSetHSM(this);
    return FWK_SUCCESS;
}

// Binds one event of a state to a reaction, at most one per event: a second binding is refused and
// the first stays. The reaction is stored as a plain pointer, so it must outlive its use or be
// handed to Keep.
eFwkStatus CFwkHSM::FwkConnect(CFwkState* state, uint32_t eventId, CFwkReaction* reaction,
                               const std::string& name, uint32_t /*reserved*/) {
    if (state == nullptr || reaction == nullptr) {
        TIRO_LOG(kHsmZone, "HSM: FwkConnect of %s needs a state and a reaction", name.c_str());
        return FWK_FAILURE;
    }
    CFwkExternalTransition* external = dynamic_cast<CFwkExternalTransition*>(reaction);
    if (external != nullptr && external->FwkGetTarget() == nullptr) {
        TIRO_LOG(kHsmZone, "HSM: transition on %s in %s has no target", name.c_str(),
                 state->FwkGetName().c_str());
        return FWK_FAILURE;
    }
    if (state->m_connections.count(eventId) != 0) {
        TIRO_LOG(kHsmZone, "HSM: %s already connects event %u", state->FwkGetName().c_str(),
                 static_cast<unsigned>(eventId));
        return FWK_FAILURE;
    }
    state->m_connections[eventId] = CFwkState::Connection{reaction, external != nullptr, name};
    state->FwkSetHSM(this);
    return FWK_SUCCESS;
}

// The root must have no parent and cannot be exchanged once the machine has started, since the
// active chain is read from it.
eFwkStatus CFwkHSM::FwkConnect(CFwkState* root) {
    if (root == nullptr || root->m_parent != nullptr || m_started) {
        TIRO_LOG(kHsmZone, "HSM: cannot make %s the root", root ? root->FwkGetName().c_str() : "(null)");
        return FWK_FAILURE;
    }
    m_root = root;
    m_root->FwkSetHSM(this);
    return FWK_SUCCESS;
}

eFwkStatus CFwkHSM::FwkStart(FwkEventPtr event) {
    if (m_root == nullptr || m_started) {
        TIRO_LOG(kHsmZone, "HSM: start refused (%s)", m_root == nullptr ? "no root" : "already started");
        return FWK_FAILURE;
    }
    if (!event) event = boost::make_shared<CEventData>(0);
    // Set before the entry hooks run, because FwkPostEvent drops events of a machine that has not
    // started. Events posted by those hooks wait until the initial chain has been entered and are
    // handled by DrainQueue below.
    m_started = true;
    {
        FlagReset handling(m_handling);
        try {
            m_root->FwkOnHSMStart(event);
        } catch (const std::exception& e) {
            TIRO_LOG(kHsmZone, "HSM: exception while starting: %s", e.what());
        }
    }
    DrainQueue();
    return FWK_SUCCESS;
}

// Handles the event before returning, unless another one is in progress; then it is only queued.
// If a reaction to event 1 posts event 2, event 1 completes its exits and entries first, and the
// outer loop takes event 2 next. Neither the queue nor the flag is locked here, so calls from
// several threads must not overlap.
void CFwkHSM::FwkPostEvent(FwkEventPtr event) {
    if (!event) return;
    if (!m_started) {
        TIRO_LOG(kHsmZone, "HSM: not started, event %u dropped",
                 static_cast<unsigned>(event->FwkGetEventId()));
        return;
    }
    m_queue.push_back(event);
    if (!m_handling) DrainQueue();
}

void CFwkHSM::DrainQueue() {
    FlagReset handling(m_handling);
    while (!m_queue.empty()) {
        // The local copy keeps the event alive after it leaves the queue, for the handler and for
        // the log line in the catch block.
        FwkEventPtr event = m_queue.front();
        m_queue.pop_front();
        // The try block sits inside the loop so that an exception ends only the event that raised
        // it and the ones behind it are still handled.
        try {
            HandleEvent(event);
        } catch (const std::exception& e) {
            TIRO_LOG(kHsmZone, "HSM: exception while handling event %u: %s",
                     static_cast<unsigned>(event->FwkGetEventId()), e.what());
        }
    }
}

void CFwkHSM::HandleEvent(const FwkEventPtr& event) {
    if (m_root->FwkOnEvent(event) != FWK_SUCCESS) {
        CFwkState* active = FwkGetActiveState();
        TIRO_LOG(kHsmZone, "HSM: event %u not connected in %s, dropped",
                 static_cast<unsigned>(event->FwkGetEventId()),
                 active ? active->FwkGetName().c_str() : "(none)");
    }
}

// Leaves the active states up to the innermost one that stays active, then enters down to the
// target. Suppose R holds A with default A1 and B with default B1, and A1 is active. A transition
// to B exits A1 and A, then enters B and B1; R is neither left nor entered.
void CFwkHSM::Transition(CFwkState* target, const FwkEventPtr& event) {
    // Checked before anything is left, so a target from another tree does not disturb the current
    // state.
    if (TopOf(target) != m_root) {
        TIRO_LOG(kHsmZone, "HSM: %s is not a state of this machine", target->FwkGetName().c_str());
        return;
    }
    CFwkState* leaf = FwkGetActiveState();

    // The deepest state that contains both; a target on the leaf's own path is left and
    // re-entered.
    CFwkState* domain = leaf;
    while (domain != nullptr && !IsAncestorOrSelf(domain, target)) domain = domain->m_parent;
    // Moving the domain one level up makes a transition to an active state a real exit and entry:
    // from A1 to A, A1 and A are left, then A and its default child are entered. For the root the
    // domain becomes null, so the whole tree is left and entered again.
    if (domain == target) domain = target->m_parent;

    // Exits: the highest state below the domain on the leaf's path takes its active chain down.
    CFwkState* top = nullptr;
    // Finds nothing when the leaf is itself the domain, as when a composite without an active
    // child moves to one of its own children. No state is left then.
    for (CFwkState* s = leaf; s != nullptr && s != domain; s = s->m_parent) top = s;
    if (top != nullptr) top->FwkOnHSMStop(event);

    // Entries: from below the domain down to the target, then the target's default chain.
    std::vector<CFwkState*> path;
    // Collected from the target upwards, hence the reverse loop below. The target is not included,
    // since it is entered separately together with its defaults.
    for (CFwkState* s = target->m_parent; s != nullptr && s != domain; s = s->m_parent) {
        path.push_back(s);
    }
    for (auto it = path.rbegin(); it != path.rend(); ++it) {
        (*it)->UpdateHistory();
        // Calls the entry hook alone, not FwkOnHSMStart, which would also enter this state's
        // default child although the path may lead to a different one.
        eFwkStatus status = (*it)->FwkOnEntry(event);
        if (status != FWK_SUCCESS) {
            TIRO_LOG(kHsmZone, "HSM: entry of %s returned %d", (*it)->FwkGetName().c_str(),
                     static_cast<int>(status));
        }
    }
    target->FwkOnHSMStart(event);
}

// Null before the start; afterwards the innermost state on the active chain, which may be a
// composite that has no active child.
CFwkState* CFwkHSM::FwkGetActiveState() const {
    if (!m_started || m_root == nullptr) return nullptr;
    return m_root->FwkGetActiveState();
}

std::string CFwkHSM::FwkGetActiveStateName() const {
    CFwkState* active = FwkGetActiveState();
    return active != nullptr ? active->FwkGetName() : std::string();
}

void CFwkHSM::FwkPrintAllStates() {
    if (m_root == nullptr) {
        TIRO_LOG(kHsmZone, "HSM: no root state");
        return;
    }
    TIRO_LOG(kHsmZone, "HSM: states (active %s)",
             m_started ? FwkGetActiveStateName().c_str() : "none, not started");
    m_root->FwkPrintStates();
}

// ---- Registration --------------------------------------------------------------------------------

eFwkStatus FwkSetStateMachine(HFWKAPP hApp, CFwkHSM* machine) {
    if (hApp == nullptr) return FWK_FAILURE;
    std::lock_guard<std::mutex> lock(g_machinesMutex);
    if (machine == nullptr) {
        Machines().erase(hApp);
        return FWK_SUCCESS;
    }
    machine->FwkSetAppHandle(hApp);
    Machines()[hApp] = machine;
    return FWK_SUCCESS;
}

CFwkHSM* FwkGetStateMachine(HFWKAPP hApp) {
    if (hApp == nullptr) return nullptr;
    std::lock_guard<std::mutex> lock(g_machinesMutex);
    auto it = Machines().find(hApp);
    return it == Machines().end() ? nullptr : it->second;
}
