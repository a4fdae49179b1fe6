// The attachment writers' file reader: what it reads and what it tells of
// files it cannot read, seek or open.
#include "mail/file_reader.h"

#include "child_process.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

namespace {

TEST(FileReader, ReadsInPiecesAndTellsTheSize)
{
    TempDir dir;
    std::string data(100000, '\0');
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>(i * 7);
    WriteWholeFile(dir.File("data.bin"), data);

    TFileReader file(dir.File("data.bin"));
    ASSERT_TRUE(file.IsOpen());
    EXPECT_EQ(file.Size(), 100000);
    std::string back;
    char block[65536];
    for (std::size_t n; (n = file.Read(block, sizeof block)) > 0;)
        back.append(block, n);
    EXPECT_EQ(back, data);
    EXPECT_FALSE(file.Bad());
    EXPECT_EQ(file.Size(), 0); // from where it stands
    EXPECT_EQ(RegularFileSize(dir.File("data.bin")), 100000u);
    EXPECT_FALSE(IsDirectory(dir.File("data.bin")));
}

TEST(FileReader, HandsOverEveryBlockUntilTheVisitorStops)
{
    TempDir dir;
    char block[4];
    // Sizes: shorter than a block, an exact multiple (an empty last piece),
    // and a rest; the pieces together are the file.
    for (const std::string data : {"ab", "abcdefgh", "abcdefghij"}) {
        WriteWholeFile(dir.File("f"), data);
        TFileReader file(dir.File("f"));
        std::string back;
        std::size_t pieces = 0;
        EXPECT_TRUE(file.ForEachBlock(block, sizeof block, [&](const char* bytes, std::size_t n) {
            back.append(bytes, n);
            ++pieces;
            return true;
        }));
        EXPECT_EQ(back, data);
        EXPECT_EQ(pieces, data.size() / sizeof block + 1) << data;
    }
    // A visitor that says stop gets nothing more.
    TFileReader file(dir.File("f"));
    std::size_t pieces = 0;
    file.ForEachBlock(block, sizeof block, [&](const char*, std::size_t) { return ++pieces < 2; });
    EXPECT_EQ(pieces, 2u);
    TFileReader missing(dir.File("none"));
    EXPECT_FALSE(missing.ForEachBlock(block, sizeof block, [](const char*, std::size_t) { return true; }));
}

TEST(FileReader, WhatCannotBeReadSeekedOrOpened)
{
    TempDir dir;
    char block[16];

    // A folder opens but cannot be read.
    TFileReader folder(dir.path());
    EXPECT_TRUE(folder.IsOpen());
    EXPECT_EQ(folder.Read(block, sizeof block), 0u);
    EXPECT_TRUE(folder.Bad());
    EXPECT_TRUE(IsDirectory(dir.path()));
    EXPECT_EQ(RegularFileSize(dir.path()), 0u);

    TFileReader missing(dir.File("none"));
    EXPECT_FALSE(missing.IsOpen());
    EXPECT_EQ(missing.Read(block, sizeof block), 0u);
    EXPECT_EQ(missing.Size(), -1);
    EXPECT_FALSE(IsDirectory(dir.File("none")));
    EXPECT_EQ(RegularFileSize(dir.File("none")), 0u);

    // A pipe reads but tells no size.
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    ASSERT_EQ(write(fds[1], "piped", 5), 5);
    close(fds[1]);
    TFileReader piped("/proc/self/fd/" + std::to_string(fds[0]));
    close(fds[0]);
    ASSERT_TRUE(piped.IsOpen());
    EXPECT_EQ(piped.Size(), -1);
    EXPECT_EQ(piped.Read(block, sizeof block), 5u);
    EXPECT_EQ(std::string(block, 5), "piped");
    EXPECT_FALSE(piped.Bad());
}

} // namespace
