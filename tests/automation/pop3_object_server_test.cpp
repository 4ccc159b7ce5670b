// ZEPOPop3 against servers on loopback, through the object only: a host
// that lists, retrieves and browses the Dovecot mail drop, login, deletion
// at Disconnect and not at release, the port conversions, the failures as
// one table, memory running out at every step of GetMessage, and the exact
// conversations of a scripted server for QUIT, RSET and time-outs.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "automation/pop3_test_util.h"
#include "platform/sockets.h"
#include "support/alloc_failure.h"
#include "transport/real_servers.h"
#include "transport/script_server.h"

namespace eml::automation {
namespace {

using namespace eml::automation::testing;
using eml::testing::Pop3TestServer;

// Takes r by reference because the call that writes r and r itself are arguments of the same Do
// call. The reference is read in the body, after the call has stored its result; a by-value
// parameter could be copied before the call ran and return the old number.
std::int16_t Do(Status status, const std::int16_t& r) {
    EXPECT_EQ(status, runtime::kOk);
    return r;
}

// Takes the port as a 32-bit number so that tests can pass values outside the port range, such as
// 70000. It only sets properties; no connection is made. A failed assertion leaves this helper,
// not the test that called it.
void PointAt(IZEPOPop3* pop3, std::int32_t port) {
    ASSERT_EQ(pop3->put_ServerAddress(Bstr("127.0.0.1")), runtime::kOk);
    ASSERT_EQ(pop3->put_ServerPort(port), runtime::kOk);
    ASSERT_EQ(pop3->put_UserName(Bstr(Pop3TestServer::kUser)), runtime::kOk);
    ASSERT_EQ(pop3->put_Password(Bstr(Pop3TestServer::kPassword)), runtime::kOk);
}

// A text property of an object, read through its getter.
template <class Object, class Interface>
std::string Text(Object* object, Status (Interface::*get)(String*)) {
    // Object and Interface are deduced separately, so a getter that an interface inherits from a
    // base can also be named.
    String text = nullptr;
    EXPECT_EQ((object->*get)(&text), runtime::kOk);
    return Take(text).ascii();
}

std::string Subject(IZEPOMessage* message) {
    return Text(message, &IZEPOMessage::get_Subject);
}

// Reads the raw message through the extended interface. A missing interface, a variant of another
// type or a null array gives an empty string, so a comparison with the expected bytes fails
// instead of the test crashing.
std::string OriginalBytes(IZEPOMessage* message) {
    Ref<IZEPOMessageEx> ex;
    EXPECT_EQ(runtime::QueryAs(message, ex.Put()), runtime::kOk);
    if (!ex) return {};
    runtime::OwnedVariant bytes;
    EXPECT_EQ(ex->get_OriginalBytes(&bytes), runtime::kOk);
    if (bytes.type != runtime::kVarByteArray || bytes.bytes == nullptr) return {};
    return std::string(reinterpret_cast<const char*>(bytes.bytes->data), bytes.bytes->count);
}

template <class Collection>
std::int32_t Count(Collection* collection) {
    // Starts at -1 so that a getter that writes nothing cannot pass for an empty collection.
    std::int32_t count = -1;
    EXPECT_EQ(collection->get_Count(&count), runtime::kOk);
    return count;
}

// The Dovecot server, seeded with the three messages. Tests that change
// nothing on it share one; the others (deletions, and refused passwords,
// after which the server delays every later login) start their own.
class Pop3ServerTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        shared_ = new Pop3TestServer;
        // A failed start is only recorded here. SetUp passes the reason to Use, which skips each
        // test, and shared_ stays allocated until the suite is torn down.
        if (!shared_->Start(SeededMessages())) why_ = shared_->Why();
    }
    static void TearDownTestSuite() {
        delete shared_;
        shared_ = nullptr;
    }
    void SetUp() override { Use(shared_, why_); }
    // The skip returns before server_ and pop3_ are set, and the framework then does not run the
    // test body. Otherwise the test gets a new object that is configured but not yet connected, so
    // each test chooses when its session starts.
    void Use(Pop3TestServer* server, const std::string& why) {
        if (!why.empty()) GTEST_SKIP() << "POP3 test server unavailable: " << why;
        server_ = server;
        messages_ = SeededMessages();
        pop3_ = NewPop3();
        PointAt(pop3_.get(), server_->Port());
    }
    // Works on any object, connected or not, since Connect on an open session first ends that
    // session. The order is fixed: Login without a client gives 20005.
    void ConnectAndLogin(IZEPOPop3* pop3) {
        std::int16_t r = 0;
        ASSERT_EQ(Do(pop3->Connect(&r), r), 1);
        ASSERT_EQ(Do(pop3->Login(&r), r), 1);
    }
    // n is an index into messages_, one less than the POP3 message number. The size includes the
    // blank line that ends the header: a separator found at offset 100 gives 104. The message must
    // contain such a blank line.
    std::size_t HeaderSize(int n) const { return messages_[n].find("\r\n\r\n") + 4; }

