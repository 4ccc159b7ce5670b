// A C++ host of the ZEPOSmtp object: composes a message with a file
// attachment, connects, optionally logs in, and sends it while a progress
// handler prints every SendingStatus event; then prints the server's last
// response and disconnects. Written against the public headers only.
//
//   send_with_attachment SERVER PORT [USER PASSWORD]
//
// Exits 0 when every step succeeded.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <span>
#include <string>
#include <string_view>

#include "zepo_email_automation.h"
#include "zepo_runtime.h"

using eml::runtime::Ref;
using eml::runtime::Status;
using eml::runtime::String;
using namespace eml::automation;

// Makes the object (smtp_factory.cpp).
Status MakeSmtp(IZEPOSmtp** out);

namespace {

// An automation string made from 8-bit text in the system's code page.
class Text {
  public:
    explicit Text(std::string_view text) { eml::runtime::FromCodePage(text, &s_); }
    ~Text() { eml::runtime::FreeString(s_); }
    Text(const Text&) = delete;
    Text& operator=(const Text&) = delete;
    operator String() const { return s_; }

  private:
    String s_ = nullptr;
};

std::string ToText(String s) {
    std::string text;
    eml::runtime::ToCodePage(eml::runtime::StringView(s), &text);
    eml::runtime::FreeString(s);
    return text;
}

// Each method gives its result code in its last argument; 1 is success.
// The code is taken by reference, so it is read after the call has run.
bool Check(const char* step, Status status, const std::int16_t& code) {
    if (eml::runtime::Succeeded(status) && code == EML_SUCCESS) return true;
    std::fprintf(stderr, "%s failed: result code %d\n", step, code);
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 && argc != 5) {
        std::fprintf(stderr, "usage: %s SERVER PORT [USER PASSWORD]\n", argv[0]);
        return 2;
    }
    Ref<IZEPOSmtp> smtp;
    if (eml::runtime::Failed(MakeSmtp(smtp.Put()))) {
        std::fprintf(stderr, "cannot create the ZEPOSmtp object\n");
        return 1;
    }

    // The attachment: a small report written beside the program's run.
    const char* attachment = "report.txt";
    std::ofstream(attachment, std::ios::binary) << "Quarter figures\r\nNorth 12\r\nSouth 17\r\n";

    smtp->put_ServerAddress(Text(argv[1]));
    smtp->put_ServerPort(std::atoi(argv[2]));
    smtp->put_Timeout(20);
    if (argc == 5) {
        smtp->put_UserName(Text(argv[3]));
        smtp->put_Password(Text(argv[4]));
    }
    smtp->put_Subject(Text("Quarterly report"));
    smtp->put_TextualBody(Text("Hello Bob,\r\n\r\nthe report is attached.\r\n\r\nAnn\r\n"));

    std::int16_t r = 0;
    if (!Check("AddAuthor", smtp->AddAuthor(Text("Ann Author"), Text("ann@a.example"), &r), r) ||
        !Check("AddRecipient", smtp->AddRecipient(Text("Bob"), Text("bob@b.example"), RCPT_TO, &r),
               r) ||
        !Check("AddAttachment",
               smtp->AddAttachment(Text(attachment), ATTACH_ENC_BASE64, nullptr,
                                   Text("The figures"), &r),
               r)) {
        return 1;
    }

    // The progress handler: a sink of _IZEPOSmtpEvents made of a callback.
    Ref<eml::runtime::Dispatch> sink;
    eml::runtime::CreateEventSink(
        IZEPOSmtpEvents::kIid,
        [](eml::runtime::DispatchId id, std::span<const eml::runtime::Variant> args) {
            if (id == kDispidSendingStatus && args.size() == 2) {
                std::printf("SendingStatus %d of %d bytes\n", args[0].int32, args[1].int32);
            }
        },
        sink.Put());
    std::uint32_t cookie = 0;
    if (eml::runtime::Failed(
            eml::runtime::ConnectEvents(smtp.get(), IZEPOSmtpEvents::kIid, sink.get(), &cookie))) {
        std::fprintf(stderr, "cannot connect the progress handler\n");
        return 1;
    }

    if (!Check("Connect", smtp->Connect(&r), r)) return 1;
    if (argc == 5 && !Check("Login", smtp->Login(&r), r)) return 1;
    if (!Check("SendMessage", smtp->SendMessage(&r), r)) return 1;
    smtp->GetLastServerResponse(0, &r);
    String response = nullptr;
    smtp->get_ServerResponse(&response);
    std::printf("Server: %s", ToText(response).c_str());
    if (!Check("Disconnect", smtp->Disconnect(&r), r)) return 1;
    eml::runtime::DisconnectEvents(smtp.get(), IZEPOSmtpEvents::kIid, cookie);
    std::printf("Sent.\n");
    return 0;
}
