// The diagnostic-service client against a real "VS_DiagService" queue in a sandbox module root:
// both length tables row by row (validators and typed senders), what every sender puts on the
// queue, and what the senders give when the service is not there.
#include <cstdint>
#include <cstring>
#include <iterator>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "inventory/diag_client/diag_client.h"
#include "tests/support/peer_queue.h"
#include "tests/support/sandbox.h"

namespace {

using tiro_test::PeerMessage;
using tiro_test::PeerQueue;

// ---- The answer lengths, as the service's interface lists them ---------------------------------
// Written apart from the client's tables, in the list form {length, ids}, so that a wrong id or
// length in the client's rows shows here.

struct LengthList {
    uint16_t length;
    const char* ids;  // "16, 20-22, 24": single ids and inclusive ranges
};

const LengthList kResponseLengths[] = {
    {0, "16, 20-22, 24, 25, 28-30, 33, 35-38, 45, 47-54, 56, 58, 60-64, 66, 68-70, 73-83, 85, 86, 88, 89, 91-97, "
        "99-101, 103-107, 109, 110, 112, 114-119, 121-127, 129-135, 138-144, 147, 6001, 6003-6005, 6008, 6011, 6012"},
    {1, "27, 34, 44, 46, 84, 6006, 6007"},
    {2, "40-43, 120"},
    {3, "23, 55, 136"},
    {4, "26, 32, 65, 67, 111, 113"},
    {6, "39, 59, 102"},
    {7, "98"},
    {8, "31, 87, 108, 145, 146"},
    {12, "57, 6013"},
    {16, "6009, 6010, 6014"},
    {18, "90"},
    {24, "17, 18, 19"},
    {32, "71, 137"},
    {241, "151"},
    {253, "72, 6002"},
    {384, "149, 150"},
};

const LengthList kIdResponseLengths[] = {
    {1, "152, 153, 158, 164, 167, 176, 183-186, 188, 189, 191, 199, 218, 219, 223, 226"},
    {2, "182, 193, 222, 225"},
    {3, "187"},
    {4, "179, 194, 196-198"},
    {5, "227"},
    {6, "180, 181"},
    {16, "192, 211, 229"},
    {24, "175, 203, 208-210"},
    {32, "157, 174, 215, 220, 221, 224"},
    {100, "228"},
    {128, "216, 217"},
};

template <size_t N>
std::map<uint32_t, uint16_t> Expand(const LengthList (&lists)[N]) {
    std::map<uint32_t, uint16_t> rows;
    for (const LengthList& list : lists) {
        std::istringstream in(list.ids);
        for (std::string item; std::getline(in, item, ',');) {
            const size_t dash = item.find('-');
            const uint32_t first = static_cast<uint32_t>(std::stoul(item.substr(0, dash)));
            const uint32_t last =
                dash == std::string::npos ? first : static_cast<uint32_t>(std::stoul(item.substr(dash + 1)));
            for (uint32_t id = first; id <= last; ++id) {
                EXPECT_TRUE(rows.emplace(id, list.length).second) << "id " << id << " listed twice";
            }
        }
    }
    return rows;
}

typedef int32_t (*TypedSender)(uint32_t, uint8_t, const void*, uint16_t);
typedef int32_t (*Validator)(const void*, uint16_t, uint32_t);

// The typed members, reached through the client's own lists: which ids they cover is checked
// against the lists above.
struct Member {
    uint32_t id;
    TypedSender send;
};
#define TIRO_TEST_RESPONSE_MEMBER(ID, LEN) {ID, &sendDiagResponse_##ID},
#define TIRO_TEST_ID_RESPONSE_MEMBER(ID, LEN) {ID, &sendDiagIdResponse_##ID},
const Member kResponseMembers[] = {TIRO_DIAG_RESPONSE_LENGTHS(TIRO_TEST_RESPONSE_MEMBER)};
const Member kIdResponseMembers[] = {TIRO_DIAG_ID_RESPONSE_LENGTHS(TIRO_TEST_ID_RESPONSE_MEMBER)};
#undef TIRO_TEST_RESPONSE_MEMBER
#undef TIRO_TEST_ID_RESPONSE_MEMBER

// One table of each kind, with everything a test needs of it.
struct Table {
    const char* name;
    std::map<uint32_t, uint16_t> expected;
    const DiagLengthRow* rows;
    size_t rowCount;  // the terminator included
    uint32_t terminator;
    Validator validate;
    const Member* members;
    size_t memberCount;
    uint32_t command;  // 0: the answered id itself
};

std::vector<Table> Tables() {
    return {
        {"DiagResponseLengthTable", Expand(kResponseLengths), DiagResponseLengthTable,
         std::size(DiagResponseLengthTable), 128, validateDiagResponse, kResponseMembers, std::size(kResponseMembers),
         0},
        {"DiagIdResponseLengthTable", Expand(kIdResponseLengths), DiagIdResponseLengthTable,
         std::size(DiagIdResponseLengthTable), 230, validateDiagIdResponse, kIdResponseMembers,
         std::size(kIdResponseMembers), DIAG_ID_RESPONSE},
    };
}

// Little-endian fields of a received payload, read byte by byte.
uint32_t U32At(const std::vector<uint8_t>& p, size_t at) {
    return static_cast<uint32_t>(p[at]) | static_cast<uint32_t>(p[at + 1]) << 8 |
           static_cast<uint32_t>(p[at + 2]) << 16 | static_cast<uint32_t>(p[at + 3]) << 24;
}
uint16_t U16At(const std::vector<uint8_t>& p, size_t at) {
    return static_cast<uint16_t>(p[at] | p[at + 1] << 8);
}

std::vector<uint8_t> Pattern(size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::vector<uint8_t> bytes(n);
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(gen() | 1u);  // never zero, so zeros after it show
    return bytes;
}

// Checks one received answer record field by field.
void ExpectAnswer(const PeerMessage& m, uint32_t command, uint32_t id, uint32_t status, uint8_t transaction,
                  const std::vector<uint8_t>& data) {
    EXPECT_EQ(m.id, command);
    EXPECT_EQ(m.src, TIRO_DIAG_SERVICE);
    ASSERT_EQ(m.payload.size(), 4073u);
    EXPECT_EQ(U32At(m.payload, 0), id);
    EXPECT_EQ(U32At(m.payload, 4), status);
    EXPECT_EQ(m.payload[8], transaction);
    EXPECT_EQ(U16At(m.payload, 9), data.size());
    EXPECT_EQ(std::vector<uint8_t>(m.payload.begin() + 11, m.payload.begin() + 11 + data.size()), data);
    EXPECT_EQ(std::vector<uint8_t>(m.payload.begin() + 11 + data.size(), m.payload.end()),
              std::vector<uint8_t>(4073 - 11 - data.size(), 0))
        << "bytes after the answer's length";
}

class DiagClient : public ::testing::Test {
protected:
    tiro_test::SandboxRoot sandbox;
    PeerQueue service{TIRO_DIAG_SERVICE};