    static Pop3TestServer* shared_;
    static std::string why_;
    Pop3TestServer* server_ = nullptr;
    // What the drop is expected to hold, index 0 being message number 1. Tests compare sizes and
    // bytes with this copy.
    std::vector<std::string> messages_;
    Ref<IZEPOPop3> pop3_;
};

Pop3TestServer* Pop3ServerTest::shared_ = nullptr;
std::string Pop3ServerTest::why_;

class Pop3OwnServerTest : public Pop3ServerTest {
  protected:
    // These empty functions hide those of the base class, so this suite does not start the shared
    // server that it would never use.
    static void SetUpTestSuite() {}
    static void TearDownTestSuite() {}
    // An empty reason means the server started. The framework builds a new fixture for each test,
    // so every test here has a server and a full drop of its own.
    void SetUp() override { Use(&own_, own_.Start(SeededMessages()) ? "" : own_.Why()); }

    // As a member of the derived class it is destroyed before pop3_, which belongs to the base. A
    // test that checks what a release does to the drop must therefore reset pop3_ itself while the
    // server is still there.
    Pop3TestServer own_;
};

TEST_F(Pop3ServerTest, AHostListsRetrievesAndBrowsesTheDrop) {
    std::int16_t r = 0;
    ConnectAndLogin(pop3_.get());
    // Fills the two properties read below; the total is the sum of the stored message sizes.
    ASSERT_EQ(Do(pop3_->GetDropListing(&r), r), 1);
    std::int32_t count = 0, total = 0;
    ASSERT_EQ(pop3_->get_DropListingCount(&count), runtime::kOk);
    ASSERT_EQ(pop3_->get_DropListingSize(&total), runtime::kOk);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(total, static_cast<std::int32_t>(messages_[0].size() + messages_[1].size() +
                                               messages_[2].size()));
    for (int n = 1; n <= 3; ++n) {
        SCOPED_TRACE(n);
        ASSERT_EQ(Do(pop3_->GetMessageSize(n, &r), r), 1);
        std::int32_t size = 0;
        ASSERT_EQ(pop3_->get_MessageSize(&size), runtime::kOk);
        EXPECT_EQ(size, static_cast<std::int32_t>(messages_[n - 1].size()));
        ASSERT_EQ(Do(pop3_->GetMessageID(n, &r), r), 1);
        const std::string uid = Text(pop3_.get(), &IZEPOPop3::get_MessageID);
        // Eight hexadecimal digits and the terminating zero. Message 1 gives "00000001", which
        // must be the first half of its 16-character id. This relies on a newly seeded drop, where
        // ids and message numbers run in step.
        char prefix[9];
        std::snprintf(prefix, sizeof prefix, "%08X", n);
        EXPECT_EQ(uid.size(), 16u);
        EXPECT_EQ(uid.substr(0, 8), prefix);
        ASSERT_EQ(Do(pop3_->GetMessage(n, RETRMSG_DEFAULT, &r), r), 1);
    }
    // Header only; bits other than bit 0 mean nothing.
    ASSERT_EQ(Do(pop3_->GetMessage(3, RETRMSG_HEADER_ONLY, &r), r), 1);
    // 2 has bit 0 clear and must fetch the whole message; 3 has bit 0 set and must fetch the
    // header only. The return code is 1 in both cases, so the difference shows only in the bytes
    // compared further down.
    ASSERT_EQ(Do(pop3_->GetMessage(2, static_cast<RETRMSGOPTIONS>(2), &r), r), 1);
    ASSERT_EQ(Do(pop3_->GetMessage(2, static_cast<RETRMSGOPTIONS>(3), &r), r), 1);
    EXPECT_EQ(Do(pop3_->SendNoop(&r), r), 1);
    EXPECT_EQ(Do(pop3_->UnMarkAll(&r), r), 1);
    EXPECT_EQ(Do(pop3_->Disconnect(&r), r), 1);
    EXPECT_EQ(Do(pop3_->Disconnect(&r), r), 20005) << "no client after a Disconnect";

    // Browsing, after the object is gone: the collection keeps its messages.
    Ref<IZMessages> retrieved;
    // The collection is fetched while the object still exists; the reference held here is what
    // keeps it usable after the reset.
    ASSERT_EQ(pop3_->get_RetrievedMessages(retrieved.Put()), runtime::kOk);
    pop3_.Reset();
    // Three whole messages from the loop, the header of message 3, then message 2 under options 2
    // and 3. The indexes below follow this order of calls: 0 to 2, then 3, then 4 and 5.
    ASSERT_EQ(Count(retrieved.get()), 6);
    // Holding a reference to every item keeps the first message alive after Remove and allows
    // items to be compared by address at the end.
    std::vector<Ref<IZEPOMessage>> m(6);
    for (std::int32_t i = 0; i < 6; ++i) ASSERT_EQ(retrieved->Item(i, m[i].Put()), runtime::kOk);
    EXPECT_EQ(Subject(m[0].get()), "Plain");
    EXPECT_EQ(Subject(m[1].get()), "Dots");
    EXPECT_EQ(Subject(m[2].get()), "Multipart");
    // Compared byte for byte, so line endings and any lines that begin with a dot must come back
    // exactly as they were stored.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(OriginalBytes(m[i].get()), messages_[i]) << i;
    EXPECT_EQ(Text(m[0].get(), &IZEPOMessage::get_TextualBody),
              "Hello Bob,\r\nthis is a plain message.\r\n");
    Ref<IZMailboxes> authors;
    ASSERT_EQ(m[0]->get_Authors(authors.Put()), runtime::kOk);
    ASSERT_EQ(Count(authors.get()), 1);
    Ref<IZMailbox> ann;
    ASSERT_EQ(authors->Item(0, ann.Put()), runtime::kOk);
    EXPECT_EQ(Text(ann.get(), &IZMailbox::get_EmailAddress), "ann@a.example");
    Ref<IZMimeEntities> attachments, entities;
    ASSERT_EQ(m[2]->get_Attachments(attachments.Put()), runtime::kOk);
    EXPECT_EQ(Count(attachments.get()), 1);
    ASSERT_EQ(m[2]->get_MimeEntities(entities.Put()), runtime::kOk);
    EXPECT_EQ(Count(entities.get()), 2);

    // The header only: fields and address lists, no entities.
    EXPECT_EQ(OriginalBytes(m[3].get()), messages_[2].substr(0, HeaderSize(2)));
    EXPECT_EQ(Subject(m[3].get()), "Multipart");
    Ref<IZMailboxes> to;
    ASSERT_EQ(m[3]->get_To(to.Put()), runtime::kOk);
    EXPECT_EQ(Count(to.get()), 1);
    ASSERT_EQ(m[3]->get_MimeEntities(entities.Put()), runtime::kOk);
    EXPECT_EQ(Count(entities.get()), 0);
    ASSERT_EQ(m[3]->get_Attachments(attachments.Put()), runtime::kOk);
    EXPECT_EQ(Count(attachments.get()), 0);
    // Options 2 retrieved the whole message, 3 its header; each call added
    // a message of its own.
    EXPECT_EQ(OriginalBytes(m[4].get()), messages_[1]);
    EXPECT_EQ(OriginalBytes(m[5].get()), messages_[1].substr(0, HeaderSize(1)));
    EXPECT_NE(m[1].get(), m[4].get());

    // Remove closes the gap.
    ASSERT_EQ(retrieved->Remove(0), runtime::kOk);
    Ref<IZEPOMessage> first;
    ASSERT_EQ(retrieved->Item(0, first.Put()), runtime::kOk);
    EXPECT_EQ(first.get(), m[1].get());
}

