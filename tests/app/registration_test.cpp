/*
 * Checks how a program path becomes the Exec line of a D-Bus service file, which folder that file
 * belongs in, and how registering writes, replaces and removes it. The write test compares the
 * file with ServiceFileText, whose own content is checked separately. Tests that touch files work
 * in temporary folders, while the folder test changes the process environment and puts it back.
 */
#include "app/registration.h"

#include "child_process.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace fs = std::filesystem;

namespace {

TEST(RegistrationTest, ExecLineQuotesWhatTheBusWouldSplit)
{
    EXPECT_EQ(ExecLine("/usr/bin/skrivo"), "/usr/bin/skrivo -Embedding");
    EXPECT_EQ(ExecLine("/opt/my apps/skrivo"), "'/opt/my apps/skrivo' -Embedding");
    EXPECT_EQ(ExecLine("/opt/a\"b$c/skrivo"), "'/opt/a\"b$c/skrivo' -Embedding");
    // A quote closes, is escaped and reopens; the file's own escapes come on top.
    EXPECT_EQ(ExecLine("/opt/it's/skrivo"), "'/opt/it'\\\\''s/skrivo' -Embedding");
    // A single backslash needs no escape inside single quotes, but the file's own escaping still
    // doubles it. In the same way the tab below becomes a backslash and a t.
    EXPECT_EQ(ExecLine("/opt/a\\b/skrivo"), "'/opt/a\\\\b/skrivo' -Embedding");
    EXPECT_EQ(ExecLine("/opt/a\tb%c/skrivo"), "'/opt/a\\tb%c/skrivo' -Embedding");
    // A line break cannot start a line of its own.
    EXPECT_EQ(ExecLine("/opt/a\nExec=/bin/sh/skrivo"), "'/opt/a\\nExec=/bin/sh/skrivo' -Embedding");
    // Letters beyond ASCII bring no quotes. The literal is split before the e because the hex
    // escape would otherwise take that letter as another digit.
    EXPECT_EQ(ExecLine("/opt/Gr\xC3\xBC\xC3\x9F" "e/skrivo"), "/opt/Gr\xC3\xBC\xC3\x9F" "e/skrivo -Embedding");
    // The bus ignores a file that is not valid UTF-8.
    for (const char* bad : {"", "/opt/\xFF/skrivo", "/opt/\xC3/skrivo", "/opt/\xC0\xAF/skrivo",
                            "/opt/\xED\xA0\x80/skrivo", "/opt/\xEF\xBF\xBF/skrivo"})
        EXPECT_EQ(ExecLine(bad), std::nullopt) << PrintablePath(bad);
}

TEST(RegistrationTest, FileNamesTheServiceAndTheProgram)
{
    std::optional<std::string> text = ServiceFileText("/usr/bin/skrivo");
    // Stops the test here if there is no text, since the lines below dereference the optional.
    ASSERT_TRUE(text);
    EXPECT_NE(text->find("\n[D-BUS Service]\nName=SkrivOLE.SendMsg\nExec=/usr/bin/skrivo -Embedding\n"),
              std::string::npos)
        << *text;
    EXPECT_NE(text->find("# Send an e-mail message\n"), std::string::npos);
    EXPECT_NE(text->find("{6B3E9C1A-4F27-4D8B-9E05-2C71A8D4B3F6}"), std::string::npos);
}

TEST(RegistrationTest, FolderFollowsXdgDataHome)
{
    // Copied into strings because a later setenv may invalidate the pointer that getenv returned.
    std::string savedData = std::getenv("XDG_DATA_HOME") ? std::getenv("XDG_DATA_HOME") : "";
    std::string savedHome = std::getenv("HOME") ? std::getenv("HOME") : "";
    setenv("HOME", "/home/ann", 1);
    setenv("XDG_DATA_HOME", "/data/ann", 1);
    EXPECT_EQ(ServiceFolder(), "/data/ann/dbus-1/services");
    setenv("XDG_DATA_HOME", "relative/path", 1);  // not absolute: ignored
    EXPECT_EQ(ServiceFolder(), "/home/ann/.local/share/dbus-1/services");
    unsetenv("XDG_DATA_HOME");
    EXPECT_EQ(ServiceFolder(), "/home/ann/.local/share/dbus-1/services");
    setenv("HOME", savedHome.c_str(), 1);
    // The variable was unset above, so one that was missing at the start stays missing.
    if (!savedData.empty())
        setenv("XDG_DATA_HOME", savedData.c_str(), 1);
}

TEST(RegistrationTest, WritesReplacesAndRemoves)
{
    TempDir dir;
    const std::string folder = dir.File("share/dbus-1/services");  // created on the way
    const std::string file = folder + "/SkrivOLE.SendMsg.service";

    ASSERT_TRUE(RegisterServer(folder, "/old/skrivo"));
    EXPECT_EQ(ReadWholeFile(file), *ServiceFileText("/old/skrivo"));
    // The second path differs and needs quotes, so anything left of the first file would show in
    // the comparison.
    ASSERT_TRUE(RegisterServer(folder, "/new place/skrivo"));
    EXPECT_EQ(ReadWholeFile(file), *ServiceFileText("/new place/skrivo"));
    // Nothing but the file is left in the folder.
    int entries = 0;
    for (const auto& e : fs::directory_iterator(folder)) {
        ++entries;
        EXPECT_EQ(e.path().filename(), "SkrivOLE.SendMsg.service");
    }
    EXPECT_EQ(entries, 1);

    EXPECT_TRUE(UnregisterServer(folder));
    EXPECT_FALSE(fs::exists(file));
    EXPECT_TRUE(UnregisterServer(folder));  // already gone: no failure
}

TEST(RegistrationTest, AFolderThatCannotBeMadeFails)
{
    TempDir dir;
    WriteWholeFile(dir.File("plain"), "a file where a folder should be");
    // "plain" is a regular file, so no folder can be made below it.
    EXPECT_FALSE(RegisterServer(dir.File("plain/dbus-1/services"), "/usr/bin/skrivo"));
    // This folder could be made, but the program path is not valid UTF-8 and so has no Exec line;
    // no service file may appear.
    EXPECT_FALSE(RegisterServer(dir.File("x"), "/opt/\xFF/skrivo"));
    EXPECT_FALSE(fs::exists(dir.File("x/SkrivOLE.SendMsg.service")));
}

} // namespace
