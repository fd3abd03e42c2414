// Basic types shared by every call into the application framework layer.
#pragma once

#include <cstdint>

typedef int32_t eFwkStatus;

enum : int32_t {
    FWK_SUCCESS = 0,
    FWK_FAILURE = -2,
};

// Opaque handles. Each dispatcher (the main thread and every framework child thread) has one
// application handle; senders, receivers, services, sessions, threads and timers have their own.
typedef void* HFWKAPP;
typedef void* HMCSENDER;
typedef void* HMCRECEIVER;
typedef void* HFWKSERVICE;
typedef void* HFWKSESSION;
typedef void* HFWKTHREAD;
typedef void* HNSTIMER;

// Every table callback and thread hook takes the application handle of the dispatcher it runs on.
typedef eFwkStatus (*FwkCallbackFn)(HFWKAPP hApp);

// {command id, callback}: command tables attached per source queue.
struct _FwkProtocolCallbackHandler {
    uint32_t id;
    FwkCallbackFn callback;
};

// {notification name, callback}: notification subscriptions.
struct _FwkNotificationCallbackHandler {
    char name[64];
    FwkCallbackFn callback;
};

// {notification name, size, type}: notifications this process publishes. Type 2 keeps the last
// published value so that FwkNPReadPersistedData can hand it back after a restart.
struct _FwkNotificationsList {
    char name[64];
    uint32_t size;
    uint32_t type;
};

// Limits of the message transport.
enum : uint32_t {
    FWK_NAME_MAX = 64,              // queue, source and notification names incl. terminator
    FWK_MSG_MAX_PAYLOAD = 16384,    // largest payload one message carries
};
