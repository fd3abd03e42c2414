// The records of the outbound diagnostic channel as a test builds and reads them: ECU answers
// (VSOutboundDiagResponsetoApp) and the requests a peer "VS_DiagService" receives.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "inventory/outbound_requests.h"
#include "tests/support/peer_queue.h"

namespace tiro_test {

// A zeroed answer record with the given data; the length field says the data's size.
inline std::unique_ptr<VSOutboundDiagResponsetoApp> MakeAnswer(uint32_t status, uint32_t appId,
                                                               const std::vector<uint8_t>& data) {
    std::unique_ptr<VSOutboundDiagResponsetoApp> a(new VSOutboundDiagResponsetoApp());
    a->Status = status;
    a->AppID = appId;
    a->ADataBufferLength = static_cast<uint16_t>(data.size());
    if (!data.empty()) std::memcpy(a->ADataBuffer, data.data(), data.size());
    return a;
}

// The first `bytes` bytes of the record, as a message payload.
inline std::string AnswerBytes(const VSOutboundDiagResponsetoApp& a, size_t bytes = sizeof(VSOutboundDiagResponsetoApp)) {
    return std::string(reinterpret_cast<const char*>(&a), bytes);
}

struct OutboundRequest {
    VSOutboundDiagRequest request{};
    VSOutboundDiagContext context{};
};

// The request and context of a DIAG_OUTBOUND_REQ message (a test failure when it is not one).
inline std::unique_ptr<OutboundRequest> DecodeRequest(const PeerMessage& m) {
    std::unique_ptr<OutboundRequest> r(new OutboundRequest());
    EXPECT_EQ(m.id, static_cast<uint32_t>(DIAG_OUTBOUND_REQ));
    EXPECT_EQ(m.payload.size(), sizeof r->request + sizeof r->context);
    if (m.payload.size() == sizeof r->request + sizeof r->context) {
        std::memcpy(&r->request, m.payload.data(), sizeof r->request);
        std::memcpy(&r->context, m.payload.data() + sizeof r->request, sizeof r->context);
    }
    return r;
}

// The UDS payload's three bytes and the AppID of a request, for compact expectations.
struct RequestKey {
    uint8_t target, b0, b1, b2;
    uint32_t appId;
    bool operator==(const RequestKey& o) const {
        return target == o.target && b0 == o.b0 && b1 == o.b1 && b2 == o.b2 && appId == o.appId;
    }
};
inline std::ostream& operator<<(std::ostream& os, const RequestKey& k) {
    char buf[80];
    std::snprintf(buf, sizeof buf, "{target %02X, %02X %02X %02X, AppID %X}", k.target, k.b0, k.b1, k.b2, k.appId);
    return os << buf;
}
inline RequestKey KeyOf(const OutboundRequest& r) {
    return {r.request.TargetAddress, r.request.ADataBuffer[0], r.request.ADataBuffer[1], r.request.ADataBuffer[2],
            r.context.AppID};
}
// The keys of every outbound request queued at the peer.
inline std::vector<RequestKey> TakeRequestKeys(PeerQueue& diag) {
    std::vector<RequestKey> keys;
    for (const PeerMessage& m : diag.TakeQueued()) keys.push_back(KeyOf(*DecodeRequest(m)));
    return keys;
}

}  // namespace tiro_test
