/*
 * Runs tables of D-Bus values through the conversions that a call's arguments pass on their way to
 * a method: to text, to a 32-bit integer, and from an array to a list of lines. An expected value
 * of nullopt means that the conversion is refused, or, for lines, that no error is expected. The
 * argument test works on one list and changes single elements between calls, so its steps depend
 * on their order. The last test looks methods up by name and compares their signatures.
 */
#include "app/conversions.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using V = DBusValue;

TEST(ConversionsTest, BasicValuesAsText)
{
    // One row: the value as it came from the bus and the text it must give, or nullopt when it has
    // none.
    struct Case {
        DBusValue value;
        std::optional<std::string> text;
    };
    const Case cases[] = {
        {V::Integer('y', 255), "255"},
        {V::Boolean(true), "True"},
        {V::Boolean(false), "False"},
        {V::Integer('n', -32768), "-32768"},
        {V::Integer('q', 65535), "65535"},
        {V::Integer('i', -7), "-7"},
        {V::Integer('u', 4294967295), "4294967295"},
        {V::Integer('x', std::numeric_limits<std::int64_t>::min()), "-9223372036854775808"},
        {V::Unsigned64(18446744073709551615u), "18446744073709551615"},
        {V::Real(2.5), "2.5"},
        {V::Real(0.1), "0.1"},
        {V::Real(1e20), "1E20"},
        {V::Real(-1.5e-7), "-1.5E-7"},
        {V::Text("mail.example.org"), "mail.example.org"},
        // UTF-8 stays UTF-8: the message decides its charset from all its texts.
        {V::Text("Gr\xC3\xBC\xC3\x9F" "e"), "Gr\xC3\xBC\xC3\x9F" "e"},
        {V::Text("5 \xE2\x82\xAC"), "5 \xE2\x82\xAC"},
        {V::Text("/a/path", 'o'), "/a/path"},
        {V::Text("as", 'g'), "as"},
        {V::Variant(V::Integer('i', 25)), "25"},
        {V::Variant(V::Variant(V::Text("deep"))), "deep"},
        // No text: a descriptor, containers.
        {V::Integer('h', 3), std::nullopt},
        {V::Struct({V::Text("a"), V::Integer('i', 1)}), std::nullopt},
        {V::Array("s", {V::Text("a")}), std::nullopt},
        {V::Variant(V::Array("s", {})), std::nullopt},
    };
    // All rows share this one assertion, so the signature and the expected text are printed to
    // tell which row failed.
    for (const Case& c : cases)
        EXPECT_EQ(ToText(c.value), c.text) << SignatureOf(c.value) << " " << c.text.value_or("(none)");
}

TEST(ConversionsTest, IntegersWithin32BitsAndDecimalTexts)
{
    struct Case {
        DBusValue value;
        std::optional<std::int32_t> integer;
    };
    // Rows stand on both sides of each limit. As type u, 2147483647 is the largest that converts
    // and 2147483648 is refused. Doubles are rounded before the range is checked: 2147483647.5
    // becomes the even 2147483648 and is refused, while -2147483648.5 becomes -2147483648 and
    // still fits.
    const Case cases[] = {
        {V::Integer('y', 2), 2},
        {V::Integer('n', -1), -1},
        {V::Integer('q', 65535), 65535},
        {V::Integer('i', std::numeric_limits<std::int32_t>::min()), std::numeric_limits<std::int32_t>::min()},
        {V::Integer('u', 2147483647), 2147483647},
        {V::Integer('u', 2147483648), std::nullopt},
        {V::Integer('x', -2147483648LL), -2147483648},
        {V::Integer('x', 2147483648LL), std::nullopt},
        {V::Unsigned64(3), 3},
        {V::Unsigned64(1ull << 40), std::nullopt},
        {V::Text("2"), 2},
        {V::Text("-1"), -1},
        {V::Text("+12"), 12},
        {V::Text("2147483648"), std::nullopt},
        // Blanks around a number, as the platform's coercion allows.
        {V::Text(" 2"), 2},
        {V::Text(" 26210 "), 26210},
        {V::Text("\t-7\t"), -7},
        {V::Text("2 3"), std::nullopt},
        {V::Text("   "), std::nullopt},
        {V::Text("2.0"), std::nullopt},
        {V::Text("0x10"), std::nullopt},
        {V::Text(""), std::nullopt},
        {V::Text("-"), std::nullopt},
        {V::Variant(V::Text("7")), 7},
        // A boolean is -1 or 0; a double is rounded half to even.
        {V::Boolean(true), -1},
        {V::Boolean(false), 0},
        {V::Real(2.0), 2},
        {V::Real(2.5), 2},
        {V::Real(3.5), 4},
        {V::Real(-2.5), -2},
        {V::Real(-0.4), 0},
        {V::Real(2147483647.4), 2147483647},
        {V::Real(2147483647.5), std::nullopt},
        {V::Real(-2147483648.5), -2147483648},
        {V::Real(std::nan("")), std::nullopt},
        {V::Real(1e300), std::nullopt},
        {V::Variant(V::Real(6.5)), 6},
        {V::Text("/2", 'o'), std::nullopt},
    };
    // Many rows are plain texts with the signature s, so the text itself is printed too.
    for (const Case& c : cases)
        EXPECT_EQ(ToInteger(c.value), c.integer) << SignatureOf(c.value) << " '" << c.value.text << "'";
}

