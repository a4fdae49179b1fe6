#include "app/message_texts.h"

#include "mail/charset.h"

#include <vector>

const char* CharsetOf(std::initializer_list<std::string_view> texts, const TStrings& lines)
{
    const char* charset = MessageCharset(std::vector<std::string_view>(texts));
    if (charset == std::string_view(kCharsetUtf8))
        return charset;
    // Line by line: a long text needs no view of every line at once.
    for (int i = 0; i < lines.Count(); ++i)
        if (!FitsLatin1(lines[i]))
            return kCharsetUtf8;
    return charset;
}

void PutLinesInCharset(TStrings& lines, std::string_view charset)
{
    if (charset == kCharsetUtf8)
        return;
    bool eightBit = false;
    for (int i = 0; i < lines.Count() && !eightBit; ++i)
        for (char c : lines[i])
            eightBit = eightBit || (static_cast<unsigned char>(c) & 0x80) != 0;
    // ASCII is the same in both.
    if (!eightBit)
        return;
    TStrings converted;
    for (int i = 0; i < lines.Count(); ++i)
        converted.Add(InCharset(lines[i], charset));
    lines = std::move(converted);
}
