// Decoders written for the fuzz targets alone, from the formats' own rules
// and not from the component's encoders: each is strict, so output that
// merely happens to decode does not pass. A decoder returns false (with a
// reason in `why`) for text its format does not allow.
#pragma once

#include "wire_text.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace fuzzdec {

// Base64 lines: standard alphabet (its values from the SASL texts' codec,
// not from the attachment encoder checked here), every line but the last
// exactly `lineLength` characters, whole quads, padding only at the end.
bool Base64(const std::vector<std::string>& lines, std::size_t lineLength, std::string& out, std::string& why);

// Quoted-printable text: "=XX" with upper-case hex digits, "=" at a line end
// is a soft break, a line end without it is a CR LF of the data; literal
// characters are 33 to 126 except "=", and blank and tab anywhere but at
// a line's end; lines at most 76 characters.
bool QuotedPrintable(const std::string& text, std::string& out, std::string& why);

// Uuencoded lines (without "begin" and "end"): a length character (32 + n,
// n at most 45), then 4 characters (32 to 95) per 3 bytes.
bool UUDecode(const std::vector<std::string>& lines, std::string& out, std::string& why);

// A header value made of encoded words (=?ISO-8859-1?Q?...?=, or of the
// charset given): the white space between two encoded words is dropped, a
// CR LF must be followed by a blank or tab (folding). Text outside encoded
// words is taken as it stands.
bool HeaderValue(const std::string& value, std::string& out, std::string& why,
                 const std::string& charset = "ISO-8859-1");

// The parameters of a header field's value (unfolded), after its first
// ";": attribute and value, a quoted-string unquoted. Refuses a line break
// inside a quoted-string and anything but a parameter between the ";".
bool Parameters(const std::string& value, std::vector<std::pair<std::string, std::string>>& out,
                std::string& why);

// One name among the parameters: `attribute` as it stands, or in the RFC 2231
// form (`attribute*=` or the segments `attribute*0*=`, `attribute*1*=`, ...
// in order), percent escapes in upper case, decoded to its bytes with the
// charset named (UTF-8 or ISO-8859-1) in `charset`, empty for the plain form.
// Refuses a name given twice in any two forms.
bool NameParameter(const std::vector<std::pair<std::string, std::string>>& parameters, const std::string& attribute,
                   std::string& out, std::string& charset, std::string& why);

} // namespace fuzzdec
