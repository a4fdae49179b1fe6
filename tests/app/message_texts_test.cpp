// A message's charset from every one of its texts, and its lines in it.
#include "app/message_texts.h"

#include "string_list.h"

#include <gtest/gtest.h>

namespace {

TEST(MessageTextsTest, OneCharacterBeyondLatin1AnywhereMakesTheMessageUtf8)
{
    struct Case {
        const char* name;
        const char* subject;
        TStrings lines;
        const char* charset;
        std::vector<std::string> sent; // the lines as handed to the component
    };
    const Case cases[] = {
        {"Ann", "Hi", StringList({"plain", "text"}), "ISO-8859-1", {"plain", "text"}},
        {"J\xC3\xB6rg", "Gr\xC3\xBC\xC3\x9F" "e", StringList({"Sch\xC3\xB6n"}), "ISO-8859-1", {"Sch\xF6n"}},
        // Only the last line is beyond ISO-8859-1: every line stays UTF-8.
        {"J\xC3\xB6rg", "Hi", StringList({"Sch\xC3\xB6n", "5 \xE2\x82\xAC"}), "UTF-8", {"Sch\xC3\xB6n", "5 \xE2\x82\xAC"}},
        {"\xCE\xA3\xCF\x89", "Hi", StringList({"Sch\xC3\xB6n"}), "UTF-8", {"Sch\xC3\xB6n"}},
        {"Ann", "", StringList({}), "ISO-8859-1", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TStrings lines = c.lines;
        const char* charset = CharsetOf({c.name, c.subject}, lines);
        EXPECT_STREQ(charset, c.charset);
        PutLinesInCharset(lines, charset);
        std::vector<std::string> got;
        for (int i = 0; i < lines.Count(); ++i)
            got.push_back(lines[i]);
        EXPECT_EQ(got, c.sent);
    }
}

} // namespace
