// The layout storage on its own: the INI format, the value encodings, reads
// that create nothing, writes that create the folder and replace the file,
// files that cannot be read or written, and the place of the file.
#include "layout/IniDocument.h"
#include "layout/LayoutPlace.h"
#include "layout/LayoutStorage.h"
#include "TestUtil.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

using modulart::TLayoutDateTime;
using modulart::TLayoutManagerINIStorage;
namespace fs = std::filesystem;
using namespace std::string_literals;

namespace {

void WriteText(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary);
    out << text;
}

std::vector<std::string> FolderEntries(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace

// The storage lives in its own block so it is gone before the file is read back; writes made
// outside an Open/Close bracket reach the disk at once, and the later reads come from a fresh
// storage.
TEST(LayoutStorage, EveryEncodingWrittenAndReadBack)
{
    testutil::TempDir dir;
    // Neither "a" nor "b" exists yet, so the first write has to create both folders before it can
    // write the file.
    const std::string file = dir.Path + "/a/b/layout.ini";
    const TLayoutDateTime when{2026, 12, 13, 23, 5, 9};
    {
        TLayoutManagerINIStorage s(file);
        ASSERT_TRUE(s.WriteInteger("S", "Int", -5));
        ASSERT_TRUE(s.WriteInteger("S", "Max", INT32_MAX));
        ASSERT_TRUE(s.WriteInteger("S", "Min", INT32_MIN));
        ASSERT_TRUE(s.WriteBoolean("S", "Yes", true));
        ASSERT_TRUE(s.WriteBoolean("S", "No", false));
        ASSERT_TRUE(s.WriteFloat("S", "Float", 1.5));
        // A value near the bottom of the double range checks that the writer keeps enough digits
        // for an exact round trip, since the read-back is compared with EXPECT_EQ.
        ASSERT_TRUE(s.WriteFloat("S", "Tiny", -2.5e-300));
        ASSERT_TRUE(s.WriteDatetime("S", "When", when));
        // Leading and trailing blanks make the writer wrap the value in quotes, as the expected
        // text shows; reading strips that outer pair and keeps the blanks.
        ASSERT_TRUE(s.WriteString("S", "Text", "  blanks kept  "));
        // A value that already has quotes gets one more pair when written, and reading removes
        // only the outer pair.
        ASSERT_TRUE(s.WriteString("S", "Quoted", "\"as is\""));
    }
    // The folder and its parents were made; the text is the usual INI form.
    EXPECT_EQ(testutil::ReadFile(file), "[S]\nInt=-5\nMax=2147483647\nMin=-2147483648\nYes=1\nNo=0\nFloat=1.5\n"
                                        "Tiny=-2.5e-300\nWhen=2026-12-13 23:05:09\nText=\"  blanks kept  \"\n"
                                        "Quoted=\"\"as is\"\"\n");
    TLayoutManagerINIStorage s(file);
    EXPECT_EQ(s.ReadInteger("S", "Int", 0), -5);
    EXPECT_EQ(s.ReadInteger("S", "Max", 0), INT32_MAX);
    EXPECT_EQ(s.ReadInteger("S", "Min", 0), INT32_MIN);
    EXPECT_TRUE(s.ReadBoolean("S", "Yes", false));
    EXPECT_FALSE(s.ReadBoolean("S", "No", true));
    EXPECT_EQ(s.ReadFloat("S", "Float", 0), 1.5);
    EXPECT_EQ(s.ReadFloat("S", "Tiny", 0), -2.5e-300);
    EXPECT_EQ(s.ReadDatetime("S", "When", {}), when);
    EXPECT_EQ(s.ReadString("S", "Text", ""), "  blanks kept  ");
    EXPECT_EQ(s.ReadString("S", "Quoted", ""), "\"as is\"");
    // Read encodings beyond what is written: hexadecimal, any non-zero Boolean, a date alone.
    WriteText(file, "[S]\nHex=0x1F\nHEX=0XFFFFFFFF\nTrue=7\nDate=2024-02-29\nPlus=+12\n");
    TLayoutManagerINIStorage r(file);
    EXPECT_EQ(r.ReadInteger("S", "Hex", 0), 31);
    // "HEX" matches both keys when case is ignored; the earlier Hex=0x1F wins, giving 31 rather
    // than the value of 0XFFFFFFFF.
    EXPECT_EQ(r.ReadInteger("S", "HEX", 0), 31) << "keys are found ignoring case; the first one wins";
    // The 32-bit hexadecimal pattern is taken as a signed int, so all ones comes out as -1 instead
    // of being rejected.
    EXPECT_EQ(modulart::LayoutTextToInt("0XFFFFFFFF"), -1);
    EXPECT_TRUE(r.ReadBoolean("S", "True", false));
    // A date with no time part reads as midnight.
    EXPECT_EQ(r.ReadDatetime("S", "Date", {}), (TLayoutDateTime{2024, 2, 29, 0, 0, 0}));
    EXPECT_EQ(r.ReadInteger("S", "Plus", 0), 12);
}

TEST(LayoutStorage, KeysAndSectionsAreKeptVerbatim)
{
    testutil::TempDir dir;
    const std::string file = dir.Path + "/layout.ini";
    TLayoutManagerINIStorage s(file);
    // Parentheses, "x" inside keys and backslashes inside section names are stored as given, with
    // no escaping.
    ASSERT_TRUE(s.WriteString("Twnd_pe_Main", "Pos(1920x1080)", "10,20"));
    ASSERT_TRUE(s.WriteString("Twnd_pe_Main", "Size(1920x1080x144)", "800,600"));
    ASSERT_TRUE(s.WriteString("Twnd_TLBView\\Tree", "Width", "250"));
    ASSERT_TRUE(s.WriteString("Twnd_TLBView\\Tree\\Lines", "a\\b (c)", "x"));
    // Sections appear in the order they were written, a blank line between them and none after the
    // last.
    EXPECT_EQ(testutil::ReadFile(file), "[Twnd_pe_Main]\nPos(1920x1080)=10,20\nSize(1920x1080x144)=800,600\n\n"
                                        "[Twnd_TLBView\\Tree]\nWidth=250\n\n[Twnd_TLBView\\Tree\\Lines]\na\\b (c)=x\n");
    TLayoutManagerINIStorage r(file);
    // Both the section and the key are looked up ignoring case.
    EXPECT_EQ(r.ReadString("twnd_pe_main", "pos(1920X1080)", ""), "10,20");
    EXPECT_EQ(r.ReadInteger("Twnd_TLBView\\Tree", "Width", 0), 250);
    EXPECT_EQ(r.ReadString("Twnd_TLBView\\Tree\\Lines", "a\\b (c)", ""), "x");
    std::vector<std::string> keys;
    // ReadSection fills the list with the section's keys in file order, spelled as stored.
    r.ReadSection("Twnd_pe_Main", keys);
    EXPECT_EQ(keys, (std::vector<std::string>{"Pos(1920x1080)", "Size(1920x1080x144)"}));
    // Keys the format cannot hold are refused, not written broken.
    for (const char* bad : {"a=b", "", " lead", "[x", "two\nlines"})
        EXPECT_FALSE(s.WriteString("S", bad, "v")) << bad;
    // A ']' in a section name would end the header early, so the write is refused.
    EXPECT_FALSE(s.WriteString("S]x", "k", "v"));
    // A value with a line break cannot start a section of its own.
    ASSERT_TRUE(s.WriteString("S", "k", "a\n[Evil]\nx=1"));
    EXPECT_FALSE(TLayoutManagerINIStorage(file).SectionExists("Evil"));
    EXPECT_EQ(TLayoutManagerINIStorage(file).ReadString("S", "k", ""), "a [Evil] x=1");
    // Deleting.
    ASSERT_TRUE(s.DeleteValue("Twnd_pe_Main", "Pos(1920x1080)"));
    // Only the exact section is removed; "Tree\\Lines" has a name of its own and survives.
    ASSERT_TRUE(s.DeleteSection("Twnd_TLBView\\Tree"));
    TLayoutManagerINIStorage d(file);
    EXPECT_FALSE(d.ValueExists("Twnd_pe_Main", "Pos(1920x1080)"));
    EXPECT_TRUE(d.ValueExists("Twnd_pe_Main", "Size(1920x1080x144)"));
    EXPECT_FALSE(d.SectionExists("Twnd_TLBView\\Tree"));
    EXPECT_TRUE(d.SectionExists("Twnd_TLBView\\Tree\\Lines"));
}

TEST(LayoutStorage, MissingFileOrKeyGivesDefaultsAndReadsCreateNothing)
{
    testutil::TempDir dir;
    const std::string file = dir.Path + "/not/there/layout.ini";
    TLayoutManagerINIStorage s(file);
    // Open succeeds with no file present, but Opened stays false because nothing was loaded.
    EXPECT_TRUE(s.Open(true));
    EXPECT_FALSE(s.Opened()) << "no file on disk";
    EXPECT_EQ(s.ReadInteger("S", "Int", 42), 42);
    EXPECT_EQ(s.ReadString("S", "Text", "def"), "def");
    EXPECT_EQ(s.ReadFloat("S", "F", 2.5), 2.5);
    EXPECT_TRUE(s.ReadBoolean("S", "B", true));
    EXPECT_EQ(s.ReadDatetime("S", "D", {2000, 1, 1, 0, 0, 0}), (TLayoutDateTime{2000, 1, 1, 0, 0, 0}));
    EXPECT_FALSE(s.SectionExists("S"));
    // Close with nothing written succeeds, and the missing folders are still not made: reads never
    // create the path.
    EXPECT_TRUE(s.Close());
    EXPECT_FALSE(fs::exists(dir.Path + "/not"));

    WriteText(dir.Path + "/layout.ini", "[S]\nOther=1\n");
    TLayoutManagerINIStorage t(dir.Path + "/layout.ini");
    EXPECT_EQ(t.ReadInteger("S", "Int", 42), 42);
    EXPECT_EQ(t.ReadInteger("T", "Other", 42), 42);
    // Reads alone load an existing file, so Opened reports true without an Open call.
    EXPECT_TRUE(t.Opened());
}

TEST(LayoutStorage, NonNumbersKeepTheDefault)
{
    testutil::TempDir dir;
    const std::string file = dir.Path + "/layout.ini";
    WriteText(file, "[S]\nA=abc\nB=12abc\nC=0x\nD=99999999999\nE=1,5\nF=0x1G\nG=\nH=2026-13-01 00:00:00\n"
                    "I=2026-02-30 10:00:00\nJ=nan\nK=inf\nL=--1\nM=0x100000000\n");
    TLayoutManagerINIStorage s(file);
    // For each of these keys both the integer and the Boolean read keep the default: a trailing
    // suffix, a bare "0x", a value too large for 32 bits (decimal or 0x100000000), a decimal
    // comma, an empty value or a doubled sign.
    for (const char* key : {"A", "B", "C", "D", "E", "F", "G", "L", "M"}) {
        EXPECT_EQ(s.ReadInteger("S", key, 7), 7) << key;
        EXPECT_TRUE(s.ReadBoolean("S", key, true)) << key;
    }
    // Floats refuse a decimal comma, an empty value and the nan and inf spellings.
    for (const char* key : {"A", "E", "G", "J", "K"}) EXPECT_EQ(s.ReadFloat("S", key, 0.5), 0.5) << key;
    // A month of 13 and a day past the end of the month both fall back to the default.
    for (const char* key : {"A", "H", "I"})
        EXPECT_EQ(s.ReadDatetime("S", key, {1999, 1, 1, 0, 0, 0}), (TLayoutDateTime{1999, 1, 1, 0, 0, 0})) << key;
    // An impossible date is refused on writing as well, so it never reaches the file.
    EXPECT_FALSE(s.WriteDatetime("S", "X", {2026, 2, 30, 0, 0, 0}));
}

TEST(LayoutStorage, FilesThatCannotBeWritten)
{
    testutil::TempDir dir;
    // The folder's place is taken by a file; a folder no one may make.
    WriteText(dir.Path + "/blocker", "x");
    // The first path cannot be made because a regular file stands where a folder is needed; the
    // second asks for a new folder under /proc, which cannot be created.
    for (const std::string& file : {dir.Path + "/blocker/sub/layout.ini", std::string("/proc/modulart-test/layout.ini")}) {
        SCOPED_TRACE(file);
        TLayoutManagerINIStorage s(file);
        EXPECT_FALSE(s.WriteInteger("S", "A", 1));
        // A failed write leaves a message in LastError, and reads still give the default.
        EXPECT_FALSE(s.LastError().empty());
        EXPECT_EQ(s.ReadInteger("S", "A", 5), 5);
        EXPECT_TRUE(s.Close());
    }
    // The failed writes left nothing in the temporary folder except the blocker file.
    EXPECT_EQ(FolderEntries(dir.Path), std::vector<std::string>{"blocker"});
}

TEST(LayoutStorage, ReadOnlyFolder)
{
    testutil::TempDir dir;
    const std::string ro = dir.Path + "/readonly";
    fs::create_directory(ro);
    WriteText(ro + "/layout.ini", "[S]\nA=1\n");
    ::chmod(ro.c_str(), 0555);
    // The destructor gives write permission back to the folder; it runs before TempDir's
    // destructor, which is declared earlier, so cleanup can remove the folder even when the test
    // fails or is skipped.
    struct TRestore {
        std::string Path;
        ~TRestore() { ::chmod(Path.c_str(), 0755); }
    } restore{ro};
    // Root ignores folder permissions, so the refused write this test expects cannot happen.
    if (::access(ro.c_str(), W_OK) == 0) GTEST_SKIP() << "running as root: folder permissions do not stop writes";
    TLayoutManagerINIStorage r(ro + "/layout.ini");
    EXPECT_EQ(r.ReadInteger("S", "A", 0), 1);
    // The file's own mode still allows writing, but its folder does not, so replacing the file
    // fails; the error names the file and the old text stays unchanged.
    EXPECT_FALSE(r.WriteInteger("S", "A", 2));
    EXPECT_NE(r.LastError().find("layout.ini"), std::string::npos);
    EXPECT_EQ(testutil::ReadFile(ro + "/layout.ini"), "[S]\nA=1\n");
    EXPECT_EQ(FolderEntries(ro), std::vector<std::string>{"layout.ini"}) << "no temporary file left";
}

TEST(LayoutStorage, CorruptAndUnreadableFilesKeepDefaultsAndAreNotDestroyed)
{
    testutil::TempDir dir;
    // Junk, half lines and binary bytes around usable entries: the entries
    // are read, the rest is written back as it was.
    const std::string file = dir.Path + "/corrupt.ini";
    // The s literal keeps the NUL byte; the junk adds a byte-order mark, a header with no ']',
    // binary bytes, CR LF endings, blanks around '=' and a line with no key.
    const std::string junk = "\xEF\xBB\xBFgarbage line\n[unterminated\nA=5\n\0\x01\xFF=zz\n"s +
                             "; note\n[S]\r\nB = 0x10 \r\n=novalue\n";
    WriteText(file, junk);
    {
        TLayoutManagerINIStorage s(file);
        // An unterminated header still opens a section named after the text behind '['.
        EXPECT_EQ(s.ReadInteger("unterminated", "A", 0), 5);
        // Blanks around the key and value and the trailing CR are dropped, so " 0x10 " reads as
        // 16.
        EXPECT_EQ(s.ReadInteger("S", "B", 0), 16);
        EXPECT_EQ(s.ReadInteger("S", "Missing", 3), 3);
        ASSERT_TRUE(s.WriteInteger("S", "C", 1));
    }
    const std::string after = testutil::ReadFile(file);
    EXPECT_NE(after.find("garbage line\n"), std::string::npos);
    EXPECT_NE(after.find("; note\n"), std::string::npos);
    EXPECT_NE(after.find("=novalue\n"), std::string::npos);
    // The save rewrites the section as "B=0x10" without the blanks or CRs, keeps the unparsed line
    // where it was and adds the new key at the end of its section.
    EXPECT_NE(after.find("[S]\nB=0x10\n=novalue\nC=1\n"), std::string::npos);

    // A file too large to be a layout: not read, not replaced.
    const std::string big = dir.Path + "/big.ini";
    // The 8-byte header and entry plus kMaxFileSize filler bytes put the file over the limit, so
    // it is neither parsed nor saved over.
    WriteText(big, "[S]\nA=1\n" + std::string(TLayoutManagerINIStorage::kMaxFileSize, ';'));
    {
        TLayoutManagerINIStorage s(big);
        EXPECT_EQ(s.ReadInteger("S", "A", 9), 9);
        EXPECT_FALSE(s.WriteInteger("S", "A", 2));
    }
    // The size is still 8 + kMaxFileSize, which proves the file was not replaced.
    EXPECT_EQ(fs::file_size(big), TLayoutManagerINIStorage::kMaxFileSize + 8);

    // A FIFO in the file's place is never opened for a blocking read.
    const std::string fifo = dir.Path + "/fifo.ini";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    TLayoutManagerINIStorage f(fifo);
    // A FIFO with no writer would block a read, so the storage gives the default and refuses to
    // write instead of opening it.
    EXPECT_EQ(f.ReadInteger("S", "A", 4), 4);
    EXPECT_FALSE(f.WriteInteger("S", "A", 2));

    // A file that never becomes readable (a link to itself): Save waits a
    // bounded time, then gives up and leaves it alone.
    const std::string loop = dir.Path + "/loop.ini";
    // A link that points to itself can never be opened, since resolving it loops.
    fs::create_symlink("loop.ini", loop);
    TLayoutManagerINIStorage l(loop);
    // The wait is shortened so the bounded retry in Save finishes quickly.
    l.SaveWaitMs = 200;
    EXPECT_EQ(l.ReadInteger("S", "A", 6), 6);
    EXPECT_FALSE(l.WriteInteger("S", "A", 2));
    // The storage gave up without replacing the link with a regular file.
    EXPECT_TRUE(fs::is_symlink(loop));
}

TEST(LayoutStorage, SaveGivesUpWhenTheFileBecomesUnreadable)
{
    testutil::TempDir dir;
    const std::string file = dir.Path + "/layout.ini";
    TLayoutManagerINIStorage s(file);
    s.SaveWaitMs = 200;
    // Open(false) starts a bracket: the writes after it stay in memory until Close.
    ASSERT_TRUE(s.Open(false));
    ASSERT_TRUE(s.WriteInteger("S", "A", 1));
    EXPECT_FALSE(fs::exists(file)) << "inside a bracket the writes wait for Close";
    // The self-link appears after the writes but before Close, so the deferred save meets a file
    // it cannot read.
    fs::create_symlink("layout.ini", file); // someone else's broken file takes the place
    EXPECT_FALSE(s.Close());
    EXPECT_NE(s.LastError().find("not saved"), std::string::npos);
    // The save was abandoned rather than forced, so the link is left as it was.
    EXPECT_TRUE(fs::is_symlink(file));
}

TEST(LayoutStorage, BracketedWritesGoOutOnceAndNothingIsLeftBehind)
{
    testutil::TempDir dir;
    const std::string file = dir.Path + "/layout.ini";
    TLayoutManagerINIStorage s(file);
    // With no bracket open, this write reaches the file at once.
    ASSERT_TRUE(s.WriteInteger("S", "A", 1));
    EXPECT_EQ(testutil::ReadFile(file), "[S]\nA=1\n") << "a write outside a bracket goes out at once";
    ASSERT_TRUE(s.Open(false));
    ASSERT_TRUE(s.WriteInteger("S", "B", 2));
    ASSERT_TRUE(s.WriteInteger("T", "C", 3));
    // Inside the bracket the file still holds only the first write.
    EXPECT_EQ(testutil::ReadFile(file), "[S]\nA=1\n");
    EXPECT_TRUE(s.Opened());
    ASSERT_TRUE(s.Close());
    EXPECT_FALSE(s.Opened());
    // Close writes everything in one go, sections in the order they were first written.
    EXPECT_EQ(testutil::ReadFile(file), "[S]\nA=1\nB=2\n\n[T]\nC=3\n");
    // Only the layout file remains, so any temporary file used by the save was renamed or removed.
    EXPECT_EQ(FolderEntries(dir.Path), std::vector<std::string>{"layout.ini"});
    // Changing the name of an open storage reopens the other file.
    const std::string other = dir.Path + "/other.ini";
    WriteText(other, "[S]\nA=9\n");
    EXPECT_EQ(s.ReadInteger("S", "A", 0), 1);
    // The storage still holds the old file's contents; after SetFileName the next read loads
    // other.ini and gives 9.
    s.SetFileName(other);
    EXPECT_EQ(s.FileName(), other);
    EXPECT_EQ(s.ReadInteger("S", "A", 0), 9);
}

// --- the file's place

TEST(LayoutPlace, ConfigFolderOrBesideTheProgram)
{
    modulart::TLayoutPlaceInput in;
    in.ProgramPath = "/opt/kavex/kavex-modulart";
    in.Home = "/home/ann";
    in.SysRoot = "/nonexistent-sys";
    in.CompanyName = "Kavex";
    in.ProductName = "Kavex Modulart";
    // With no config folder given, the file goes under Home's .config, then the company and
    // product folders, named after the program file with ".ini".
    EXPECT_EQ(modulart::LayoutFileName(in), "/home/ann/.config/Kavex/Kavex Modulart/kavex-modulart.ini");
    // A relative config folder is ignored, and the Home-based folder is used instead.
    in.ConfigHome = "relative/ignored";
    EXPECT_EQ(modulart::LayoutFileName(in), "/home/ann/.config/Kavex/Kavex Modulart/kavex-modulart.ini");
    in.ConfigHome = "/xdg";
    in.ProgramPath = "/opt/kavex/viewer.exe";
    // An absolute config folder is used as given, and the program's ".exe" ending is replaced by
    // ".ini".
    EXPECT_EQ(modulart::LayoutFileName(in), "/xdg/Kavex/Kavex Modulart/viewer.ini");
    // Mounts below /media and /run/media are removable drives.
    in.ProgramPath = "/media/ann/STICK/tools/kavex-modulart";
    // A program under /media or /run/media counts as being on a removable drive, so the file is
    // placed beside it.
    EXPECT_EQ(modulart::LayoutFileName(in), "/media/ann/STICK/tools/kavex-modulart.ini");
    in.ProgramPath = "/run/media/ann/STICK/kavex-modulart";
    EXPECT_EQ(modulart::LayoutFileName(in), "/run/media/ann/STICK/kavex-modulart.ini");
    // The prefix must end at a folder boundary; "/mediafiles" does not count, and SysRoot does not
    // exist, so the sys tree gives no answer either.
    EXPECT_FALSE(modulart::IsRemovableDrive("/mediafiles/kavex-modulart", in.SysRoot));
}

TEST(LayoutPlace, RemovableFlagUsbBusAndCdromFromTheSysTree)
{
    testutil::TempDir dir;
    const std::string program = dir.Path + "/bin/kavex-modulart";
    fs::create_directories(dir.Path + "/bin");
    WriteText(program, "x");
    struct stat st;
    ASSERT_EQ(::stat(program.c_str(), &st), 0);
    // The major:minor pair of the filesystem that holds the program is the entry name under
    // dev/block that the code looks up.
    const std::string dev = std::to_string(major(st.st_dev)) + ":" + std::to_string(minor(st.st_dev));

    // A fake /sys: dev/block/MAJOR:MINOR links to the partition below its disk.
    struct TCase {
        const char* Name;
        const char* DiskPath; // below devices/
        const char* Partition;
        const char* Removable;
        const char* Type; // SCSI device type, "" for none
        bool Expected;
    };
    // The results show the rules: removable set to 1 counts, a USB bus in the device path counts
    // even when removable is 0, and a device of type "5" never counts, even on USB or when marked
    // removable.
    const TCase cases[] = {
        {"stick", "pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/host6/target6:0:0/6:0:0:0/block/sdb", "sdb1", "1", "0", true},
        {"usb-disk", "pci0000:00/0000:00:14.0/usb2/2-2/2-2:1.0/host7/target7:0:0/7:0:0:0/block/sdc", "sdc1", "0", "0",
         true},
        {"sata-disk", "pci0000:00/0000:00:17.0/ata1/host0/target0:0:0/0:0:0:0/block/sda", "sda2", "0", "0", false},
        {"card-reader", "pci0000:00/0000:00:1c.0/mmc_host/mmc0/mmc0:0001/block/mmcblk0", "", "1", "", true},
        {"cdrom", "pci0000:00/0000:00:17.0/ata2/host1/target1:0:0/1:0:0:0/block/sr0", "", "1", "5", false},
        {"usb-cdrom", "pci0000:00/0000:00:14.0/usb2/2-3/2-3:1.0/host8/target8:0:0/8:0:0:0/block/sr1", "", "1", "5",
         false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string sys = dir.Path + "/sys-" + c.Name;
        const std::string disk = sys + "/devices/" + c.DiskPath;
        // For a whole-disk case the link points at the disk itself.
        std::string target = disk;
        fs::create_directories(disk + "/device");
        WriteText(disk + "/removable", std::string(c.Removable) + "\n");
        if (*c.Type) WriteText(disk + "/device/type", std::string(c.Type) + "\n");
        // For a partition the link points at the partition folder, so the code must step up to its
        // disk to find removable and device/type.
        if (*c.Partition) {
            target = disk + "/" + c.Partition;
            fs::create_directories(target);
            WriteText(target + "/partition", "1\n");
        }
        fs::create_directories(sys + "/dev/block");
        // A relative link, the way the real sys tree is laid out, so the code has to resolve it
        // against dev/block.
        fs::create_symlink(fs::relative(target, sys + "/dev/block"), sys + "/dev/block/" + dev);
        EXPECT_EQ(modulart::IsRemovableDrive(program, sys), c.Expected);
        modulart::TLayoutPlaceInput in;
        in.ProgramPath = program;
        in.Home = dir.Path + "/home";
        in.SysRoot = sys;
        in.CompanyName = "Kavex";
        in.ProductName = "Kavex Modulart";
        EXPECT_EQ(modulart::LayoutFileName(in), c.Expected ? dir.Path + "/bin/kavex-modulart.ini"
                                                           : dir.Path + "/home/.config/Kavex/Kavex Modulart/"
                                                                        "kavex-modulart.ini");
    }
    // No block device behind the file at all.
    EXPECT_FALSE(modulart::IsRemovableDrive(program, dir.Path + "/empty-sys"));
}

// The text the document writes reads back to the same document, whatever the
// file held: stray carriage returns before a line end, a second byte-order
// mark, a key that starts with one (all found by the fuzzer: a save would
// otherwise turn a junk line into a section, or a key into junk).
TEST(IniDocument, WrittenTextReadsBackToItself)
{
    const std::string cases[] = {
        "[Twnd_pe_Main]\nPos=1,2\njunk line\r\r\nx=\r\r\r\n",
        "\xEF\xBB\xBF\xEF\xBB\xBF[Twnd_pe_Main]\nS=102t,8b\n",
        "\xEF\xBB\xBF; comment\r\n[a]\r\nkey = \" value \"\r\n\r\n[b]]\r\n=x\r\n[c\n",
        " \xEF\xBB\xBF=\rS\tc\nx=\r0=e]\nx=\r\xFF\xFF\xFF\xFF" "e\r\nx=n0\n",
    };
    for (const std::string& text : cases) {
        modulart::TIniDocument doc;
        // Parsing junk once may change it, but the written text must be stable: parsing it again
        // and writing gives the same bytes.
        doc.Parse(text);
        const std::string once = doc.Text();
        modulart::TIniDocument again;
        again.Parse(once);
        EXPECT_EQ(again.Text(), once) << text;
    }
    modulart::TIniDocument doc;
    doc.Parse(cases[3]);
    // The leading blank is trimmed, leaving a key that starts with a byte-order mark; writing puts
    // one mark in front, so the single mark removed on reading leaves the key's own bytes intact.
    EXPECT_EQ(doc.Text().substr(0, 7), "\xEF\xBB\xBF\xEF\xBB\xBF="); // the key kept, behind one more mark
}