TEST_F(Pop3OwnServerTest, LoginRightAndWrong) {
    std::int16_t r = 0;
    ConnectAndLogin(pop3_.get());
    // The second login is turned down because of the session's state, and it does no harm to the
    // session: the listing that follows still works.
    EXPECT_EQ(Do(pop3_->Login(&r), r), 20005) << "a second login";
    EXPECT_EQ(Do(pop3_->GetDropListing(&r), r), 1);
    // Connect again: QUIT on the old session, a new one that starts logged out.
    ASSERT_EQ(pop3_->put_Password(Bstr("wrong")), runtime::kOk);
    ASSERT_EQ(Do(pop3_->Connect(&r), r), 1);
    EXPECT_EQ(Do(pop3_->GetDropListing(&r), r), 20005);
    // 20008 is the server refusing the password, as opposed to 20005 for a call made in the wrong
    // state. The connection survives the refusal, so the later calls still find a client.
    EXPECT_EQ(Do(pop3_->Login(&r), r), 20008);
    EXPECT_EQ(Do(pop3_->GetDropListing(&r), r), 20005) << "not logged in";
    EXPECT_EQ(Do(pop3_->Disconnect(&r), r), 1) << "the server still answers QUIT";
}

TEST_F(Pop3OwnServerTest, DeletionCountsAtDisconnectAndReleaseUndoesIt) {
    std::int16_t r = 0;
    ConnectAndLogin(pop3_.get());
    ASSERT_EQ(Do(pop3_->MarkForDelete(2, &r), r), 1);
    // Drops the only reference while message 2 is marked. RSET takes the mark back before QUIT,
    // and QUIT is what makes a server carry out deletions, so the drop keeps all three messages.
    pop3_.Reset();  // RSET, then QUIT
    EXPECT_EQ(server_->StoredCount(), 3);

    pop3_ = NewPop3();
    PointAt(pop3_.get(), server_->Port());
    ConnectAndLogin(pop3_.get());
    ASSERT_EQ(Do(pop3_->MarkForDelete(2, &r), r), 1);
    // An explicit Disconnect sends QUIT without RSET, so this time the mark takes effect.
    ASSERT_EQ(Do(pop3_->Disconnect(&r), r), 1);
    EXPECT_EQ(server_->StoredCount(), 2);

    ConnectAndLogin(pop3_.get());
    ASSERT_EQ(Do(pop3_->GetDropListing(&r), r), 1);
    std::int32_t count = 0;
    ASSERT_EQ(pop3_->get_DropListingCount(&count), runtime::kOk);
    EXPECT_EQ(count, 2);
    // Message numbers are given anew in each session. With the old number 2 gone, the old number 3
    // answers to 2, which is index 2 in messages_. The object is new since the first release, so
    // this is item 0 of its collection.
    ASSERT_EQ(Do(pop3_->GetMessage(2, RETRMSG_DEFAULT, &r), r), 1);
    EXPECT_EQ(OriginalBytes(Retrieved(pop3_.get(), 0).get()), messages_[2]) << "the third moved up";
}

