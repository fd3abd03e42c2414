// The framework's hierarchical state machine: states (composite and leaf), reactions and
// transitions, the machine that connects them and runs events to completion, and the binding of
// a dispatcher's messages to machine events.
//
// A machine belongs to the thread of the dispatcher it is registered with (FwkSetStateMachine):
// it takes no lock, and entries, exits and reactions run on that thread.
//
// Run to completion: FwkPostEvent queues the event; when the machine is not already handling an
// event it handles the queue, oldest first, before it returns. An event posted from an entry, an
// exit or a reaction is therefore handled after that action returns, by the state that is active
// then, and still inside the dispatcher callback that caused the first event, so the message
// behind it stays readable with FwkGetMsgData.
//
// Handling one event: the connection is looked up in the active leaf state, then in its
// ancestors; an event no state connects is dropped. An internal transition (any reaction that is
// not an external transition) runs its body with the connected state and stays in the state. An
// external transition runs the exits from the active leaf up to, not including, the deepest
// state that contains both the leaf and the target (a transition to the leaf itself or to one of
// its ancestors leaves and re-enters the target), then the entries from there down to the target,
// and then the default children of the target while the target is composite.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <boost/shared_ptr.hpp>

#include "platform/fwk_types.h"

class CFwkHSM;
class CFwkState;
class CFwkCompositeState;

// ---- Events ------------------------------------------------------------------------------------

// The framework's event; applications derive payload events from it. Always passed in a
// boost::shared_ptr.
class CEventData {
public:
    explicit CEventData(uint32_t eventId);
    virtual ~CEventData();

    uint32_t FwkGetEventId() const { return m_u32EventId; }

protected:
    uint32_t m_u32EventId;
};

typedef boost::shared_ptr<CEventData> FwkEventPtr;

// ---- Reactions and transitions -----------------------------------------------------------------

// What a connection runs. FwkReaction receives the state that holds the connection and returns a
// state: the target for an external transition; for an internal one the state it was given, or
// null when the reaction failed (the machine stays in the state either way).
class CFwkReaction {
public:
    virtual CFwkState* FwkReaction(CFwkState* state) = 0;
    virtual ~CFwkReaction();

protected:
    CFwkReaction() = default;
    CFwkReaction(const CFwkReaction&) = delete;
    CFwkReaction& operator=(const CFwkReaction&) = delete;
};

// Base of the application's reactions: the event is handled without leaving the state.
class CFwkInternalTransition : public CFwkReaction {
public:
    CFwkState* FwkReaction(CFwkState* state) override;  // does nothing, returns the state
    ~CFwkInternalTransition() override;
};

// A transition to the target given to the constructor.
class CFwkExternalTransition : public CFwkReaction {
public:
    explicit CFwkExternalTransition(CFwkState* target);
    CFwkState* FwkReaction(CFwkState* state) override;  // returns the target
    ~CFwkExternalTransition() override;

    CFwkState* FwkGetTarget() const { return m_target; }

private:
    CFwkState* m_target;
};

// ---- States ------------------------------------------------------------------------------------

class CFwkState {
public:
    // Virtual operations in the framework's slot order.
    virtual ~CFwkState();
    // Handles the event in this state (a composite first offers it to its active child).
    // 0 when a connection handled it, FWK_FAILURE when nothing here connects it.
    virtual eFwkStatus FwkOnEvent(FwkEventPtr event);
    virtual bool FwkHasSubStates();
    virtual bool FwkHasOrthogoanlRegions();
    // Logs this state, its connections and (for a composite) its children.
    virtual void FwkPrintStates();
    // Enters this state as part of a start or a transition: the entry, then (for a composite)
    // the default child chain.
    virtual eFwkStatus FwkOnHSMStart(FwkEventPtr event);
    // Leaves this state: (for a composite) the active child first, then this state's exit.
    virtual eFwkStatus FwkOnHSMStop(FwkEventPtr event);
    virtual bool FwkIsReactionAvailable(uint32_t eventId);
    // The active leaf below this state (this state itself for a leaf, or for a composite with no
    // active child).
    virtual CFwkState* FwkGetActiveState();
    virtual void FwkSetHSM(CFwkHSM* hsm);
    // Application handle of the dispatcher the machine is registered with; null if none.
    virtual HFWKAPP FwkGetAppHandle();
    virtual void FwkPrintXML(std::ostringstream& out);
    // Records this state as the active child of its parent, up to the root.
    virtual void UpdateHistory();
    virtual eFwkStatus FwkOnEntry(FwkEventPtr event);
    virtual eFwkStatus FwkOnExit(FwkEventPtr event);

