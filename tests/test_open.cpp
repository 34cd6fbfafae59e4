// The one open routine: what it says for each way a file can fail to open.
#include "PEBuilder.h"
#include "TestUtil.h"
#include "core/FileWriter.h"
#include "reader/Open.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using modulart::OpenExecutable;
using modulart::TPEReader;

TEST(Open, SaysWhatFailed)
{
    testutil::TempDir dir;
    const std::string text = dir.Path + "/text.txt", empty = dir.Path + "/empty.exe", shortMZ = dir.Path + "/short.exe",
                      good = dir.Path + "/good.exe";
    modulart::WriteFileAtomic(text, std::string_view("just some text"));
    modulart::WriteFileAtomic(empty, std::string_view());
    modulart::WriteFileAtomic(shortMZ, std::string_view("MZ\x90\0", 4));
    const auto image = testpe::PEBuilder().Build();
    modulart::WriteFileAtomic(good, std::span<const uint8_t>(image.data(), image.size()));
    const std::string pipe = dir.Path + "/pipe";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);

    const std::vector<std::pair<std::string, std::string>> cases = {
        {dir.Path + "/missing.exe", "Cannot open \"" + dir.Path + "/missing.exe\": No such file or directory"},
        {dir.Path, "Cannot open \"" + dir.Path + "\": Is a directory"},
        {pipe, "Cannot open \"" + pipe + "\": not a regular file"}, // refused at once, not waited on
        {text, "File is not valid Portable Executable"},
        {empty, "File is not valid Portable Executable"},
        {shortMZ, "Read of 4 bytes at offset 0x3C lies outside the image of 4 bytes"},
    };
    TPEReader reader;
    for (const auto& [path, message] : cases) {
        SCOPED_TRACE(path);
        const auto opened = OpenExecutable(reader, path);
        EXPECT_FALSE(opened.Ok());
        EXPECT_EQ(opened.Error, message);
        EXPECT_FALSE(reader.Valid());
        // A good file afterwards opens cleanly: no failure of the last one stays behind.
        const auto again = OpenExecutable(reader, good);
        EXPECT_TRUE(again.Ok()) << again.Error;
        EXPECT_TRUE(reader.Valid());
        EXPECT_TRUE(reader.OpenError().empty());
    }
}

TEST(Open, UnreadableFileSaysPermissionDenied)
{
    testutil::TempDir dir;
    const std::string locked = dir.Path + "/locked.exe";
    const auto image = testpe::PEBuilder().Build();
    modulart::WriteFileAtomic(locked, std::span<const uint8_t>(image.data(), image.size()));
    ASSERT_EQ(::chmod(locked.c_str(), 0), 0);
    const std::string expected = "Cannot open \"" + locked + "\": Permission denied";
    if (::geteuid() != 0) {
        TPEReader reader;
        EXPECT_EQ(OpenExecutable(reader, locked).Error, expected);
        return;
    }
    // The superuser reads every file: the check runs in a child that gives up
    // its rights first.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
        TPEReader reader;
        ::_exit(OpenExecutable(reader, locked).Error == expected ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_NE(WEXITSTATUS(status), 2) << "could not drop the superuser's rights";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "expected: " << expected;
}

// The image handle keeps the mapping alive for whoever holds it: views into
// the bytes stay valid after the reader has let go of the file, and the
// reader opened over a handle reads the same file.
TEST(Open, TheImageHandleOutlivesTheReader)
{
    testutil::TempDir dir;
    const std::string path = dir.Path + "/good.exe";
    const auto bytes = testpe::PEBuilder().Build();
    modulart::WriteFileAtomic(path, std::span<const uint8_t>(bytes.data(), bytes.size()));

    modulart::TImageHandle handle;
    {
        TPEReader reader;
        ASSERT_TRUE(OpenExecutable(reader, path).Ok());
        handle = reader.Handle();
        reader.Close();
        EXPECT_FALSE(reader.Handle());
    }
    ASSERT_TRUE(handle);
    ASSERT_EQ(handle->Bytes().Size(), bytes.size());
    EXPECT_EQ(handle->Bytes().U16(0), 0x5A4D);
    EXPECT_TRUE(handle->Image().HasPEHeaders());
    EXPECT_EQ(handle->File().Size(), bytes.size());

    TPEReader again;
    again.Load(handle, "again.exe");
    ASSERT_TRUE(again.Valid());
    EXPECT_EQ(again.SectionCount(), handle->Image().Sections().size());
    EXPECT_EQ(again.Handle(), handle);

    // A copy the handle owns, for a caller whose buffer goes away.
    std::vector<uint8_t> buffer(bytes.begin(), bytes.end());
    const auto owned = modulart::TImageData::FromCopy(std::move(buffer));
    buffer.assign(buffer.size(), 0);
    EXPECT_EQ(owned->Bytes().U16(0), 0x5A4D);
    std::string error;
    EXPECT_FALSE(modulart::TImageData::Map(dir.Path + "/missing.exe", error));
    EXPECT_NE(error.find("No such file or directory"), std::string::npos);
}
