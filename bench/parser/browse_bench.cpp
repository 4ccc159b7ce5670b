// Browsing a few hundred varied real messages the way a mail client does:
// load each file, read every header field, every mailbox and group, the
// subject, date and textual body, every entity and child with its content
// type, encoding and disposition, every attachment, and decode every leaf;
// encapsulated messages are browsed in turn. The messages are the
// cross-check's (those beside it, Debian's Python test messages and the ones
// its generator makes). GMime 3, when present, does the same browse in the
// same run (target: at least twice its speed).
#include <dirent.h>
#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "api_bench.h"

#ifdef EML_BENCH_GMIME
#include "gmime_anchor.h"
#endif

namespace {

// Collects the message paths once, then times whole passes over them and turns times and totals
// into an exit code. A pass builds one browser, which loads a file, walks the message and its
// parts recursively, and calls itself again for messages held inside. Fetched texts and decoded
// bytes are dropped; only tallies survive, in a Counts that main owns and each job resets first.
// The printed totals therefore belong to the last round, while the printed time is that of the
// fastest one. A failed engine call is tallied and the walk goes on, but it makes the run return
// 1.
constexpr int kRounds = 7;
// Smallest accepted value of GMime's best time divided by the engine's best time.
constexpr double kTarget = 2.0;

// Totals of one pass over all files. Messages counts loaded files only: a message found inside
// another adds its fields, mailboxes and entities, but not to this number. decodedBytes sums every
// counted decode, so content decoded twice is added twice.
struct Counts {
    std::size_t messages = 0;
    std::size_t fields = 0;
    std::size_t mailboxes = 0;
    std::size_t entities = 0;
    std::size_t attachments = 0;
    std::size_t decodedBytes = 0;
    std::size_t failures = 0;
};

// Every message file (.eml, .txt) of the folders, in name order per folder.
std::vector<std::string> MessageFiles(const std::string& folders) {
    std::vector<std::string> files;
    std::size_t start = 0;
    // The comparison includes the end position so that the last piece is handled, and start = end
    // + 1 then ends the loop. For "a:b" the pieces start at 0 and 2, and start becomes 4, past the
    // size of 3. An empty piece, as after a trailing colon, is tried as a folder too.
    while (start <= folders.size()) {
        std::size_t end = folders.find(':', start);
        if (end == std::string::npos) end = folders.size();
        const std::string folder = folders.substr(start, end - start);
        start = end + 1;
        DIR* dir = opendir(folder.c_str());
        if (dir == nullptr) {
            std::printf("message folder %s is missing, skipped\n", folder.c_str());
            continue;
        }
        std::vector<std::string> names;
        while (const dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            // A name must be longer than its extension, so a file called just ".eml" is not taken.
            // The match is case-sensitive: "a.EML" is left out.
            const std::string ext = name.size() > 4 ? name.substr(name.size() - 4) : "";
            if (ext == ".eml" || ext == ".txt") names.push_back(folder + "/" + name);
        }
        closedir(dir);
        // readdir gives no particular order; sorting here makes each pass visit a folder's files
        // in the same sequence on every run. Folders keep the order in which they were listed.
        std::sort(names.begin(), names.end());
        files.insert(files.end(), names.begin(), names.end());
    }
    return files;
}

// Walks one message at a time through the C interface. The three buffers live as long as the
// browser and only grow, so after a large text later calls seldom need a second fetch. The Counts
// passed in must outlive the browser.
class EngineBrowser {
  public:
    explicit EngineBrowser(Counts& counts) : counts_(counts) {}

    void Browse(const std::string& path) {
        bench::Handle message;
        // A file that does not load counts as one failure and not as a message.
        if (EmlLoadMessage(message.out(), path.c_str()) != EML_S_SUCCESS) {
            ++counts_.failures;
            return;
        }
        ++counts_.messages;
        Message(message.h);
    }

  private:
    // Fetches a text only for the cost of fetching it. The callable must be repeatable, because
    // the buffer runs it a second time after growing when the text did not fit.
    template <class Call>
    void Text(Call&& call) {
        if (text_.Text(call) < 0) ++counts_.failures;
    }