TEST_F(Pop3ServerTest, ServerPortIsTheLowSixteenBitsOfItsAbsoluteValue) {
    std::int16_t r = 0;
    // For a server on port 40000 this sets -40000, whose absolute value is 40000. The second case
    // sets 105536, and its low sixteen bits are again 40000.
    ASSERT_EQ(pop3_->put_ServerPort(-static_cast<std::int32_t>(server_->Port())), runtime::kOk);
    ConnectAndLogin(pop3_.get());
    EXPECT_EQ(Do(pop3_->GetDropListing(&r), r), 1);
    ASSERT_EQ(pop3_->put_ServerPort(server_->Port() + 65536), runtime::kOk);
    ConnectAndLogin(pop3_.get());
    EXPECT_EQ(Do(pop3_->GetDropListing(&r), r), 1);
}

// Tries the port by binding and listening on loopback, then gives it back. Another process may
// take it before the server starts, so the caller still has to handle a failed start. A socket
// that cannot be created counts as not free.
bool PortIsFree(std::uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // As a server binds: connections of an earlier run in TIME-WAIT do not count.
    const int yes = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    const bool free = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                      ::listen(fd, 1) == 0;
    ::close(fd);
    return free;
}

// 70000 - 65536 = 4464. The port is fixed by this sum and cannot be picked from the free ones, so
// the test skips when it is taken.
TEST(Pop3ServerPort, SeventyThousandReachesAServerOn4464) {
    if (!PortIsFree(4464)) GTEST_SKIP() << "port 4464 is in use here; the 70000 case needs it";
    Pop3TestServer server;
    if (!server.Start(SeededMessages(), 4464))
        GTEST_SKIP() << "POP3 test server unavailable on 4464: " << server.Why();
    Ref<IZEPOPop3> pop3 = NewPop3();
    PointAt(pop3.get(), 70000);
    std::int32_t port = 0;
    ASSERT_EQ(pop3->get_ServerPort(&port), runtime::kOk);
    // The getter returns the converted port, not the number that was put.
    EXPECT_EQ(port, 4464);
    std::int16_t r = 0;
    ASSERT_EQ(Do(pop3->Connect(&r), r), 1);
    ASSERT_EQ(Do(pop3->Login(&r), r), 1);
    EXPECT_EQ(Do(pop3->GetDropListing(&r), r), 1);
}

