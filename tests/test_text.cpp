// Text helpers: formatting, code pages, dates, line splitting, atomic writes.
#include "TestUtil.h"
#include "core/FileWriter.h"
#include "core/Text.h"

#include <gtest/gtest.h>

#include <clocale>
#include <filesystem>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace modulart;

TEST(Text, NumberPatterns)
{
    EXPECT_EQ(Format("0x%4.4X", 23117u), "0x5A4D");
    EXPECT_EQ(Format("0x%8.8X", 0x4550u), "0x00004550");
    EXPECT_EQ(Format("%d", static_cast<int32_t>(0x80000000u)), "-2147483648");
    EXPECT_EQ(Format("%s", std::string(600, 'a').c_str()).size(), 600u); // longer than the stack buffer
}

TEST(Text, AnsiAndUtf16ToUtf8)
{
    EXPECT_EQ(AnsiToUtf8("abc"), "abc");
    EXPECT_EQ(AnsiToUtf8("\x80\x9F\xA0\xFF"), "\xE2\x82\xAC\xC5\xB8\xC2\xA0\xC3\xBF");
    EXPECT_EQ(AnsiToUtf8("\x81"), "\xC2\x81");
    EXPECT_EQ(Utf16ToUtf8(u"\u00E9\u4E2D"), "\xC3\xA9\xE4\xB8\xAD");
    EXPECT_EQ(Utf16ToUtf8(std::u16string{0xD83D, 0xDE00}), "\xF0\x9F\x98\x80");
    EXPECT_EQ(Utf16ToUtf8(std::u16string{0xD83D, 'a'}), "\xEF\xBF\xBD" "a");
}

TEST(Text, SameTextIgnoresAsciiCaseOnly)
{
    EXPECT_TRUE(SameText("PACKAGEINFO", "PackageInfo"));
    EXPECT_FALSE(SameText("abc", "abcd"));
    EXPECT_FALSE(SameText("\xC3\xA9", "\xC3\x89"));
}

TEST(Text, DateTimeInThePlainLocale)
{
    std::setlocale(LC_ALL, "C");
    EXPECT_EQ(DateTimeText(0), "1970-01-01");
    EXPECT_EQ(DateTimeText(1), "1970-01-01 00:00:01");
    EXPECT_EQ(DateTimeText(0xFFFFFFFFll), "2106-02-07 06:28:15");
    EXPECT_EQ(DateText(1676758571), "2023-02-18");
    if (std::setlocale(LC_TIME, "C.UTF-8")) {
        EXPECT_EQ(DateTimeText(1676758571), "2023-02-18 22:16:11");
        std::setlocale(LC_ALL, "C");
    }
}

TEST(Text, SplitLines)
{
    using V = std::vector<std::string>;
    EXPECT_EQ(SplitLines(""), V{});
    EXPECT_EQ(SplitLines("a\r\n"), V{"a"});
    EXPECT_EQ(SplitLines("a\r\nb\nc\rd"), (V{"a", "b", "c", "d"}));
    EXPECT_EQ(SplitLines("a\n\nb"), (V{"a", "", "b"}));
}

TEST(FileWriter, ReplacesWholeFileOrLeavesTheOldOne)
{
    namespace fs = std::filesystem;
    testutil::TempDir dir;
    const std::string target = dir.Path + "/out.txt";
    WriteFileAtomic(target, std::string_view("first"));
    WriteFileAtomic(target, std::string_view("second"));
    EXPECT_EQ(testutil::ReadFile(target), "second");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.Path), fs::directory_iterator()), 1);

    EXPECT_THROW(WriteFileAtomic(dir.Path + "/missing/out.txt", std::string_view("x")), std::runtime_error);
    // A target that cannot be replaced (a folder) keeps its content and leaves no temporary file.
    fs::create_directory(dir.Path + "/folder");
    EXPECT_THROW(WriteFileAtomic(dir.Path + "/folder", std::string_view("x")), std::runtime_error);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.Path), fs::directory_iterator()), 2);
}

// A device or a pipe named as the target is written to, not replaced by a
// plain file (`modulart report FILE -o /dev/null` once turned /dev/null into
// an empty regular file). Shown on a FIFO with a reader waiting.
TEST(FileWriter, WritesThroughDevicesAndPipes)
{
    testutil::TempDir dir;
    const std::string fifo = dir.Path + "/pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    WriteFileAtomic(fifo, std::string_view("through the pipe"));
    char buf[64] = {};
    const ssize_t n = ::read(reader, buf, sizeof buf);
    ::close(reader);
    EXPECT_EQ(std::string(buf, n > 0 ? static_cast<size_t>(n) : 0), "through the pipe");
    struct stat st {};
    ASSERT_EQ(::stat(fifo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
}
