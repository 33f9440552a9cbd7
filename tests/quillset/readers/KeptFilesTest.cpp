// A configuration set opened again reads its files as they are then, however
// they changed while it was closed, and the files the library keeps open
// between two openings stay few and are let go when another folder's set is
// opened.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <fstream>
#include <functional>
#include <iterator>

#include "ReadersSupport.h"

namespace readertest {
namespace {

// Every set written here has this same hardware file, so what the tests tell apart comes from the
// channel file.
const char* const kKeptHardware = R"({"cards": [{"module": 900, "card": 3}], "modules": [{"ident": 900}]})";

// The name is spliced into the JSON as it stands, so it must hold no quotes or backslashes. Names
// of equal length give files of equal size, which the tests that swap "UL1" for "UL2" rely on.
std::string ChannelsWith(const std::string& name)
{
    return R"({"analog": [{"id": 10000, "name": ")" + name + R"(", "terminal": 784}]})";
}

// The files of the process's open descriptors.
std::vector<std::string> OpenFiles()
{
    // Each entry of /proc/self/fd is a link to what that descriptor has open. The descriptor that
    // opendir itself takes is listed too; it is there at every call, so it cancels out when two
    // counts are compared.
    std::vector<std::string> files;
    DIR* d = ::opendir("/proc/self/fd");
    if (d == nullptr)
        return files;
    while (dirent* e = ::readdir(d)) {
        char target[PATH_MAX];
        const std::string link = std::string("/proc/self/fd/") + e->d_name;
        // readlink writes no terminator, hence the length passed on below. It fails on "." and
        // "..", which are folders and not links, and they drop out.
        const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
        if (n > 0)
            files.emplace_back(target, static_cast<size_t>(n));
    }
    ::closedir(d);
    return files;
}

size_t OpenFilesUnder(const std::string& folder)
{
    // The separator is part of the prefix compared, so a folder /tmp/a does not also count the
    // files of /tmp/ab.
    size_t n = 0;
    for (const std::string& f : OpenFiles())
        n += f.compare(0, folder.size() + 1, folder + "/") == 0 ? 1 : 0;
    return n;
}

class QuillsetKeptFiles : public TReaderTest {
protected:
    void WriteSet(const std::string& channels) { WriteSetIn(Folder(), channels); }
    // The paths in the batch are complete, so the set may lie in any folder, while dir is only
    // what the batch is written with.
    void WriteSetIn(const std::string& folder, const std::string& channels)
    {
        TFixtureBatch b;
        b.Add("system", folder + "/cfgsystem.bin", kSystemUsingAll);
        b.Add("channels", folder + "/cfgchannels.bin", channels);
        b.Add("hardware", folder + "/cfghardware.bin", kKeptHardware);
        ASSERT_TRUE(b.Write(dir));
    }
    std::string ChannelsPath() const { return dir.Path("cfgchannels.bin"); }