    // Posts an event to the machine of this state (see the run-to-completion rule above).
    void FwkPostEvent(uint32_t eventId);
    void FwkPostEvent(FwkEventPtr event);

    const std::string& FwkGetName() const { return m_name; }
    CFwkCompositeState* FwkGetParent() const { return m_parent; }
    CFwkHSM* FwkGetHSM() const { return m_hsm; }

    CFwkState(const CFwkState&) = delete;
    CFwkState& operator=(const CFwkState&) = delete;

protected:
    explicit CFwkState(const std::string& name);

    // One connection of this state: event id -> reaction or transition.
    struct Connection {
        CFwkReaction* reaction;
        bool external;
        std::string name;
    };
    const Connection* FindConnection(uint32_t eventId) const;
    void PrintConnections(const std::string& indent) const;
    void PrintConnectionsXML(std::ostringstream& out) const;

private:
    friend class CFwkHSM;
    friend class CFwkCompositeState;

    std::string m_name;
    CFwkCompositeState* m_parent = nullptr;
    CFwkHSM* m_hsm = nullptr;
    std::map<uint32_t, Connection> m_connections;
};

// A state without sub-states.
class CFwkLeafState : public CFwkState {
public:
    explicit CFwkLeafState(const std::string& name);
    ~CFwkLeafState() override;
};

// A state with sub-states, one of them the default child entered with it.
class CFwkCompositeState : public CFwkState {
public:
    explicit CFwkCompositeState(const std::string& name);
    ~CFwkCompositeState() override;

    eFwkStatus FwkOnEvent(FwkEventPtr event) override;
    bool FwkHasSubStates() override;
    void FwkPrintStates() override;
    eFwkStatus FwkOnHSMStart(FwkEventPtr event) override;
    eFwkStatus FwkOnHSMStop(FwkEventPtr event) override;
    CFwkState* FwkGetActiveState() override;
    void FwkSetHSM(CFwkHSM* hsm) override;
    void FwkPrintXML(std::ostringstream& out) override;
    void UpdateHistory() override;
    eFwkStatus FwkOnEntry(FwkEventPtr event) override;
    eFwkStatus FwkOnExit(FwkEventPtr event) override;

    CFwkState* FwkGetDefaultChild() const { return m_defaultChild; }
    // The child last entered and not yet left; null while the composite is not active.
    CFwkState* FwkGetActiveChild() const { return m_activeChild; }

private:
    friend class CFwkHSM;
    friend class CFwkState;

    std::vector<CFwkState*> m_children;
    CFwkState* m_defaultChild = nullptr;
    CFwkState* m_activeChild = nullptr;
};

// ---- The machine -------------------------------------------------------------------------------

class CFwkHSM {
public:
    explicit CFwkHSM(HFWKAPP hApp = nullptr);
    virtual ~CFwkHSM();

    CFwkHSM(const CFwkHSM&) = delete;
    CFwkHSM& operator=(const CFwkHSM&) = delete;