TEST(ConversionsTest, CallsConvertEachArgumentOrFailWithItsName)
{
    // The nine arguments below must follow the order of this entry, because conversion goes by
    // position. The entry is dereferenced at once, so the name has to exist.
    const MethodEntry& send = *FindMethod("sendamsg");
    std::vector<DBusValue> args = {V::Text("a@x"), V::Text("A"), V::Text("B"), V::Text("b@x"), V::Text("Hi"),
                                   V::Array("s", {V::Text("l")}), V::Text("0"), V::Integer('i', 2525),
                                   V::Text("127.0.0.1")};
    // The types differ from the method's on purpose: LastLine comes as the text "0" and must
    // become the integer 0, and the port comes as the integer 2525 and must become the text
    // "2525".
    ConvertedCall ok = ConvertArguments(send, args);
    ASSERT_TRUE(ok.ok) << ok.message;
    EXPECT_EQ(ok.args[6].integer, 0);
    EXPECT_EQ(ok.args[7].text, "2525");
    // The next check goes through this pointer, so a null one has to end the test here.
    ASSERT_NE(ok.args[5].variant, nullptr);
    EXPECT_EQ(ok.args[5].variant->Kind(), LinesReader::Shape::OneDimension);

    // Leaves out the last argument: eight values against the nine that the method takes. The
    // message gives both counts and spells the method as its entry does, not as it was looked up.
    std::vector<DBusValue> shortCall(args.begin(), args.end() - 1);
    ConvertedCall bad = ConvertArguments(send, shortCall);
    EXPECT_EQ(bad.errorName, error_name::kBadParamCount);
    EXPECT_EQ(bad.message, "Invalid number of parameters: SendAMsg takes 9, the call has 8");

    // A struct has no text form. Index 4 is reported as parameter 5, since messages count from 1.
    args[4] = V::Struct({V::Text("x"), V::Integer('i', 1)});
    bad = ConvertArguments(send, args);
    EXPECT_EQ(bad.errorName, error_name::kTypeMismatch);
    EXPECT_EQ(bad.message, "Type mismatch in parameter 5 (Subject): a value of type (si) cannot become text");
    // A text beyond ISO-8859-1 is a text like any other.
    args[4] = V::Text("Price in \xE2\x82\xAC");
    ConvertedCall euro = ConvertArguments(send, args);
    ASSERT_TRUE(euro.ok) << euro.message;
    EXPECT_EQ(euro.args[4].text, "Price in \xE2\x82\xAC");
    args[4] = V::Text("Hi");
    // Index 6 is LastLine. The text "two" is no decimal number, so the refusal names parameter 7
    // and the type s.
    args[6] = V::Text("two");
    bad = ConvertArguments(send, args);
    EXPECT_EQ(bad.message,
              "Type mismatch in parameter 7 (LastLine): a value of type s cannot become a 32-bit integer");
}