// Every row starts from a new object in a state of its own, runs one call
// and checks its code; a failure adds no message.
TEST_F(Pop3OwnServerTest, FailuresAsTheTableSays) {
    // How far the runner takes the object before the row's own step: untouched, configured,
    // connected, or logged in.
    enum class From { kNoAddress, kNoClient, kConnected, kLoggedIn };
    using Call = std::function<Status(IZEPOPop3*, std::int16_t*)>;
    using Step = std::function<void(IZEPOPop3*)>;
    const Step nothing = [](IZEPOPop3*) {};
    // The codes separate the causes: 20005 for a call in the wrong state or without credentials,
    // 20014 for a missing address or a message number below 1, 20007 for a number the server
    // itself rejects. The rows share one server and run in order.
    const struct {
        const char* situation;
        From from;
        Step before;
        Call call;
        std::int16_t code;
    } rows[] = {
        {"Login without a client", From::kNoClient, nothing,
         [](IZEPOPop3* p, std::int16_t* r) { return p->Login(r); }, 20005},
        {"GetDropListing without a client", From::kNoClient, nothing,
         [](IZEPOPop3* p, std::int16_t* r) { return p->GetDropListing(r); }, 20005},
        {"Disconnect without a client", From::kNoClient, nothing,
         [](IZEPOPop3* p, std::int16_t* r) { return p->Disconnect(r); }, 20005},
        {"GetMessage without a client", From::kNoClient, nothing,
         [](IZEPOPop3* p, std::int16_t* r) { return p->GetMessage(1, RETRMSG_DEFAULT, r); }, 20005},
        {"Connect without ServerAddress", From::kNoAddress, nothing,
         [](IZEPOPop3* p, std::int16_t* r) { return p->Connect(r); }, 20014},
        {"socket library cannot be started", From::kNoClient,
         [](IZEPOPop3*) {
             // This setting outlives the row's object, so the runner resets it after every call.
             platform::SetSocketLibraryStartForTesting(true, {1, 1});
         },
         [](IZEPOPop3* p, std::int16_t* r) { return p->Connect(r); }, 20101},
        {"socket library in another version", From::kNoClient,
         [](IZEPOPop3*) {
             platform::SetSocketLibraryStartForTesting(false, {2, 2});
         },
         [](IZEPOPop3* p, std::int16_t* r) { return p->Connect(r); }, 20101},
        {"memory exhausted making the client", From::kNoClient, nothing,
         [](IZEPOPop3* p, std::int16_t* r) {
             // Fails the first allocation made inside the scope. The scope covers Connect alone,
             // so building the object and setting its properties are not affected.
             eml::testing::AllocFailureScope scope(1);
             return p->Connect(r);
         },
         20001},
        {"nobody listens on the port", From::kNoClient,
         [](IZEPOPop3* p) { p->put_ServerPort(eml::testing::ClosedPort()); },
         [](IZEPOPop3* p, std::int16_t* r) { return p->Connect(r); }, 20002},
        {"an operation before Login", From::kConnected, nothing,
         [](IZEPOPop3* p, std::int16_t* r) { return p->GetMessage(1, RETRMSG_DEFAULT, r); }, 20005},
        {"Login without a password", From::kConnected,
         [](IZEPOPop3* p) { p->put_Password(nullptr); },
         [](IZEPOPop3* p, std::int16_t* r) { return p->Login(r); }, 20005},
        {"a second Login", From::kLoggedIn, nothing,
         [](IZEPOPop3* p, std::int16_t* r) { return p->Login(r); }, 20005},
        {"GetMessageSize of number 0", From::kLoggedIn, nothing,
         [](IZEPOPop3* p, std::int16_t* r) { return p->GetMessageSize(0, r); }, 20014},
        {"GetMessageID of number -1", From::kLoggedIn, nothing,
         [](IZEPOPop3* p, std::int16_t* r) { return p->GetMessageID(-1, r); }, 20014},
        {"GetMessage of number 0", From::kLoggedIn, nothing,
         [](IZEPOPop3* p, std::int16_t* r) { return p->GetMessage(0, RETRMSG_HEADER_ONLY, r); },
         20014},
        {"MarkForDelete of number 0", From::kLoggedIn, nothing,
         [](IZEPOPop3* p, std::int16_t* r) { return p->MarkForDelete(0, r); }, 20014},
        {"GetMessage of a number the drop lacks", From::kLoggedIn, nothing,
         [](IZEPOPop3* p, std::int16_t* r) { return p->GetMessage(9, RETRMSG_DEFAULT, r); }, 20007},
        {"GetMessageID of a number the drop lacks", From::kLoggedIn, nothing,
         [](IZEPOPop3* p, std::int16_t* r) { return p->GetMessageID(9, r); }, 20007},
        {"MarkForDelete of a number the drop lacks", From::kLoggedIn, nothing,
         [](IZEPOPop3* p, std::int16_t* r) { return p->MarkForDelete(9, r); }, 20007},
        {"the host cancels through the stop flag", From::kLoggedIn,
         [](IZEPOPop3* p) { p->put_StopFireReceivingStatusEvent(runtime::kVariantTrue); },
         [](IZEPOPop3* p, std::int16_t* r) { return p->GetMessage(1, RETRMSG_DEFAULT, r); }, 20021},
        // Last: the server delays every login after a refused one.
        {"password refused", From::kConnected,
         [](IZEPOPop3* p) { p->put_Password(Bstr("not it")); },
         [](IZEPOPop3* p, std::int16_t* r) { return p->Login(r); }, 20008},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.situation);
        Ref<IZEPOPop3> pop3 = NewPop3();
        // Only the row about the missing address keeps the object as it was created.
        if (row.from != From::kNoAddress) PointAt(pop3.get(), server_->Port());
        std::int16_t r = 0;
        if (row.from == From::kConnected || row.from == From::kLoggedIn) {
            ASSERT_EQ(Do(pop3->Connect(&r), r), 1);
        }
        if (row.from == From::kLoggedIn) {
            ASSERT_EQ(Do(pop3->Login(&r), r), 1);
        }
        // Runs after Connect and Login, so a step can change the password or the stop flag of a
        // session that is already open. For rows without a client it runs before the first
        // Connect, in time to replace the port set by PointAt.
        row.before(pop3.get());
        // Connect and Login left 1 here. No row expects 0, so a call that stores no result is
        // noticed.
        r = 0;
        EXPECT_EQ(row.call(pop3.get(), &r), runtime::kOk);
        // Undoes the socket library settings before the next row connects. The check above does
        // not end the test on failure, so this line is still reached.
        platform::ResetSocketLibraryForTesting();
        EXPECT_EQ(r, row.code);
        EXPECT_EQ(CountOf(pop3.get()), 0);
        String id = nullptr;
        EXPECT_EQ(pop3->get_MessageID(&id), runtime::kOk);
        // The property must be null, not an empty string, even after GetMessageID itself has
        // failed.
        EXPECT_EQ(id, nullptr) << "MessageID stays none";
    }
    // The refused and cancelled calls above must not have removed anything.
    EXPECT_EQ(server_->StoredCount(), 3);
}