    void Fields(EmlHandle* handle) {
        // text_ serves as the body buffer here, which is fine since no text is kept between calls.
        // The listing gives up at its first failed call, so a header that fails halfway adds one
        // failure and none of its fields.
        const std::int64_t seen = bench::ListFields(handle, name_, text_);
        if (seen < 0)
            ++counts_.failures;
        else
            counts_.fields += static_cast<std::size_t>(seen);
    }

    void Decode(EmlHandle* entity) {
        const std::int64_t decoded = bytes_.DecodedBody(entity);
        if (decoded < 0)
            ++counts_.failures;
        else
            counts_.decodedBytes += static_cast<std::size_t>(decoded);
    }

    // Mailboxes are asked for with group members included, so a list of one plain mailbox and a
    // group of three adds 4. The group loop below fetches the members again but leaves the tally
    // alone, or they would count twice.
    void Addresses(EmlHandle* message) {
        for (std::int32_t kind = 1; kind <= 6; ++kind) {
            std::int32_t count = 0;
            if (EmlGetMailboxCount(message, kind, 1, &count) != EML_S_SUCCESS) ++counts_.failures;
            for (std::int32_t i = 0; i < count; ++i) {
                EmlMailbox* mailbox = nullptr;
                if (EmlGetMailbox(message, kind, 1, i, &mailbox) != EML_S_SUCCESS) {
                    ++counts_.failures;
                    continue;
                }
                ++counts_.mailboxes;
                // Each record is handed back before the next is fetched, so the walk holds one
                // mailbox at a time.
                EmlFreeMailboxes(&mailbox, 1);
            }
            // Groups are requested for kinds 3 to 6 only; kinds 1 and 2 end here.
            if (kind < 3) continue;
            if (EmlGetGroupCount(message, kind, &count) != EML_S_SUCCESS) ++counts_.failures;
            for (std::int32_t i = 0; i < count; ++i) {
                Text([&](char* b, std::int32_t* s) {
                    return EmlGetGroupName(message, kind, i, b, s);
                });
                // The release below runs after a failed call too, so both variables need defined
                // starting values.
                EmlMailbox* members = nullptr;
                std::int32_t size = 0;
                if (EmlGetGroupMembers(message, kind, i, &members, &size) != EML_S_SUCCESS)
                    ++counts_.failures;
                EmlFreeMailboxes(&members, size);
            }
        }
    }

    // Visits a part before its children, depth first. The child handle stays open until its whole
    // subtree is done, so open handles and stack depth grow with the nesting of the message.
    void Entity(EmlHandle* entity) {
        ++counts_.entities;
        Fields(entity);
        Text([&](char* b, std::int32_t* s) { return EmlGetContentType(entity, b, s); });
        Text([&](char* b, std::int32_t* s) { return EmlGetContentSubtype(entity, b, s); });
        Text([&](char* b, std::int32_t* s) {
            return EmlGetContentParameter(entity, "charset", b, s);
        });
        Text([&](char* b, std::int32_t* s) { return EmlGetEncoding(entity, b, s); });
        Text([&](char* b, std::int32_t* s) { return EmlGetDispositionType(entity, b, s); });
        std::int32_t children = 0;
        if (EmlEntityCount(entity, &children) != EML_S_SUCCESS) ++counts_.failures;
        for (std::int32_t i = 0; i < children; ++i) {
            bench::Handle child;
            if (EmlGetEntity(entity, i, child.out()) != EML_S_SUCCESS) {
                ++counts_.failures;
                continue;
            }
            Entity(child.h);
        }
        // Only a part without children is decoded; a container's content is reached through its
        // leaves.
        if (children == 0) Decode(entity);
    }

