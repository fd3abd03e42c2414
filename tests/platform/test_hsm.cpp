#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <boost/make_shared.hpp>
#include <boost/pointer_cast.hpp>
#include <boost/shared_ptr.hpp>

#include "platform/fwk.h"
#include "platform/hsm.h"
#include "platform/mc.h"
#include "tests/support/sandbox.h"

namespace {

typedef std::vector<std::string> Trace;

// A payload event, as applications derive them.
class CFlagEvent : public CEventData {
public:
    CFlagEvent(uint32_t id, bool value) : CEventData(id), m_value(value) {}
    bool m_value;
};

// Records its entries and exits; an optional hook runs inside the entry (to post events).
template <class Base>
class Recording : public Base {
public:
    Recording(const std::string& name, Trace* trace) : Base(name), m_trace(trace) {}
    eFwkStatus FwkOnEntry(FwkEventPtr event) override {
        m_trace->push_back("entry:" + this->FwkGetName());
        lastEntryEvent = event;
        if (onEntry) onEntry(this);
        return FWK_SUCCESS;
    }
    eFwkStatus FwkOnExit(FwkEventPtr /*event*/) override {
        m_trace->push_back("exit:" + this->FwkGetName());
        return FWK_SUCCESS;
    }
    std::function<void(CFwkState*)> onEntry;
    FwkEventPtr lastEntryEvent;

private:
    Trace* m_trace;
};
typedef Recording<CFwkLeafState> Leaf;
typedef Recording<CFwkCompositeState> Composite;

class RecordingReaction : public CFwkInternalTransition {
public:
    RecordingReaction(const std::string& name, Trace* trace) : m_name(name), m_trace(trace) {}
    CFwkState* FwkReaction(CFwkState* state) override {
        m_trace->push_back("reaction:" + m_name + "@" + (state ? state->FwkGetName() : "null"));
        lastState = state;
        if (body) body(state);
        return state;
    }
    std::function<void(CFwkState*)> body;
    CFwkState* lastState = nullptr;

private:
    std::string m_name;
    Trace* m_trace;
};

// root + three leaves (A the default) + one reaction:
//   A: 10 -> B, 11 -> C        B: 20 reaction R, 12 -> C, 13 -> A
//   C: 14 -> A                 root: 30 -> B (seen from every leaf that does not connect 30)
struct SmallMachine {
    Trace trace;
    Composite root{"root", &trace};
    Leaf a{"A", &trace}, b{"B", &trace}, c{"C", &trace};
    CFwkExternalTransition toA{&a}, toB{&b}, toC{&c};
    RecordingReaction r{"R", &trace};
    CFwkHSM hsm;

