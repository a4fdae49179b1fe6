#include "mail/message_size.h"

#include "mail/file_reader.h"

namespace {

std::uint64_t LinesSize(const TStrings& lines)
{
    std::uint64_t n = 0;
    for (int i = 0; i < lines.Count(); ++i)
        n += lines[i].size() + 2;
    return n;
}

} // namespace

std::uint64_t Base64Size(std::uint64_t bytes)
{
    const std::uint64_t chars = (bytes + 2) / 3 * 4;
    return chars + (chars + 75) / 76 * 2;
}

std::uint64_t EstimateMessageSize(const TStrings& text, const TStrings& headers, const TStrings& attachments,
                                  const TAttachmentSlots& slots, const std::string& subject)
{
    std::uint64_t size = LinesSize(text) + LinesSize(headers) + subject.size();
    for (int i = 1; i <= attachments.Count(); ++i) {
        const TAttachmentInfo* record = i <= kAttachmentSlots ? slots[i].get() : nullptr;
        const std::uint64_t n = RegularFileSize(record ? record->Path : attachments[i - 1]);
        // Without a record, or asked for, the part is base64; what the
        // writer picks by looking at the file is at least the file.
        const bool base64 = !record || record->Encoding == aeBase64;
        size += base64 ? Base64Size(n) : n;
    }
    return size;
}
