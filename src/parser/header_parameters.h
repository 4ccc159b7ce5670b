// Header parameters (RFC 2045 section 5.1, RFC 2183): "Content-Type" and
// "Content-Disposition" parsed into a type, a subtype and ";"-separated
// name=value parameters, and the accessors that read them.
//
// Every query parses the first field of the name afresh; nothing is cached.
// Malformed fields are not errors: what was found is returned. Parsing may
// throw std::bad_alloc: a parameter is never silently lost. RFC 2231
// continuations ("filename*0") are not joined: they are other names.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "parser/mime_tree.h"
#include "parser/shared_text.h"
#include "text/mail_array.h"
#include "text/mail_string.h"

namespace eml {

struct HeaderParameter {
    MailString name;   // letter case as written
    MailString value;  // unquoted and unescaped
};

struct HeaderValue {
    MailString type;
    MailString subtype;                     // Content-Type only
    MailArray<HeaderParameter> parameters;  // in the order written
};

// 1 when type and subtype were found; 0 otherwise (the type may still be
// set). A null body is none. May throw std::bad_alloc.
int ParseContentType(HeaderValue& value, const SharedText* body);
int ParseContentType(HeaderValue& value, std::string_view body);
// 1 when a disposition type was found. May throw std::bad_alloc.
int ParseDisposition(HeaderValue& value, const SharedText* body);
int ParseDisposition(HeaderValue& value, std::string_view body);
// Appends the parameters of text (one pass). May throw std::bad_alloc.
void ParseParameters(HeaderValue& value, std::string_view text);
// Value of the first parameter named name (ignoring case); null when none.
const MailString* GetParameter(const HeaderValue& value, const char* name) noexcept;
const MailString* GetParameter(const HeaderValue& value, std::string_view name) noexcept;

// Replaces \ / : * ? " < > | with "_", for file names taken from messages.
void CleanFileName(std::string& name) noexcept;

// Accessors of the first field of each name, as owned strings (the entry
// points copy them out); an empty text when the field, the part or the name
// asked for is absent. 1, or 0 with the node's status -1 when memory runs
// out (a parameter lost for lack of memory is never given as absent).
int ContentTypeText(MimeEntityNode& node, std::string& out) noexcept;
int ContentSubtypeText(MimeEntityNode& node, std::string& out) noexcept;
int DispositionTypeText(MimeEntityNode& entity, std::string& out) noexcept;
int ContentParameterText(MimeEntityNode& node, const char* name, std::string& out) noexcept;
// cleanFileName: when name is "filename" (any case), clean the value as
// CleanFileName does (the viewing dialog asks for this when saving).
int DispositionParameterText(MimeEntityNode& entity, const char* name, bool cleanFileName,
                             std::string& out) noexcept;

}  // namespace eml