    SmallMachine() {
        EXPECT_EQ(hsm.FwkConnect(&root, &a, 1), 0);
        EXPECT_EQ(hsm.FwkConnect(&root, &a, 0), 0);  // a second connection keeps the default
        EXPECT_EQ(hsm.FwkConnect(&root, &b, 0), 0);
        EXPECT_EQ(hsm.FwkConnect(&root, &c, 0), 0);
        EXPECT_EQ(hsm.FwkConnect(&a, 10, &toB, "ev10", 0), 0);
        EXPECT_EQ(hsm.FwkConnect(&a, 11, &toC, "ev11", 0), 0);
        EXPECT_EQ(hsm.FwkConnect(&b, 20, &r, "ev20", 0), 0);
        EXPECT_EQ(hsm.FwkConnect(&b, 12, &toC, "ev12", 0), 0);
        EXPECT_EQ(hsm.FwkConnect(&b, 13, &toA, "ev13", 0), 0);
        EXPECT_EQ(hsm.FwkConnect(&c, 14, &toA, "ev14", 0), 0);
        EXPECT_EQ(hsm.FwkConnect(&root, 30, &toB, "ev30", 0), 0);
        EXPECT_EQ(hsm.FwkConnect(&root), 0);
    }
    void Post(uint32_t id) { hsm.FwkPostEvent(boost::make_shared<CEventData>(id)); }
};

TEST(Hsm, StartEntersRootAndDefaultChildOnceWithTheStartEvent) {
    SmallMachine m;
    EXPECT_EQ(m.hsm.FwkGetActiveState(), nullptr);
    EXPECT_EQ(m.hsm.FwkStart(boost::make_shared<CEventData>(0)), 0);
    EXPECT_EQ(m.trace, (Trace{"entry:root", "entry:A"}));
    EXPECT_EQ(m.hsm.FwkGetActiveStateName(), "A");
    ASSERT_TRUE(m.a.lastEntryEvent);
    EXPECT_EQ(m.a.lastEntryEvent->FwkGetEventId(), 0u);
    EXPECT_EQ(m.root.FwkGetActiveChild(), &m.a);
    EXPECT_NE(m.hsm.FwkStart(boost::make_shared<CEventData>(0)), 0);  // no second start
    EXPECT_EQ(m.trace.size(), 2u);
    m.hsm.FwkPrintAllStates();
}

TEST(Hsm, EventsInStatesMoveTheMachineAsConnected) {
    struct Case {
        std::vector<uint32_t> reach;  // events that lead from the start to the state under test
        uint32_t event;
        const char* expectedState;
        Trace expectedCalls;
    } cases[] = {
        {{}, 10, "B", {"exit:A", "entry:B"}},
        {{}, 11, "C", {"exit:A", "entry:C"}},
        {{}, 20, "A", {}},                       // B's reaction is not A's
        {{}, 99, "A", {}},                       // connected nowhere
        {{10}, 20, "B", {"reaction:R@B"}},       // internal: neither exit nor entry
        {{10}, 12, "C", {"exit:B", "entry:C"}},
        {{10}, 13, "A", {"exit:B", "entry:A"}},
        {{10}, 10, "B", {}},
        {{11}, 14, "A", {"exit:C", "entry:A"}},
        {{11}, 20, "C", {}},
        {{}, 30, "B", {"exit:A", "entry:B"}},    // found on the ancestor
        {{11}, 30, "B", {"exit:C", "entry:B"}},
        {{10}, 30, "B", {"exit:B", "entry:B"}},  // a transition to the leaf itself re-enters it
        {{10, 20, 12, 14}, 11, "C", {"exit:A", "entry:C"}},
    };
    for (const Case& tc : cases) {
        SmallMachine m;
        ASSERT_EQ(m.hsm.FwkStart(boost::make_shared<CEventData>(0)), 0);
        for (uint32_t id : tc.reach) m.Post(id);
        m.trace.clear();
        m.Post(tc.event);
        SCOPED_TRACE("event " + std::to_string(tc.event) + " after " + std::to_string(tc.reach.size()) +
                     " events");
        EXPECT_EQ(m.hsm.FwkGetActiveStateName(), tc.expectedState);
        EXPECT_EQ(m.trace, tc.expectedCalls);
    }
}

TEST(Hsm, ReactionsGetTheConnectedStateAndReturnIt) {
    Trace trace;
    Leaf a{"A", &trace}, b{"B", &trace};
    CFwkInternalTransition internal;
    EXPECT_EQ(internal.FwkReaction(&a), &a);
    CFwkExternalTransition external(&b);
    EXPECT_EQ(external.FwkReaction(&a), &b);

    SmallMachine m;
    ASSERT_EQ(m.hsm.FwkStart(boost::make_shared<CEventData>(0)), 0);
    m.Post(10);
    m.Post(20);
    EXPECT_EQ(m.r.lastState, &m.b);
    EXPECT_EQ(m.r.FwkReaction(&m.b), &m.b);

    // A reaction connected on the root receives the root while a leaf is active.
    RecordingReaction onRoot("onRoot", &m.trace);
    ASSERT_EQ(m.hsm.FwkConnect(&m.root, 40, &onRoot, "ev40", 0), 0);
    m.Post(40);
    EXPECT_EQ(onRoot.lastState, &m.root);
    EXPECT_EQ(m.hsm.FwkGetActiveStateName(), "B");
}

TEST(Hsm, EventsPostedFromEntriesAndReactionsRunFirstInFirstOutAfterThePosterReturns) {
    SmallMachine m;
    RecordingReaction onC("onC", &m.trace), third("third", &m.trace), again("again", &m.trace);
    ASSERT_EQ(m.hsm.FwkConnect(&m.c, 50, &onC, "ev50", 0), 0);
    ASSERT_EQ(m.hsm.FwkConnect(&m.c, 52, &third, "ev52", 0), 0);
    ASSERT_EQ(m.hsm.FwkConnect(&m.c, 51, &again, "ev51", 0), 0);
    // B's entry posts 12 (B -> C), 50 and 52; the reaction to 50 posts 51, which queues behind 52.
    m.b.onEntry = [&](CFwkState* s) {
        s->FwkPostEvent(12);
        s->FwkPostEvent(boost::make_shared<CEventData>(50));
        s->FwkPostEvent(52);
        m.trace.push_back("entry:B returns");
    };
    onC.body = [&](CFwkState* s) {
        s->FwkPostEvent(51);
        m.trace.push_back("onC returns");
    };
    ASSERT_EQ(m.hsm.FwkStart(boost::make_shared<CEventData>(0)), 0);
    m.trace.clear();

    m.Post(10);  // handled, with everything it caused, before FwkPostEvent returns
    EXPECT_EQ(m.trace, (Trace{"exit:A", "entry:B", "entry:B returns", "exit:B", "entry:C",
                              "reaction:onC@C", "onC returns", "reaction:third@C",
                              "reaction:again@C"}));
    EXPECT_EQ(m.hsm.FwkGetActiveStateName(), "C");
}

TEST(Hsm, PostedEventsAreHandledByTheStateActiveThen) {
    SmallMachine m;
    RecordingReaction inA("inA", &m.trace), inC("inC", &m.trace);
    ASSERT_EQ(m.hsm.FwkConnect(&m.a, 60, &inA, "ev60", 0), 0);
    ASSERT_EQ(m.hsm.FwkConnect(&m.c, 60, &inC, "ev60", 0), 0);
    // Posted while A is still active, but handled after 11 moved the machine to C.
    m.a.onEntry = [](CFwkState* s) {
        s->FwkPostEvent(11);
        s->FwkPostEvent(60);
    };
    ASSERT_EQ(m.hsm.FwkStart(boost::make_shared<CEventData>(0)), 0);
    EXPECT_EQ(m.trace, (Trace{"entry:root", "entry:A", "exit:A", "entry:C", "reaction:inC@C"}));
    EXPECT_EQ(inA.lastState, nullptr);
}

TEST(Hsm, PayloadEventsReachTheEntryAndUnconnectedOnesAreDropped) {
    SmallMachine m;
    ASSERT_EQ(m.hsm.FwkStart(boost::make_shared<CEventData>(0)), 0);
    m.hsm.FwkPostEvent(boost::make_shared<CFlagEvent>(10, true));
    boost::shared_ptr<CFlagEvent> flag = boost::dynamic_pointer_cast<CFlagEvent>(m.b.lastEntryEvent);
    ASSERT_TRUE(flag);
    EXPECT_TRUE(flag->m_value);

    m.trace.clear();
    m.hsm.FwkPostEvent(FwkEventPtr());  // a null event is ignored
    for (uint32_t id : {0u, 10u, 11u, 14u, 43u, 85u}) m.Post(id);
    EXPECT_TRUE(m.trace.empty());
    EXPECT_EQ(m.hsm.FwkGetActiveStateName(), "B");
}

TEST(Hsm, EventsBeforeTheStartAreDropped) {
    SmallMachine m;
    m.Post(10);
    m.a.FwkPostEvent(10);
    EXPECT_TRUE(m.trace.empty());
    ASSERT_EQ(m.hsm.FwkStart(FwkEventPtr()), 0);  // a null start event becomes id 0
    EXPECT_EQ(m.hsm.FwkGetActiveStateName(), "A");
    ASSERT_TRUE(m.a.lastEntryEvent);
    EXPECT_EQ(m.a.lastEntryEvent->FwkGetEventId(), 0u);
}

TEST(Hsm, AThrowingActionDoesNotStopTheMachine) {
    SmallMachine m;
    m.b.onEntry = [](CFwkState* s) {
        s->FwkPostEvent(12);
        throw std::runtime_error("entry failed");
    };
    ASSERT_EQ(m.hsm.FwkStart(boost::make_shared<CEventData>(0)), 0);
    m.Post(10);
    EXPECT_EQ(m.hsm.FwkGetActiveStateName(), "C");  // the queued 12 still ran
    m.Post(14);
    EXPECT_EQ(m.hsm.FwkGetActiveStateName(), "A");
}

// Nested composites:  root { X { X1 (default), X2 }, Y { Y1, Y2 (default) }, Z }, X the default.
TEST(Hsm, ExternalTransitionsExitUpToTheCommonAncestorAndEnterDownToTheTarget) {
    struct Nested {
        Trace trace;
        Composite root{"root", &trace}, x{"X", &trace}, y{"Y", &trace};
        Leaf x1{"X1", &trace}, x2{"X2", &trace}, y1{"Y1", &trace}, y2{"Y2", &trace}, z{"Z", &trace};
        CFwkExternalTransition toX{&x}, toY{&y}, toX1{&x1}, toX2{&x2}, toY1{&y1}, toZ{&z};
        CFwkHSM hsm;
        Nested() {
            EXPECT_EQ(hsm.FwkConnect(&root, &x, 1), 0);
            EXPECT_EQ(hsm.FwkConnect(&root, &y, 0), 0);
            EXPECT_EQ(hsm.FwkConnect(&root, &z, 0), 0);
            EXPECT_EQ(hsm.FwkConnect(&x, &x1, 1), 0);
            EXPECT_EQ(hsm.FwkConnect(&x, &x2, 0), 0);
            EXPECT_EQ(hsm.FwkConnect(&y, &y1, 0), 0);
            EXPECT_EQ(hsm.FwkConnect(&y, &y2, 1), 0);
            EXPECT_EQ(hsm.FwkConnect(&x1, 1, &toY, "toY", 0), 0);
            EXPECT_EQ(hsm.FwkConnect(&x1, 2, &toX2, "toX2", 0), 0);
            EXPECT_EQ(hsm.FwkConnect(&x2, 3, &toX1, "toX1", 0), 0);
            EXPECT_EQ(hsm.FwkConnect(&y2, 4, &toX2, "toX2", 0), 0);
            EXPECT_EQ(hsm.FwkConnect(&y2, 5, &toY1, "toY1", 0), 0);
            EXPECT_EQ(hsm.FwkConnect(&x, 7, &toZ, "toZ", 0), 0);
            EXPECT_EQ(hsm.FwkConnect(&x, 8, &toX, "toX", 0), 0);
            EXPECT_EQ(hsm.FwkConnect(&z, 9, &toY1, "toY1", 0), 0);
            EXPECT_EQ(hsm.FwkConnect(&root), 0);
        }
    };
    {
        Nested n;
        ASSERT_EQ(n.hsm.FwkStart(boost::make_shared<CEventData>(0)), 0);
        EXPECT_EQ(n.trace, (Trace{"entry:root", "entry:X", "entry:X1"}));
        std::ostringstream xml;
        n.root.FwkPrintXML(xml);
        EXPECT_NE(xml.str().find("<state name=\"X\" default=\"X1\">"), std::string::npos) << xml.str();
        EXPECT_NE(xml.str().find("<event id=\"1\" name=\"toY\" target=\"Y\"/>"), std::string::npos);
        n.hsm.FwkPrintAllStates();
    }
    struct Case {
        std::vector<uint32_t> reach;
        uint32_t event;
        const char* expectedState;
        Trace expectedCalls;
    } cases[] = {
        {{}, 1, "Y2", {"exit:X1", "exit:X", "entry:Y", "entry:Y2"}},  // composite target: default
        {{1}, 4, "X2", {"exit:Y2", "exit:Y", "entry:X", "entry:X2"}},
        {{}, 2, "X2", {"exit:X1", "entry:X2"}},                        // X stays
        {{2}, 3, "X1", {"exit:X2", "entry:X1"}},
        {{}, 7, "Z", {"exit:X1", "exit:X", "entry:Z"}},                // on the parent of the leaf
        {{2}, 8, "X1", {"exit:X2", "exit:X", "entry:X", "entry:X1"}},  // to an ancestor: re-entered
        {{7}, 9, "Y1", {"exit:Z", "entry:Y", "entry:Y1"}},             // into a non-default child
        {{1}, 5, "Y1", {"exit:Y2", "entry:Y1"}},
        {{1}, 7, "Y2", {}},                                            // X's event, X not active
    };
    for (const Case& tc : cases) {
        Nested n;
        ASSERT_EQ(n.hsm.FwkStart(boost::make_shared<CEventData>(0)), 0);
        for (uint32_t id : tc.reach) n.hsm.FwkPostEvent(boost::make_shared<CEventData>(id));
        n.trace.clear();
        n.hsm.FwkPostEvent(boost::make_shared<CEventData>(tc.event));
        SCOPED_TRACE("event " + std::to_string(tc.event));
        EXPECT_EQ(n.hsm.FwkGetActiveStateName(), tc.expectedState);
        EXPECT_EQ(n.trace, tc.expectedCalls);
    }
}

TEST(Hsm, ConnectRefusesWhatCannotBeAMachine) {
    Trace trace;
    Composite root{"root", &trace}, other{"other", &trace};
    Leaf a{"A", &trace}, b{"B", &trace};
    CFwkExternalTransition toB{&b}, nowhere{nullptr};
    CFwkInternalTransition reaction;
    CFwkHSM hsm;
    EXPECT_NE(hsm.FwkStart(boost::make_shared<CEventData>(0)), 0);  // no root yet
    EXPECT_NE(hsm.FwkConnect(nullptr, &a, 1), 0);
    EXPECT_NE(hsm.FwkConnect(&root, nullptr, 1), 0);
    EXPECT_NE(hsm.FwkConnect(&a, &b, 1), 0);  // a leaf has no children
    EXPECT_EQ(hsm.FwkConnect(&root, &a, 1), 0);
    EXPECT_NE(hsm.FwkConnect(&other, &a, 0), 0);  // already root's child
    EXPECT_NE(hsm.FwkConnect(&root, &root, 0), 0);
    EXPECT_EQ(hsm.FwkConnect(&root, &other, 0), 0);
    EXPECT_NE(hsm.FwkConnect(&other, &root, 0), 0);  // a cycle
    EXPECT_NE(hsm.FwkConnect(&a, 1, nullptr, "ev1", 0), 0);
    EXPECT_NE(hsm.FwkConnect(nullptr, 1, &reaction, "ev1", 0), 0);
    EXPECT_NE(hsm.FwkConnect(&a, 1, &nowhere, "ev1", 0), 0);
    EXPECT_EQ(hsm.FwkConnect(&a, 1, &toB, "ev1", 0), 0);
    EXPECT_NE(hsm.FwkConnect(&a, 1, &reaction, "ev1 again", 0), 0);  // the first one stays
    EXPECT_TRUE(a.FwkIsReactionAvailable(1));
    EXPECT_FALSE(a.FwkIsReactionAvailable(2));
    EXPECT_NE(hsm.FwkConnect(nullptr), 0);
    EXPECT_NE(hsm.FwkConnect(&other), 0);  // has a parent
    EXPECT_TRUE(root.FwkHasSubStates());
    EXPECT_FALSE(a.FwkHasSubStates());
    EXPECT_FALSE(root.FwkHasOrthogoanlRegions());

    // B was never connected to the tree: the transition to it is refused and A stays active.
    EXPECT_EQ(hsm.FwkConnect(&root), 0);
    ASSERT_EQ(hsm.FwkStart(boost::make_shared<CEventData>(0)), 0);
    hsm.FwkPostEvent(boost::make_shared<CEventData>(1));
    EXPECT_EQ(hsm.FwkGetActiveStateName(), "A");
    EXPECT_NE(hsm.FwkConnect(&root), 0);  // started
}

TEST(Hsm, RegisteredHandleIsWhatTheStatesGive) {
    int app1 = 0, app2 = 0;
    HFWKAPP h1 = &app1, h2 = &app2;
    EXPECT_NE(FwkSetStateMachine(nullptr, nullptr), 0);
    EXPECT_EQ(FwkGetStateMachine(nullptr), nullptr);
    {
        SmallMachine m;
        EXPECT_EQ(m.a.FwkGetAppHandle(), nullptr);
        CFwkState* loose = new Leaf("loose", &m.trace);
        EXPECT_EQ(loose->FwkGetAppHandle(), nullptr);
        loose->FwkPostEvent(10);  // belongs to no machine: dropped
        delete loose;

        EXPECT_EQ(FwkSetStateMachine(h1, &m.hsm), 0);
        EXPECT_EQ(FwkGetStateMachine(h1), &m.hsm);
        EXPECT_EQ(FwkGetStateMachine(h2), nullptr);
        EXPECT_EQ(m.a.FwkGetAppHandle(), h1);
        EXPECT_EQ(m.root.FwkGetAppHandle(), h1);

        CFwkHSM constructedWithHandle(h2);
        EXPECT_EQ(constructedWithHandle.FwkGetAppHandle(), h2);
        EXPECT_EQ(FwkSetStateMachine(h2, &constructedWithHandle), 0);
        EXPECT_EQ(FwkSetStateMachine(h2, nullptr), 0);
        EXPECT_EQ(FwkGetStateMachine(h2), nullptr);
    }
    // A destroyed machine is no longer registered.
    EXPECT_EQ(FwkGetStateMachine(h1), nullptr);
}

// What a destroyed object last says of itself; a transition names its target, so a target
// freed before the transition is read after its end (a fault the sanitizer build reports).
std::string LastWords(CFwkState* state) { return state->FwkGetName(); }
std::string LastWords(CFwkExternalTransition* transition) { return "to " + transition->FwkGetTarget()->FwkGetName(); }
std::string LastWords(RecordingReaction*) { return "reaction"; }

template <class Base>
class Noted : public Base {
public:
    template <class... Args>
    explicit Noted(Trace* gone, Args&&... args) : Base(std::forward<Args>(args)...), m_gone(gone) {}
    ~Noted() override { m_gone->push_back(LastWords(this)); }

private:
    Trace* m_gone;
};

TEST(Hsm, AdoptedStatesAndReactionsGoWithTheMachineReactionsFirstAndNoExitRuns) {
    Trace trace, gone;
    {
        CFwkHSM hsm;
        auto* root = hsm.FwkAdopt(std::make_unique<Noted<Composite>>(&gone, "root", &trace));
        auto* inner = hsm.FwkAdopt(std::make_unique<Noted<Composite>>(&gone, "inner", &trace));
        auto* a = hsm.FwkAdopt(std::make_unique<Noted<Leaf>>(&gone, "A", &trace));
        auto* b = hsm.FwkAdopt(std::make_unique<Noted<Leaf>>(&gone, "B", &trace));
        auto* toB = hsm.FwkAdopt(std::make_unique<Noted<CFwkExternalTransition>>(&gone, b));
        auto* r = hsm.FwkAdopt(std::make_unique<Noted<RecordingReaction>>(&gone, "R", &trace));
        EXPECT_EQ(hsm.FwkAdopt(std::unique_ptr<CFwkState>()), nullptr);
        EXPECT_EQ(hsm.FwkAdopt(std::unique_ptr<CFwkReaction>()), nullptr);
        EXPECT_EQ(hsm.FwkConnect(root, a, 1), 0);
        EXPECT_EQ(hsm.FwkConnect(root, inner, 0), 0);
        EXPECT_EQ(hsm.FwkConnect(inner, b, 1), 0);
        EXPECT_EQ(hsm.FwkConnect(a, 10, toB, "ev10", 0), 0);
        EXPECT_EQ(hsm.FwkConnect(b, 20, r, "ev20", 0), 0);
        EXPECT_EQ(hsm.FwkConnect(root), 0);
        ASSERT_EQ(hsm.FwkStart(boost::make_shared<CEventData>(0)), 0);
        hsm.FwkPostEvent(boost::make_shared<CEventData>(10));
        hsm.FwkPostEvent(boost::make_shared<CEventData>(20));
        EXPECT_EQ(hsm.FwkGetActiveStateName(), "B");
        EXPECT_EQ(r->lastState, b);
        EXPECT_TRUE(gone.empty());
        trace.clear();
    }
    EXPECT_TRUE(trace.empty());  // no exit runs: the machine is destroyed, not stopped
    ASSERT_EQ(gone.size(), 6u);
    Trace reactions(gone.begin(), gone.begin() + 2), states(gone.begin() + 2, gone.end());
    std::sort(reactions.begin(), reactions.end());
    std::sort(states.begin(), states.end());
    EXPECT_EQ(reactions, (Trace{"reaction", "to B"}));
    EXPECT_EQ(states, (Trace{"A", "B", "inner", "root"}));
}

// ---- On a framework child thread, fed by messages ----------------------------------------------

// Trace shared between the child thread (which writes) and the test (which waits for lines).
class SharedTrace {
public:
    void Add(const std::string& line) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_lines.push_back(line);
        m_cv.notify_all();
    }
    // Waits until at least `count` lines are there; gives all lines then (or on timeout).
    Trace WaitFor(size_t count) {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_cv.wait_for(lock, std::chrono::seconds(10), [&] { return m_lines.size() >= count; });
        return m_lines;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    Trace m_lines;
};

// Leaf that records, inside its entry, the current message's length and first payload word and
// the machine's active state as the framework reports it; optionally posts an event.
class MessageReadingLeaf : public CFwkLeafState {
public:
    MessageReadingLeaf(const std::string& name, SharedTrace* trace, uint32_t postOnEntry = 0)
        : CFwkLeafState(name), m_trace(trace), m_post(postOnEntry) {}
    eFwkStatus FwkOnEntry(FwkEventPtr event) override {
        HFWKAPP hApp = FwkGetAppHandle();
        uint32_t length = 0;
        uint32_t words[3] = {0, 0, 0};
        const bool haveLength = FwkGetMsgLength(hApp, &length) == 0;
        const bool haveData = FwkGetMsgData(hApp, words, sizeof(words)) == 0;
        CFwkHSM* machine = FwkGetStateMachine(hApp);
        m_trace->Add("entry:" + FwkGetName() + " event=" + std::to_string(event->FwkGetEventId()) +
                     " len=" + (haveLength ? std::to_string(length) : "none") +
                     " data=" + (haveData ? std::to_string(words[0]) + "," + std::to_string(words[1]) : "none") +
                     " machine=" + (machine == FwkGetHSM() ? "mine" : "other"));
        if (m_post != 0) FwkPostEvent(m_post);
        return FWK_SUCCESS;
    }

private:
    SharedTrace* m_trace;
    uint32_t m_post;
};

// Idle (default) --56--> Busy --59--> Failed, whose entry posts 48 --> Idle.
struct ThreadMachine {
    explicit ThreadMachine(SharedTrace* trace)
        : idle("Idle", trace), busy("Busy", trace), failed("Failed", trace, 48) {
        hsm.FwkConnect(&root, &idle, 1);
        hsm.FwkConnect(&root, &busy, 0);
        hsm.FwkConnect(&root, &failed, 0);
        hsm.FwkConnect(&idle, 56, &toBusy, "evCopied", 0);
        hsm.FwkConnect(&busy, 59, &toFailed, "evFail", 0);
        hsm.FwkConnect(&failed, 48, &toIdle, "evRecover", 0);
        hsm.FwkConnect(&root);
    }
    CFwkCompositeState root{"Root"};
    MessageReadingLeaf idle, busy, failed;
    CFwkExternalTransition toIdle{&idle}, toBusy{&busy}, toFailed{&failed};
    CFwkHSM hsm;
};

SharedTrace* g_threadTrace = nullptr;
std::unique_ptr<ThreadMachine> g_threadMachine;
std::atomic<int> g_attachStatus{1};

eFwkStatus HsmThreadOnStart(HFWKAPP hApp) {
    g_threadMachine.reset(new ThreadMachine(g_threadTrace));
    // The first table is replaced by the second for the same source and message.
    const _FwkProtocolEvent stale[] = {{1804, 59}};
    const _FwkProtocolEvent fromInstaller[] = {{1804, 56}, {1808, 59}, {1810, 77}};
    const _FwkProtocolEvent fromOther[] = {{1808, 56}};
    eFwkStatus st = FwkAttachHSMEventsToDispatcher(hApp, "Installer", stale, 1, nullptr);
    if (st == 0) st = FwkAttachHSMEventsToDispatcher(hApp, "Installer", fromInstaller, 3, nullptr);
    if (st == 0) st = FwkAttachHSMEventsToDispatcher(hApp, "Other", fromOther, 1, nullptr);
    g_attachStatus = st;
    FwkSetStateMachine(hApp, &g_threadMachine->hsm);
    return g_threadMachine->hsm.FwkStart(boost::make_shared<CEventData>(0));
}

eFwkStatus HsmThreadOnStop(HFWKAPP hApp) {
    FwkSetStateMachine(hApp, nullptr);
    return FWK_SUCCESS;
}

TEST(HsmDispatcher, MessagesFromAttachedSourcesMoveTheMachineWithTheMessageCurrent) {
    tiro_test::SandboxRoot sandbox;
    SharedTrace trace;
    g_threadTrace = &trace;

    EXPECT_NE(FwkAttachHSMEventsToDispatcher(nullptr, "Installer", nullptr, 0, nullptr), 0);

    HFWKTHREAD thread = FwkCreateChildThread(nullptr, "HsmTestThread", HsmThreadOnStart, HsmThreadOnStop);
    ASSERT_NE(thread, nullptr);
    const uint32_t startData = 4242;
    ASSERT_EQ(FwkStartChildThread(nullptr, thread, sizeof(startData), &startData), 0);
    // The start hook's own message (the start data) is current while the default state is entered.
    EXPECT_EQ(trace.WaitFor(1),
              (Trace{"entry:Idle event=0 len=4 data=4242,0 machine=mine"}));
    EXPECT_EQ(g_attachStatus.load(), 0);

    HMCSENDER sender = McOpenSender("HsmTestThread");
    ASSERT_NE(sender, nullptr);
    const uint32_t errorInfo[3] = {7, 2, 0};
    // Unattached source, an event no state connects, and 1808 in Idle (not connected there):
    // all dropped. Then 1804 moves Idle -> Busy.
    EXPECT_EQ(McSend(sender, "Stranger", 1804, 0, nullptr), 0);
    EXPECT_EQ(McSend(sender, "Installer", 1810, 0, nullptr), 0);
    EXPECT_EQ(McSend(sender, "Installer", 1808, sizeof(errorInfo), errorInfo), 0);
    EXPECT_EQ(McSend(sender, "Installer", 1804, 0, nullptr), 0);
    // 1808 from Installer is evFail: Failed reads the error record; its posted 48 is handled
    // while the same message is current, so Idle sees it too.
    EXPECT_EQ(McSend(sender, "Installer", 1808, sizeof(errorInfo), errorInfo), 0);
    // The same id from another source is another event.
    const uint32_t other = 99;
    EXPECT_EQ(McSend(sender, "Other", 1808, sizeof(other), &other), 0);
    const Trace lines = trace.WaitFor(5);
    EXPECT_EQ(lines, (Trace{"entry:Idle event=0 len=4 data=4242,0 machine=mine",
                            "entry:Busy event=56 len=0 data=0,0 machine=mine",
                            "entry:Failed event=59 len=12 data=7,2 machine=mine",
                            "entry:Idle event=48 len=12 data=7,2 machine=mine",
                            "entry:Busy event=56 len=4 data=99,0 machine=mine"}));
    McClose(sender);

    EXPECT_EQ(FwkStopChildThread(nullptr, thread, 0, nullptr), 0);
    EXPECT_EQ(FwkDestroyChildThread(nullptr, thread), 0);
    EXPECT_EQ(g_threadMachine->hsm.FwkGetActiveStateName(), "Busy");
    g_threadMachine.reset();
    g_threadTrace = nullptr;
}

}  // namespace