    // Also the entry point for encapsulated messages, which get the full treatment, including
    // their own encapsulated ones. Attachments are walked separately from the entity tree, so an
    // attachment that is also a leaf there is decoded in both places.
    void Message(EmlHandle* message) {
        Fields(message);
        Addresses(message);
        Text([&](char* b, std::int32_t* s) { return EmlGetSubject(message, b, s); });
        Text([&](char* b, std::int32_t* s) { return EmlGetDate(message, 0, b, s); });
        Text(
            [&](char* b, std::int32_t* s) { return EmlGetTextualBody(message, 1, nullptr, b, s); });
        Text([&](char* b, std::int32_t* s) {
            return EmlGetTextualBodyFormat(message, 1, nullptr, b, s);
        });
        Text([&](char* b, std::int32_t* s) {
            return EmlGetTextualBodyCharSet(message, 1, nullptr, b, s);
        });
        std::int32_t count = 0;
        if (EmlEntityCount(message, &count) != EML_S_SUCCESS) ++counts_.failures;
        for (std::int32_t i = 0; i < count; ++i) {
            bench::Handle entity;
            if (EmlGetEntity(message, i, entity.out()) != EML_S_SUCCESS) {
                ++counts_.failures;
                continue;
            }
            Entity(entity.h);
        }
        if (EmlGetAttachmentCount(message, &count) != EML_S_SUCCESS) ++counts_.failures;
        for (std::int32_t i = 0; i < count; ++i) {
            bench::Handle attachment;
            if (EmlGetAttachment(message, i, attachment.out()) != EML_S_SUCCESS) {
                ++counts_.failures;
                continue;
            }
            ++counts_.attachments;
            Text([&](char* b, std::int32_t* s) {
                return EmlGetDispositionParameter(attachment.h, "filename", b, s);
            });
            Decode(attachment.h);
        }
        if (EmlGetEncapsulatedCount(message, &count) != EML_S_SUCCESS) ++counts_.failures;
        for (std::int32_t i = 0; i < count; ++i) {
            bench::Handle inner;
            if (EmlGetEncapsulated(message, i, inner.out()) != EML_S_SUCCESS) {
                ++counts_.failures;
                continue;
            }
            Message(inner.h);
        }
    }

    Counts& counts_;
    bench::Buffer name_;
    bench::Buffer text_;
    bench::Buffer bytes_;
};

#ifdef EML_BENCH_GMIME
// The same browse with GMime's own calls: header lists, address lists with
// their groups, the body it picks, the part tree (message parts browsed as
// messages) and the top-level parts that are attachments.
class GmimeBrowser {
  public:
    // The browser owns this one memory stream and drops its reference in the destructor. Copying
    // is disabled because two owners would release the same stream twice.
    explicit GmimeBrowser(Counts& counts) : counts_(counts), sink_(g_mime_stream_mem_new()) {}
    ~GmimeBrowser() { g_object_unref(sink_); }
    GmimeBrowser(const GmimeBrowser&) = delete;
    GmimeBrowser& operator=(const GmimeBrowser&) = delete;

    void Browse(const std::string& path) {
        // The loaded message is owned here and released after the walk. The parts, headers and
        // address lists reached from it are borrowed, so they must not be used or released after
        // that.
        GMimeMessage* message = bench::GmimeLoad(path.c_str());
        if (message == nullptr) {
            ++counts_.failures;
            return;
        }
        ++counts_.messages;
        Message(message);
        g_object_unref(message);
    }

  private:
    // GMime returns pointers without copying the text out; measuring the length makes the pass
    // read each string to its end. A missing text adds nothing.
    void Touch(const char* text) { touched_ += text == nullptr ? 0 : std::strlen(text); }

    void Fields(GMimeObject* object) {
        GMimeHeaderList* headers = g_mime_object_get_header_list(object);
        const int count = g_mime_header_list_get_count(headers);
        for (int i = 0; i < count; ++i) {
            GMimeHeader* header = g_mime_header_list_get_header_at(headers, i);
            Touch(g_mime_header_get_name(header));
            Touch(g_mime_header_get_value(header));
            ++counts_.fields;
        }
    }

