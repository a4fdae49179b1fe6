// How large a message is at least, known before it is sent: what the
// server's SIZE limit is compared with.
#pragma once

#include "mail/attachment_info.h"
#include "platform/classes.h"

#include <cstdint>
#include <string>

// The body text, the extra header lines, the subject and each attachment's
// encoded size from its file size (base64 exactly, other encodings at
// least the file's size). Never more than the message written, so no
// message the server would take is refused for it.
std::uint64_t EstimateMessageSize(const TStrings& text, const TStrings& headers, const TStrings& attachments,
                                  const TAttachmentSlots& slots, const std::string& subject);

// Base64 of `bytes` in lines of 76 characters, each with its CR LF.
std::uint64_t Base64Size(std::uint64_t bytes);