    // Makes child a sub-state of parent (a composite); a non-zero isDefault makes it the default
    // child. Connecting the same child to the same parent again only adds the default flag when
    // given. -2 for a null state, a parent that is not composite, a child of another parent or a
    // child that is the parent or one of its ancestors.
    eFwkStatus FwkConnect(CFwkState* parent, CFwkState* child, uint32_t isDefault);
    // Connects eventId in state to a reaction or an external transition. The name serves the
    // printouts; `reserved` is not used (callers pass 0). -2 for a null state or reaction, an
    // external transition without a target, or an event the state already connects (the first
    // connection stays).
    eFwkStatus FwkConnect(CFwkState* state, uint32_t eventId, CFwkReaction* reaction,
                          const std::string& name, uint32_t reserved);
    // Makes root the root of the machine. -2 for a null root, a root that has a parent, or once
    // the machine has started.
    eFwkStatus FwkConnect(CFwkState* root);

    // Enters the root and its default child chain with the start event (event id 0 when null),
    // then handles the events the entries posted. -2 without a root or when already started.
    eFwkStatus FwkStart(FwkEventPtr event);
    // Posts an event (see the run-to-completion rule above). A null event is ignored; an event
    // posted before the start is dropped.
    void FwkPostEvent(FwkEventPtr event);
    // Logs the state tree with its connections.
    void FwkPrintAllStates();

    // For tests and logs: the active leaf state (null before the start) and its name ("" then).
    CFwkState* FwkGetActiveState() const;
    std::string FwkGetActiveStateName() const;
    bool FwkIsStarted() const { return m_started; }
    CFwkState* FwkGetRoot() const { return m_root; }

    HFWKAPP FwkGetAppHandle() const { return m_hApp; }
    void FwkSetAppHandle(HFWKAPP hApp) { m_hApp = hApp; }

    // Takes over a state, reaction or transition made for this machine: it lives as long as the
    // machine and is destroyed with it. Returns it for the connections, which keep plain
    // pointers. An object is adopted once and connected only in this machine; objects the caller
    // keeps itself are never adopted. A null object is ignored (null is returned).
    template <class T>
    T* FwkAdopt(std::unique_ptr<T> object) {
        T* adopted = object.get();
        if (adopted != nullptr) Keep(std::move(object));
        return adopted;
    }

private:
    friend class CFwkState;

    void Keep(std::unique_ptr<CFwkState> state);
    void Keep(std::unique_ptr<CFwkReaction> reaction);

    void DrainQueue();
    void HandleEvent(const FwkEventPtr& event);
    // Runs the external transition from the active leaf to target (see the header comment).
    void Transition(CFwkState* target, const FwkEventPtr& event);

    HFWKAPP m_hApp;
    CFwkState* m_root = nullptr;
    bool m_started = false;
    bool m_handling = false;
    std::deque<FwkEventPtr> m_queue;
    // What FwkAdopt took over; freed by the destructor, the reactions before the states they name.
    std::vector<std::unique_ptr<CFwkState>> m_ownedStates;
    std::vector<std::unique_ptr<CFwkReaction>> m_ownedReactions;
};

// ---- Registration with a dispatcher ------------------------------------------------------------

// Registers machine as the state machine of the dispatcher hApp (null machine: forgets it). The
// machine keeps hApp as its application handle, which its states then give. -2 for a null hApp.
eFwkStatus FwkSetStateMachine(HFWKAPP hApp, CFwkHSM* machine);
// The machine registered for hApp; null if none.
CFwkHSM* FwkGetStateMachine(HFWKAPP hApp);

// {message id, event id}: event tables attached per source queue.
struct _FwkProtocolEvent {
    uint32_t id;
    uint32_t eventId;
};

// Attaches an event table to the dispatcher hApp: a message from `source` with a table's message
// id becomes an event of that id, posted to the machine registered for hApp (FwkGetStateMachine)
// while the message is the current one. Rows are attached in order; the first row that cannot be
// attached ends the call with its status (earlier rows stay attached). A later table for the same
// source and message id replaces the event id. -2 for a null hApp or source, or a null table with
// rows. `reserved` is not used (null).
eFwkStatus FwkAttachHSMEventsToDispatcher(HFWKAPP hApp, const char* source,
                                          const _FwkProtocolEvent* table, uint32_t count,
                                          void* reserved);