    void Decode(GMimePart* part) {
        GMimeDataWrapper* content = g_mime_part_get_content(part);
        if (content == nullptr) return;
        // Both resets are needed before the stream is reused. Without the rewind, new bytes would
        // land after the old position; without emptying the array, a part of 200 bytes following
        // one of 500 would still report 500. The array's memory is kept for the next part.
        g_mime_stream_reset(sink_);
        GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(sink_));
        g_byte_array_set_size(bytes, 0);
        g_mime_data_wrapper_write_to_stream(content, sink_);
        counts_.decodedBytes += bytes->len;
    }

    void Mailboxes(InternetAddressList* list) {
        // A missing list counts as empty. A group adds its members through the recursion and
        // nothing for itself, which matches the engine side's mailbox count.
        const int count = list == nullptr ? 0 : internet_address_list_length(list);
        for (int i = 0; i < count; ++i) {
            InternetAddress* address = internet_address_list_get_address(list, i);
            Touch(internet_address_get_name(address));
            if (INTERNET_ADDRESS_IS_GROUP(address)) {
                Mailboxes(internet_address_group_get_members(INTERNET_ADDRESS_GROUP(address)));
            } else {
                Touch(internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(address)));
                ++counts_.mailboxes;
            }
        }
    }

    // Counts containers as well as leaves. A message part leads back into Message, so encapsulated
    // messages are browsed here, at their place in the tree, instead of in a loop of their own.
    void Object(GMimeObject* object) {
        ++counts_.entities;
        Fields(object);
        GMimeContentType* type = g_mime_object_get_content_type(object);
        if (type != nullptr) {
            Touch(g_mime_content_type_get_media_type(type));
            Touch(g_mime_content_type_get_media_subtype(type));
            Touch(g_mime_content_type_get_parameter(type, "charset"));
        }
        Touch(g_mime_object_get_disposition(object));
        if (GMIME_IS_MULTIPART(object)) {
            GMimeMultipart* multipart = GMIME_MULTIPART(object);
            const int count = g_mime_multipart_get_count(multipart);
            for (int i = 0; i < count; ++i) Object(g_mime_multipart_get_part(multipart, i));
        } else if (GMIME_IS_MESSAGE_PART(object)) {
            GMimeMessage* inner = g_mime_message_part_get_message(GMIME_MESSAGE_PART(object));
            if (inner != nullptr) Message(inner);
        } else if (GMIME_IS_PART(object)) {
            GMimePart* part = GMIME_PART(object);
            Touch(g_mime_content_encoding_to_string(g_mime_part_get_content_encoding(part)));
            Decode(part);
        }
    }

    void Attachment(GMimeObject* object) {
        // Message parts and multiparts are not GMimePart objects, so this test drops them before
        // the attachment check, which accepts only a GMimePart.
        if (!GMIME_IS_PART(object) || !g_mime_part_is_attachment(GMIME_PART(object))) return;
        ++counts_.attachments;
        Touch(g_mime_part_get_filename(GMIME_PART(object)));
        Decode(GMIME_PART(object));
    }

    void Message(GMimeMessage* message) {
        Fields(GMIME_OBJECT(message));
        for (GMimeAddressType kind :
             {GMIME_ADDRESS_TYPE_FROM, GMIME_ADDRESS_TYPE_SENDER, GMIME_ADDRESS_TYPE_REPLY_TO,
              GMIME_ADDRESS_TYPE_TO, GMIME_ADDRESS_TYPE_CC, GMIME_ADDRESS_TYPE_BCC}) {
            Mailboxes(g_mime_message_get_addresses(message, kind));
        }
        Touch(g_mime_message_get_subject(message));
        if (GDateTime* date = g_mime_message_get_date(message)) {
            // The formatted date is a new string that the caller must free, unlike the borrowed
            // texts around it.
            char* text = g_mime_utils_header_format_date(date);
            Touch(text);
            g_free(text);
        }
        GMimeObject* body = g_mime_message_get_body(message);
        if (body != nullptr && GMIME_IS_PART(body)) {
            GMimeContentType* type = g_mime_object_get_content_type(body);
            Touch(g_mime_content_type_get_media_subtype(type));
            Touch(g_mime_content_type_get_parameter(type, "charset"));
            // The tree walk below decodes this part again, so a message that is a lone plain-text
            // part of 1,000 decoded bytes adds 2,000. The engine side does not add its textual
            // body to decodedBytes, so the two totals need not agree.
            Decode(GMIME_PART(body));
        }
        GMimeObject* top = g_mime_message_get_mime_part(message);
        if (top == nullptr) return;
        Object(top);
        // Only direct children of the top part are tested as attachments; deeper ones are seen by
        // Object alone. A message without a multipart offers its single top part.
        if (GMIME_IS_MULTIPART(top)) {
            GMimeMultipart* multipart = GMIME_MULTIPART(top);
            const int count = g_mime_multipart_get_count(multipart);
            for (int i = 0; i < count; ++i) Attachment(g_mime_multipart_get_part(multipart, i));
        } else {
            Attachment(top);
        }
    }

    Counts& counts_;
    GMimeStream* sink_;
    std::size_t touched_ = 0;
};
#endif