TEST(ConversionsTest, LinesReadOneDimensionWithinBounds)
{
    // Elements of different types in one array. Each is turned to text by itself: "one", "2" and
    // "True".
    const DBusValue three = V::Array("v", {V::Variant(V::Text("one")), V::Variant(V::Integer('i', 2)),
                                           V::Variant(V::Boolean(true))});
    struct Case {
        DBusValue lines;
        // The index of the last line to read, counted from 0 and included: 2 reads three lines,
        // and 3 is out of bounds for an array of three. With -1 nothing is read, so even a value
        // that is not an array passes.
        std::int32_t lastLine;
        std::optional<std::string> error;
        // Compared only when the row expects no error and lastLine is 0 or more.
        std::vector<std::string> read;
    };
    const Case cases[] = {
        {three, 2, std::nullopt, {"one", "2", "True"}},
        {three, 0, std::nullopt, {"one"}},
        {V::Variant(three), 1, std::nullopt, {"one", "2"}},
        {three, 3, error_text::kOutOfBounds, {}},
        {V::Text("not lines"), -1, std::nullopt, {}},  // nothing is read
        {V::Text("not lines"), 0, error_text::kNotAnArray, {}},
        {V::Dict({}), 0, error_text::kNotAnArray, {}},
        {V::Array("as", {V::Array("s", {V::Text("a")})}), 0, error_text::kOutOfBounds, {}},
        {V::Array("v", {V::Variant(V::Array("s", {}))}), 0, error_text::kInvalidConversion, {}},
        {V::Array("(si)", {V::Struct({V::Text("a"), V::Integer('i', 1)})}), 0, error_text::kInvalidConversion, {}},
        {V::Array("y", {V::Integer('y', 65)}), 0, std::nullopt, {"65"}},
        {V::Array("s", {}), 0, error_text::kOutOfBounds, {}},
        // A short array is out of bounds even past an element that would not convert.
        {V::Array("v", {V::Variant(V::Array("s", {}))}), 1, error_text::kOutOfBounds, {}},
        {V::Array("s", {V::Text("a"), V::Text("\xE2\x82\xAC")}), 1, std::nullopt, {"a", "\xE2\x82\xAC"}},
    };
    for (const Case& c : cases) {
        TStrings out;
        // This entry shows whether ReadLines touched the list: a successful read replaces it,
        // while an error or a negative lastLine must leave it in place.
        out.Add("untouched");
        ValueLinesReader reader(c.lines);
        std::optional<std::string> error = ReadLines(reader, c.lastLine, out);
        EXPECT_EQ(error, c.error) << SignatureOf(c.lines) << " last " << c.lastLine;
        std::vector<std::string> got;
        for (int i = 0; i < out.Count(); ++i)
            got.push_back(out[i]);
        // A failed read must not hand over part of the lines. An array whose second element cannot
        // be converted may not leave the first one in the list.
        if (!c.error && c.lastLine >= 0)
            EXPECT_EQ(got, c.read) << SignatureOf(c.lines);
        else
            EXPECT_EQ(got, std::vector<std::string>{"untouched"});
    }
}

TEST(ConversionsTest, MethodsAreFoundInAnyCase)
{
    // The checks below dereference what FindMethod returns, so the lookup itself is tried first.
    ASSERT_NE(FindMethod("newmsg"), nullptr);
    EXPECT_EQ(FindMethod("NEWMSGCHNGCAPTION")->dispId, DispId::NewMsgChngCaption);
    EXPECT_EQ(FindMethod("NewMsgX"), nullptr);
    // One letter for each parameter in order: six texts here, a seventh for the caption, and for
    // SendAMsg five texts, a variant, an integer and two more texts.
    EXPECT_EQ(Signature(*FindMethod("NewMsg")), "ssssss");
    EXPECT_EQ(Signature(*FindMethod("NewMsgChngCaption")), "sssssss");
    EXPECT_EQ(Signature(*FindMethod("SendAMsg")), "sssssviss");
}

} // namespace