    void SetUp() override { ASSERT_TRUE(service.ok()); }
    // The next message the service received; a failure when none came.
    PeerMessage Next() {
        PeerMessage m;
        EXPECT_TRUE(service.Next(m)) << "nothing reached " << TIRO_DIAG_SERVICE;
        return m;
    }
    // True when nothing more has reached the service.
    bool NothingMore() { return service.TakeQueued().empty(); }
};

// ---- Length tables -------------------------------------------------------------------------------

TEST(DiagLengthTables, EveryRowValidatesItsOwnLengthOnlyAndNoOtherIdValidates) {
    std::set<uint16_t> lengths = {0, 5, 9, 4062, 4063, 65535};
    for (const Table& t : Tables())
        for (const auto& row : t.expected) lengths.insert(row.second);
    for (const Table& t : Tables()) {
        SCOPED_TRACE(t.name);
        // The client's array: the listed rows, then the terminator {id, 0}.
        ASSERT_EQ(t.rowCount, t.expected.size() + 1);
        std::map<uint32_t, uint16_t> rows;
        for (size_t i = 0; i + 1 < t.rowCount; ++i) {
            const uint32_t id = t.rows[i].id;  // copies: the rows are packed
            rows[id] = t.rows[i].length;
        }
        EXPECT_EQ(rows, t.expected);
        const uint32_t lastId = t.rows[t.rowCount - 1].id;
        const uint16_t lastLength = t.rows[t.rowCount - 1].length;
        EXPECT_EQ(lastId, t.terminator);
        EXPECT_EQ(lastLength, 0);

        const uint8_t data[4064] = {};
        for (const auto& row : t.expected) {
            SCOPED_TRACE(row.first);
            EXPECT_EQ(t.validate(data, row.second, row.first), 0);
            EXPECT_EQ(t.validate(data, static_cast<uint16_t>(row.second + 1), row.first), -2);
            if (row.second > 0) {
                EXPECT_EQ(t.validate(data, static_cast<uint16_t>(row.second - 1), row.first), -2);
                EXPECT_EQ(t.validate(nullptr, row.second, row.first), -2) << "no data for a length";
            } else {
                EXPECT_EQ(t.validate(nullptr, 0, row.first), 0) << "an empty answer needs no data";
            }
        }
        // Ids without a row, the terminators and ids of the other table among them, at any length.
        std::vector<uint32_t> others = {128, 148, 230, 0xFFFFFFFFu, 0x10000u + 31, 0x10000u + 179};
        for (uint32_t id = 0; id <= 300; ++id) others.push_back(id);
        for (uint32_t id = 5990; id <= 6030; ++id) others.push_back(id);
        for (uint32_t id : others) {
            if (t.expected.count(id) != 0) continue;
            for (uint16_t length : lengths) {
                EXPECT_EQ(t.validate(data, length, id), -2) << "id " << id << ", length " << length;
            }
        }
    }
}

// ---- Typed answer senders ------------------------------------------------------------------------

TEST_F(DiagClient, EveryTypedMemberSendsItsIdAtItsLengthAndRefusesAnyOther) {
    for (const Table& t : Tables()) {
        SCOPED_TRACE(t.name);
        std::set<uint32_t> memberIds;
        for (size_t i = 0; i < t.memberCount; ++i) memberIds.insert(t.members[i].id);
        std::set<uint32_t> listed;
        for (const auto& row : t.expected) listed.insert(row.first);
        EXPECT_EQ(memberIds, listed) << "one member per row";

        for (size_t i = 0; i < t.memberCount; ++i) {
            const Member& member = t.members[i];
            const auto row = t.expected.find(member.id);
            if (row == t.expected.end()) continue;
            SCOPED_TRACE(member.id);
            const uint16_t length = row->second;
            const std::vector<uint8_t> data = Pattern(length + 1u, member.id);
            // Refused: nothing may reach the service, so the next message read is the answer.
            EXPECT_EQ(member.send(0, 1, data.data(), static_cast<uint16_t>(length + 1)), 1);
            if (length > 0) {
                EXPECT_EQ(member.send(0, 1, data.data(), static_cast<uint16_t>(length - 1)), 1);
                EXPECT_EQ(member.send(0, 1, nullptr, length), 1);
            }
            const uint32_t status = i % 2 == 0 ? TIRO_DIAG_STATUS_POSITIVE : TIRO_DIAG_STATUS_NEGATIVE;
            const uint8_t transaction = static_cast<uint8_t>(0x80 + i);
            const std::vector<uint8_t> sent(data.begin(), data.begin() + length);
            EXPECT_EQ(member.send(status, transaction, length == 0 ? nullptr : sent.data(), length), 0);
            ExpectAnswer(Next(), t.command != 0 ? t.command : member.id, member.id, status, transaction, sent);
        }
        EXPECT_TRUE(NothingMore());
    }
}

// ---- Low-level answer senders --------------------------------------------------------------------

TEST_F(DiagClient, AnAnswerFillsTheRecordUpToItsLastByteAndNoFurther) {
    const std::vector<uint8_t> full = Pattern(TIRO_DIAG_DATA_MAX + 1, 7);
    const std::vector<uint8_t> all(full.begin(), full.begin() + TIRO_DIAG_DATA_MAX);
    // Beyond the record, or a length without data: refused, nothing sent.
    EXPECT_EQ(sendDiagResponsefromApptoDiag(0, 1, full.data(), 4063, 72), -2);
    EXPECT_EQ(sendDiagIdResponsefromApptoDiag(0, 1, full.data(), 4063, 228), -2);
    EXPECT_EQ(sendDiagResponsefromApptoDiag(0, 1, nullptr, 5, 72), -2);
    EXPECT_EQ(sendDiagIdResponsefromApptoDiag(0, 1, nullptr, 5, 228), -2);
    EXPECT_EQ(sendDiagResponsefromApptoDiag(128, 0xFE, all.data(), 4062, 6002), 0);
    ExpectAnswer(Next(), 6002, 6002, 128, 0xFE, all);
    EXPECT_EQ(sendDiagIdResponsefromApptoDiag(0, 3, all.data(), 4062, 0x01020304), 0);
    ExpectAnswer(Next(), DIAG_ID_RESPONSE, 0x01020304, 0, 3, all);
    EXPECT_TRUE(NothingMore());
}

// ---- Trouble-code bits, id requests, outbound requests ----------------------------------------

TEST_F(DiagClient, TroubleCodeBitsArriveAsBitAndValue) {
    const struct {
        uint32_t bit, value;
    } cases[] = {{7, 1}, {4, 0}, {0x01020304, 0xA0B0C0D0}};
    for (const auto& c : cases) {
        EXPECT_EQ(sendDTCBitfromApptoDiag(c.bit, c.value), 0);
        const PeerMessage m = Next();
        EXPECT_EQ(m.id, static_cast<uint32_t>(DIAG_DTC_BIT_REQ));
        EXPECT_EQ(m.src, TIRO_DIAG_SERVICE);
        ASSERT_EQ(m.payload.size(), 8u);
        EXPECT_EQ(U32At(m.payload, 0), c.bit);
        EXPECT_EQ(U32At(m.payload, 4), c.value);
    }
}

TEST_F(DiagClient, IdRequestsOutside152To229AreRefusedWithoutSending) {
    const struct {
        uint32_t id;
        int32_t result;
    } cases[] = {{151, 9}, {152, 0}, {229, 0}, {230, 9}, {0, 9}, {0xFFFFFFFFu, 9}, {0x10000u + 160, 9}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(sendDiagIdfromApptoDiag(c.id), c.result);
        if (c.result != 0) continue;
        const PeerMessage m = Next();
        EXPECT_EQ(m.id, static_cast<uint32_t>(DIAG_ID_REQ));
        EXPECT_EQ(m.src, TIRO_DIAG_SERVICE);
        ASSERT_EQ(m.payload.size(), 4u);
        EXPECT_EQ(U32At(m.payload, 0), c.id);
    }
    EXPECT_TRUE(NothingMore());
}

TEST_F(DiagClient, AnOutboundRequestArrivesAsTheCallersRequestThenContextByteForByte) {
    // Every byte set, the reserved ones and those after the request's length included: the client
    // copies, it does not rebuild.
    const std::vector<uint8_t> request = Pattern(sizeof(VSOutboundDiagRequest), 1);
    const std::vector<uint8_t> context = Pattern(sizeof(VSOutboundDiagContext), 2);
    VSOutboundDiagRequest req;
    VSOutboundDiagContext ctx;
    std::memcpy(&req, request.data(), sizeof req);
    std::memcpy(&ctx, context.data(), sizeof ctx);
    EXPECT_EQ(sendOutboundDiagRequestfromApptoDiag(nullptr, &ctx), -2);
    EXPECT_EQ(sendOutboundDiagRequestfromApptoDiag(&req, nullptr), -2);
    EXPECT_EQ(sendOutboundDiagRequestfromApptoDiag(&req, &ctx), 0);
    const PeerMessage m = Next();
    EXPECT_EQ(m.id, static_cast<uint32_t>(DIAG_OUTBOUND_REQ));
    EXPECT_EQ(m.src, TIRO_DIAG_SERVICE);
    ASSERT_EQ(m.payload.size(), 4207u);
    EXPECT_EQ(std::vector<uint8_t>(m.payload.begin(), m.payload.begin() + 4103), request);
    EXPECT_EQ(std::vector<uint8_t>(m.payload.begin() + 4103, m.payload.end()), context);
    EXPECT_TRUE(NothingMore());
}

// ---- No service ----------------------------------------------------------------------------------

TEST(DiagClientWithoutService, AnswerSendersGiveMinus2AndTheOthers2) {
    tiro_test::SandboxRoot sandbox;  // no "VS_DiagService" queue in it
    const uint8_t data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    VSOutboundDiagRequest req = {};
    VSOutboundDiagContext ctx = {};
    EXPECT_EQ(sendDiagResponsefromApptoDiag(0, 1, data, 8, 31), -2);
    EXPECT_EQ(sendDiagIdResponsefromApptoDiag(0, 1, data, 4, 179), -2);
    EXPECT_EQ(sendDiagResponse_31(0, 1, data, 8), -2);
    EXPECT_EQ(sendDiagIdResponse_179(0, 1, data, 4), -2);
    EXPECT_EQ(sendDTCBitfromApptoDiag(7, 1), 2);
    EXPECT_EQ(sendDiagIdfromApptoDiag(152), 2);
    EXPECT_EQ(sendOutboundDiagRequestfromApptoDiag(&req, &ctx), 2);
    // What is refused before anything is opened stays refused the same way.
    EXPECT_EQ(sendDiagResponse_31(0, 1, data, 7), 1);
    EXPECT_EQ(sendDiagIdfromApptoDiag(230), 9);
}

}  // namespace