    // Opens the set, reads channel 10000 into buf and closes the set: the
    // export's result.
    int ReadAnalog(uint8_t (&buf)[192]) { return ReadAnalogIn(Folder(), buf); }
    // Makes one full opening, query and closing. The opening has to succeed even where the channel
    // file is missing or damaged, because such a fault is reported by the query, as a size of 0.
    int ReadAnalogIn(const std::string& folder, uint8_t (&buf)[192])
    {
        // After a failed query the name at offset 5 is then an empty string and not left-over
        // stack bytes.
        std::memset(buf, 0, sizeof buf);
        EXPECT_EQ(_OrvKiteOpenOrvConfig(folder.c_str(), 0), 0);
        const int size = _OrvKiteConfigGetChannelInfo(10000, reinterpret_cast<OrvKiteChannelInfo_t*>(buf));
        // Callers check the error of a failed query after this close, so a successful close must
        // leave the last error alone.
        EXPECT_EQ(_OrvKiteCloseOrvConfig(), 0);
        return size;
    }
    // The name of channel 10000 of the set in folder, read twice first
    // (the second opening reads what the first kept).
    std::string NameAfterTwoReads(const std::string& folder)
    {
        uint8_t buf[192];
        EXPECT_EQ(ReadAnalogIn(folder, buf), 90);
        EXPECT_EQ(ReadAnalogIn(folder, buf), 90);
        return reinterpret_cast<char*>(buf + 5);
    }
    // Opens the set just once, so the name comes from the very first opening after a change. A
    // stale first answer could not be hidden by a correct second one.
    std::string NameNow(const std::string& folder)
    {
        uint8_t buf[192];
        EXPECT_EQ(ReadAnalogIn(folder, buf), 90);
        return reinterpret_cast<char*>(buf + 5);
    }
};

TEST_F(QuillsetKeptFiles, ChangesWhileTheSetIsClosedAreSeenAtTheNextOpening)
{
    struct Case {
        const char* what;
        std::function<void(const std::string& path, const TTempDir& folder)> change;
        // 0 when the query is expected to fail; name is then null and the two codes below apply.
        int size;             // of channel 10000 after the change
        const char* name;     // its name, when read
        uint16_t locCode = 0; // else the failure's
        int32_t cause = 0;
    };
    // Each change defeats a different shortcut: comparing size and modification time, reading on
    // through a descriptor kept open, or trusting that a path once found is still a regular file
    // of the same length.
    const Case cases[] = {
        {"rewritten in place with the same size, its times put back",
         [](const std::string& path, const TTempDir& folder) {
             struct stat before;
             ASSERT_EQ(::stat(path.c_str(), &before), 0);
             TFixtureBatch b;
             b.Add("channels", path, ChannelsWith("UL2"));
             ASSERT_TRUE(b.Write(folder));
             struct stat after;
             ASSERT_EQ(::stat(path.c_str(), &after), 0);
             ASSERT_EQ(after.st_size, before.st_size);
             // With size, access time and modification time all as before, those three cannot
             // reveal the rewrite. The status change time still moves, since utimensat cannot set
             // it.
             const timespec times[2] = {before.st_atim, before.st_mtim};
             ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
         },
         90, "UL2"},
        {"replaced by a new file renamed onto its name",
         [](const std::string& path, const TTempDir& folder) {
             TFixtureBatch b;
             b.Add("channels", folder.Path("new.bin"), ChannelsWith("Renamed"));
             ASSERT_TRUE(b.Write(folder));
             // The path now leads to another file, while a descriptor opened earlier would go on
             // reading the old one.
             ASSERT_EQ(::rename(folder.Path("new.bin").c_str(), path.c_str()), 0);
         },
         90, "Renamed"},
        {"removed", [](const std::string& path, const TTempDir&) { ASSERT_EQ(::remove(path.c_str()), 0); }, 0,
         nullptr, 61603, 15},
        {"replaced by a folder",
         [](const std::string& path, const TTempDir&) {
             // mkdir fails on a name that exists, so the file has to go first.
             ASSERT_EQ(::remove(path.c_str()), 0);
             ASSERT_EQ(::mkdir(path.c_str(), 0755), 0);
         },
         0, nullptr, 61606, 21},
        {"cut after its header",
         [](const std::string& path, const TTempDir&) { ASSERT_EQ(::truncate(path.c_str(), 32), 0); }, 0,
         nullptr, 61824, 502},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CloseEverything();
        // The round before may have left a folder, a file or nothing at this path. rmdir takes an
        // empty folder and fails on a file, which remove then deletes; in the first round both
        // fail and nothing is lost.
        if (::rmdir(ChannelsPath().c_str()) != 0)
            ::remove(ChannelsPath().c_str());
        WriteSet(ChannelsWith("UL1"));
        uint8_t buf[192];
        ASSERT_EQ(ReadAnalog(buf), 90);
        ASSERT_STREQ(reinterpret_cast<char*>(buf + 5), "UL1");
        // By now the library may be working from what it kept, which is the state the change has
        // to be noticed from.
        ASSERT_EQ(ReadAnalog(buf), 90) << "the second opening reads the same file";
        c.change(ChannelsPath(), dir);
        EXPECT_EQ(ReadAnalog(buf), c.size);
        if (c.name != nullptr)
            EXPECT_STREQ(reinterpret_cast<char*>(buf + 5), c.name);
        else
            ExpectError({34, c.locCode, c.cause}, ChannelsPath(), kitetest::kAnyOsError);
    }
}

TEST_F(QuillsetKeptFiles, TheSetsFolderReplacedByAnotherOfTheSameNameIsSeen)
{
    const std::string set = dir.SubDir("set");
    WriteSetIn(set, ChannelsWith("UL1"));
    ASSERT_EQ(NameAfterTwoReads(set), "UL1");
    const std::string other = dir.SubDir("other");
    WriteSetIn(other, ChannelsWith("Moved"));
    // The old channel file keeps its inode, size and content under its new path, so looking only
    // at the kept file shows no change. Just a fresh lookup of the path leads to the other set.
    ASSERT_EQ(::rename(set.c_str(), dir.Path("old").c_str()), 0);
    ASSERT_EQ(::rename(other.c_str(), set.c_str()), 0);
    EXPECT_EQ(NameNow(set), "Moved");
    // And the folder above the set's replaced in the same way.
    const std::string above = dir.SubDir("above");
    ASSERT_EQ(::rename(set.c_str(), (above + "/set").c_str()), 0);
    ASSERT_EQ(NameAfterTwoReads(above + "/set"), "Moved");
    const std::string above2 = dir.SubDir("above2");
    ASSERT_EQ(::mkdir((above2 + "/set").c_str(), 0700), 0);
    WriteSetIn(above2 + "/set", ChannelsWith("Above"));
    // This time the set's own folder is never renamed, only its parent, so comparing the set's
    // folder alone through something kept open would miss the swap.
    ASSERT_EQ(::rename(above.c_str(), dir.Path("above.old").c_str()), 0);
    ASSERT_EQ(::rename(above2.c_str(), above.c_str()), 0);
    EXPECT_EQ(NameNow(above + "/set"), "Above");
}

TEST_F(QuillsetKeptFiles, AFileWrittenThroughAnotherOfItsNamesIsSeen)
{
    WriteSet(ChannelsWith("UL1"));
    // Another folder, where nothing of the set's own folder changes.
    TTempDir elsewhere;
    // A hard link gives the same inode a second name. Both folders must be on one file system, or
    // link fails.
    ASSERT_EQ(::link(ChannelsPath().c_str(), elsewhere.Path("alias.bin").c_str()), 0);
    ASSERT_EQ(NameAfterTwoReads(Folder()), "UL1");
    // The same records with another name, written over the file's bytes in
    // place through the other name.
    {
        TFixtureBatch b;
        b.Add("channels", elsewhere.Path("new.bin"), ChannelsWith("UL2"));
        ASSERT_TRUE(b.Write(elsewhere));
    }
    std::string bytes;
    {
        std::ifstream in(elsewhere.Path("new.bin"), std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    struct stat st;
    ASSERT_EQ(::stat(ChannelsPath().c_str(), &st), 0);
    // Equal sizes mean that the write below covers the old content exactly, leaving no tail and
    // not growing the file.
    ASSERT_EQ(static_cast<off_t>(bytes.size()), st.st_size);
    // Opened without O_TRUNC, so the inode and its size stay as they are and only the bytes
    // change. No entry of the set's folder is touched.
    const int fd = ::open(elsewhere.Path("alias.bin").c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(::pwrite(fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
    ::close(fd);
    EXPECT_EQ(NameNow(Folder()), "UL2");
}

TEST_F(QuillsetKeptFiles, ManyOpeningsHoldFewFilesAndAnotherFolderLetsThemGo)
{
    WriteSet(ChannelsWith("UL1"));
    const size_t before = OpenFiles().size();
    uint8_t buf[192];
    for (int i = 0; i < 40; ++i)
        ASSERT_EQ(ReadAnalog(buf), 90) << i;
    // If each opening left even one descriptor behind, 40 rounds would end at before + 40, well
    // past this limit.
    EXPECT_LE(OpenFiles().size(), before + 16);
    EXPECT_LE(OpenFilesUnder(Folder()), 3u) << "at most the set's three files";

    TTempDir other;
    {
        TFixtureBatch b;
        b.Add("system", other.Path("cfgsystem.bin"), kSystemUsingAll);
        b.Add("channels", other.Path("cfgchannels.bin"), ChannelsWith("Other"));
        b.Add("hardware", other.Path("cfghardware.bin"), kKeptHardware);
        ASSERT_TRUE(b.Write(other));
    }
    ASSERT_EQ(_OrvKiteOpenOrvConfig(other.Root().c_str(), 0), 0);
    ASSERT_EQ(_OrvKiteConfigGetChannelInfo(10000, reinterpret_cast<OrvKiteChannelInfo_t*>(buf)), 90);
    EXPECT_STREQ(reinterpret_cast<char*>(buf + 5), "Other");
    ASSERT_EQ(_OrvKiteCloseOrvConfig(), 0);
    // Closing alone may keep files open; it is the opening of the other folder's set that must
    // have released these. The lines below check the same in the opposite direction.
    EXPECT_EQ(OpenFilesUnder(Folder()), 0u);
    ASSERT_EQ(ReadAnalog(buf), 90);
    EXPECT_STREQ(reinterpret_cast<char*>(buf + 5), "UL1");
    EXPECT_EQ(OpenFilesUnder(other.Root()), 0u);
}

} // namespace
} // namespace readertest