// GetMessage meets exhausted memory at each of its allocations in turn:
// each ends in 20001 and adds nothing, until one runs through and adds
// the message.
TEST_F(Pop3ServerTest, GetMessageRunsOutOfMemoryAtEveryStep) {
    // One retrieval first: each class builds its dispatch table once, at
    // its first object, and keeps a failure to build it.
    ConnectAndLogin(pop3_.get());
    std::int16_t first = 0;
    ASSERT_EQ(Do(pop3_->GetMessage(3, RETRMSG_DEFAULT, &first), first), 1);
    std::size_t n = 1;
    // If GetMessage made 40 allocations, rounds 1 to 40 would each fail one of them and round 41
    // would run through and leave the loop. The limit only stops a retrieval that never gets
    // through.
    for (; n < 20000; ++n) {
        SCOPED_TRACE(n);
        // Each round has a new object and session, so nothing left by the failure before it can
        // change the count of allocations or the number of messages.
        Ref<IZEPOPop3> pop3 = NewPop3();
        PointAt(pop3.get(), server_->Port());
        ConnectAndLogin(pop3.get());
        std::int16_t r = 0;
        Status s = runtime::kOk;
        bool triggered = false;
        {
            // Only GetMessage runs inside the scope; connecting and the checks keep normal memory.
            // Whether the failure occurred has to be read before the scope ends.
            eml::testing::AllocFailureScope scope(n);
            s = pop3->GetMessage(3, RETRMSG_DEFAULT, &r);
            triggered = scope.Triggered();
        }
        // Running out of memory is reported through r, while the status of the call stays kOk.
        EXPECT_EQ(s, runtime::kOk);
        // The call finished in fewer than n allocations, so every earlier step has been tried.
        // This round must then succeed completely, with the exact bytes of message 3.
        if (!triggered) {
            EXPECT_EQ(r, 1);
            EXPECT_EQ(CountOf(pop3.get()), 1);
            EXPECT_EQ(OriginalBytes(Retrieved(pop3.get(), 0).get()), messages_[2]);
            break;
        }
        ASSERT_EQ(r, 20001);
        ASSERT_EQ(CountOf(pop3.get()), 0);
    }
    // If the failures never took hold, the loop would end at n = 1 and prove nothing.
    EXPECT_GT(n, 10u);
    EXPECT_EQ(server_->StoredCount(), 3);
}