// The time per message divides by at least 1, so a pass in which nothing loaded still prints a
// number. For example, 50 ms over 400 messages gives 125.0 us. Megabytes are decimal, 1e6 bytes.
void Print(const char* who, const Counts& c, double ms) {
    std::printf(
        "%s: %zu messages, %zu fields, %zu mailboxes, %zu entities, %zu attachments, %.2f MB "
        "decoded, %zu failed calls, %.2f ms (%.1f us a message)\n",
        who, c.messages, c.fields, c.mailboxes, c.entities, c.attachments, c.decodedBytes / 1e6,
        c.failures, ms, ms * 1e3 / std::max<std::size_t>(c.messages, 1));
}

}  // namespace

int main() {
    const std::vector<std::string> files = MessageFiles(EML_BENCH_MESSAGE_FOLDERS);
    if (files.empty()) {
        std::printf("no messages to browse\n");
        return 1;
    }
    Counts counts;
    const auto engineJob = [&] {
        // The job runs once per round, so without this reset the totals would add up over all
        // rounds. The browser is new each time as well, which puts the growth of its buffers
        // inside the measured time.
        counts = Counts();
        EngineBrowser browser(counts);
        for (const std::string& file : files) browser.Browse(file);
    };
#ifdef EML_BENCH_GMIME
    // GMime must be initialised before its first use and is shut down only after the last job,
    // when the browsers and messages created in the jobs are already gone.
    g_mime_init();
    Counts gmimeCounts;
    const auto gmimeJob = [&] {
        gmimeCounts = Counts();
        GmimeBrowser browser(gmimeCounts);
        for (const std::string& file : files) browser.Browse(file);
    };
    const std::vector<double> best = bench::BestMs(kRounds, engineJob, gmimeJob);
    Print("engine", counts, best[0]);
    Print("GMime 3", gmimeCounts, best[1]);
    // Results come back in the order the jobs were passed, engine first. With 10 ms for the engine
    // and 25 ms for GMime the ratio is 2.5, which meets the target of 2.0.
    const double ratio = best[1] / best[0];
    // The exit code also requires an engine pass without failures, while the printed verdict
    // speaks of the ratio alone. GMime's failures are shown but do not affect the result.
    const bool ok = ratio >= kTarget && counts.failures == 0;
    std::printf("speed ratio engine/GMime %.2f (target %.1f) %s\n", ratio, kTarget,
                ratio >= kTarget ? "ok" : "BELOW TARGET");
    std::printf("SUMMARY browse %zu messages | %.2f ms | GMime %.2f ms | %.2f\n", files.size(),
                best[0], best[1], ratio);
    g_mime_shutdown();
#else
    const double ms = bench::BestMs(kRounds, engineJob)[0];
    Print("engine", counts, ms);
    // With no second contender there is no ratio to judge, so only failed engine calls can fail
    // the run.
    const bool ok = counts.failures == 0;
    std::printf("GMime 3 not found by pkg-config: its anchor is skipped\n");
    std::printf("SUMMARY browse %zu messages | %.2f ms | GMime skipped | -\n", files.size(), ms);
#endif
    return ok ? 0 : 1;
}