// The exact conversation, against a scripted server.
class Pop3ScriptTest : public ::testing::Test {
  protected:
    // Sets up the object but plays no script: each test calls Play with its own conversation
    // before it connects.
    void SetUp() override {
        ASSERT_TRUE(server_.Listening());
        pop3_ = NewPop3();
        ASSERT_EQ(pop3_->put_ServerAddress(Bstr("127.0.0.1")), runtime::kOk);
        ASSERT_EQ(pop3_->put_ServerPort(server_.Port()), runtime::kOk);
        ASSERT_EQ(pop3_->put_UserName(Bstr("ann")), runtime::kOk);
        ASSERT_EQ(pop3_->put_Password(Bstr("pw")), runtime::kOk);
        ASSERT_EQ(pop3_->put_Timeout(5), runtime::kOk);
    }
    static std::vector<eml::testing::ScriptStep> Script(
        std::initializer_list<eml::testing::ScriptStep> steps) {
        return steps;
    }

    // Declared before pop3_ and so destroyed after it: a session still open at the end of a test
    // is closed while the server exists.
    eml::testing::ScriptServer server_;
    Ref<IZEPOPop3> pop3_;
};

TEST_F(Pop3ScriptTest, ConnectAgainSaysQuitAndReleaseSaysRsetThenQuit) {
    using namespace eml::testing;
    // Two connections. The first greets, hears QUIT and waits for the close. The second hears
    // USER, PASS, DELE, RSET and QUIT, one Hear for each, with a reply after every command.
    server_.Play(Script({Say("+OK ready\r\n"), Hear(), Say("+OK bye\r\n"), WaitForClose(),
                         AcceptNext(), Say("+OK again\r\n"), Hear(), Say("+OK\r\n"), Hear(),
                         Say("+OK in\r\n"), Hear(), Say("+OK marked\r\n"), Hear(),
                         Say("+OK unmarked\r\n"), Hear(), Say("+OK bye\r\n"), WaitForClose()}));
    std::int16_t r = 0;
    ASSERT_EQ(Do(pop3_->Connect(&r), r), 1);
    ASSERT_EQ(Do(pop3_->Connect(&r), r), 1);
    ASSERT_EQ(Do(pop3_->Login(&r), r), 1);
    ASSERT_EQ(Do(pop3_->MarkForDelete(1, &r), r), 1);
    // RSET and the last QUIT are sent by this release, so it has to come before Finish collects
    // what was said.
    pop3_.Reset();
    const std::string said = server_.Finish();
    EXPECT_TRUE(server_.Completed());
    // The commands of both connections in order. The first session never logged in, so its QUIT
    // has no RSET before it.
    EXPECT_EQ(said, "QUIT\r\nUSER ann\r\nPASS pw\r\nDELE 1\r\nRSET\r\nQUIT\r\n");
}

TEST_F(Pop3ScriptTest, LoginWithoutCredentialsSendsNothing) {
    using namespace eml::testing;
    // The script has room for a single command. A USER sent by either login attempt would be heard
    // in place of the QUIT and show up in the text at the end.
    server_.Play(Script({Say("+OK ready\r\n"), Hear(), Say("+OK bye\r\n"), WaitForClose()}));
    ASSERT_EQ(pop3_->put_UserName(nullptr), runtime::kOk);
    std::int16_t r = 0;
    ASSERT_EQ(Do(pop3_->Connect(&r), r), 1);
    EXPECT_EQ(Do(pop3_->Login(&r), r), 20005);
    ASSERT_EQ(pop3_->put_UserName(Bstr("ann")), runtime::kOk);
    // An empty password is treated like a missing one: Login gives 20005 and sends nothing, not
    // even the user name that is now set.
    ASSERT_EQ(pop3_->put_Password(Bstr("")), runtime::kOk);
    EXPECT_EQ(Do(pop3_->Login(&r), r), 20005);
    pop3_.Reset();  // not logged in: the client sends no RSET, only QUIT
    EXPECT_EQ(server_.Finish(), "QUIT\r\n");
}

TEST_F(Pop3ScriptTest, RefusedQuitKeepsTheClient) {
    using namespace eml::testing;
    server_.Play(Script({Say("+OK ready\r\n"), Hear(), Say("-ERR not now\r\n"), Hear(),
                         Say("+OK bye\r\n"), WaitForClose()}));
    std::int16_t r = 0;
    ASSERT_EQ(Do(pop3_->Connect(&r), r), 1);
    // The negative reply gives 20007 and the connection stays open, so the next Disconnect sends
    // QUIT again on it. Only the accepted QUIT removes the client, and the third call finds none.
    EXPECT_EQ(Do(pop3_->Disconnect(&r), r), 20007);
    EXPECT_EQ(Do(pop3_->Disconnect(&r), r), 1);
    EXPECT_EQ(Do(pop3_->Disconnect(&r), r), 20005);
    EXPECT_EQ(server_.Finish(), "QUIT\r\nQUIT\r\n");
}

TEST_F(Pop3ScriptTest, TheTimeoutIsPassedBeforeEachOperation) {
    using namespace eml::testing;
    // The last Hear takes the NOOP, which gets no reply: the server stays silent for 2000 ms
    // before it waits for the close.
    server_.Play(Script({Say("+OK ready\r\n"), Hear(), Say("+OK\r\n"), Hear(), Say("+OK in\r\n"),
                         Hear(), Pause(2000), WaitForClose()}));
    std::int16_t r = 0;
    ASSERT_EQ(pop3_->put_Timeout(30), runtime::kOk);
    ASSERT_EQ(Do(pop3_->Connect(&r), r), 1);
    ASSERT_EQ(Do(pop3_->Login(&r), r), 1);
    // Changed after connecting: the next operation waits only this long.
    ASSERT_EQ(pop3_->put_Timeout(-1), runtime::kOk);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Do(pop3_->SendNoop(&r), r), 20004);
    // The bound lies below the 2000 ms of silence, so the wait must have been ended by the new
    // time-out and not by anything the server did.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1800));
    // Released before Finish because the script's last step waits for the client to close.
    pop3_.Reset();
    server_.Finish();
}

}  // namespace
}  // namespace eml::automation
