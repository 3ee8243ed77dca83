#include <qor/Utf8.h>
#include "DpkgTestSupport.h"
#include "FileCache.h"
#include "StatusDatabase.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <functional>
#include <string>
#include <thread>

using Dpkg::StatusDatabase;
using DpkgTest::ScratchDir;
using DpkgTest::writeFile;

namespace {

// The reader reports the licence named Expat here as "MIT", which is the value the tests expect
// and look for in the cache file.
const char Copyright[] =
    "Format: https://example.invalid/copyright-format/1.0/\n\nFiles: *\nLicense: Expat\n";

class LicenceCaching : public ::testing::Test {
protected:
    void SetUp() override {
        writeFile(m_Scratch.file("admin/status"),
                  "Package: foo\nStatus: install ok installed\nVersion: 1\n");
        writeCopyright(Copyright);
    }

    // Written a clock tick before it is read, so that its identity tells later writes.
    void writeCopyright(const std::string& text) const {
        writeFile(m_Scratch.file("root/usr/share/doc/foo/copyright"), text);
        const timespec tick{0, 20 * 1000 * 1000};
        ::nanosleep(&tick, nullptr);
    }

    std::string cacheDir() const { return m_Scratch.file("cache"); }
    // The file name must match the one given to FileCache in licence().
    std::string cacheFile() const { return cacheDir() + "/dpkg-licences"; }

    // foo's License through a database that uses a cache of that stamp, saved afterwards.
    std::wstring licence(const std::string& stamp = "build-1", bool* o_Saved = nullptr) const {
        // Declared before the database, which is given a pointer to it, so that it is destroyed
        // after it. Saving comes after the lookup, since it is the lookup that gives the cache
        // something to remember.
        FileCache cache(cacheDir(), "dpkg-licences", stamp);
        StatusDatabase database("amd64");
        database.setRoot(m_Scratch.file("root"));
        database.setLicenceCache(&cache);
        std::string error;
        EXPECT_EQ(database.load(m_Scratch.file("admin"), {}, error),
                  StatusDatabase::LoadResult::Loaded)
            << error;
        std::wstring value;
        EXPECT_TRUE(database.getField(0, "License", value));
        const bool saved = cache.save();
        if (o_Saved != nullptr) {
            *o_Saved = saved;
        }
        return value;
    }

    // Replaces the remembered licences in the cache file, keeping its owner and mode.
    void poison() const {
        std::string text = testsupport::readFile(cacheFile());
        // The space and the newline tie the match to a value at the end of its line. If it is
        // absent, the assertion ends only this method, and the calling test goes on with a failure
        // recorded.
        const std::size_t at = text.find(" MIT\n");
        ASSERT_NE(at, std::string::npos) << text;
        text.replace(at, 5, " Poisoned\n");
        writeFile(cacheFile(), text);
    }

    ScratchDir m_Scratch;
};

// What the cache remembers is used while the file keeps its identity, and only then.
TEST_F(LicenceCaching, AnUnchangedFileIsNotReadAgain) {
    EXPECT_EQ(licence(), L"MIT");
    struct stat status;
    ASSERT_EQ(::stat(cacheFile().c_str(), &status), 0);
    // Only the owner may read or write the cache file.
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    poison();
    EXPECT_EQ(licence(), L"Poisoned");
    // Changed in place to the same size: its times tell.
    std::string same(Copyright);
    same.replace(same.find("Expat"), 5, "Zlib\n");
    same.pop_back();
    writeCopyright(same);
    EXPECT_EQ(licence(), L"Zlib");
    EXPECT_EQ(licence(), L"Zlib");
    // Another build of the reader starts afresh.
    writeCopyright(Copyright);
    EXPECT_EQ(licence(), L"MIT");
    poison();
    // The file still holds the altered value, but under the stamp build-1, so the licence is read
    // anew.
    EXPECT_EQ(licence("build-2"), L"MIT");
}

// A cache that someone other than root and the user may have written is neither used nor
// written.
TEST_F(LicenceCaching, ACacheOthersMayWriteIsIgnored) {
    // spoil changes the cache after it was filled and altered; writable is what save() must then
    // return.
    struct Case {
        const char* what;
        std::function<void(const std::string& dir, const std::string& file)> spoil;
        bool writable;
    };
    // The first two cases spoil a directory, where saving must fail as well; "/.." of the cache
    // directory is the scratch directory itself. The others spoil just the file, which is not read
    // but can still be replaced by a good one.
    const Case cases[] = {
        {"the directory writable by others",
         [](const std::string& dir, const std::string&) { ::chmod(dir.c_str(), 0777); }, false},
        {"a directory above it writable by the group",
         [](const std::string& dir, const std::string&) { ::chmod((dir + "/..").c_str(), 0770); },
         false},
        {"the file writable by others",
         [](const std::string&, const std::string& file) { ::chmod(file.c_str(), 0602); }, true},
        {"the file a link",
         [](const std::string& dir, const std::string& file) {
             ::rename(file.c_str(), (dir + "/elsewhere").c_str());
             ::symlink("elsewhere", file.c_str());
         },
         true},
        {"the file torn",
         [](const std::string&, const std::string& file) {
             ::truncate(file.c_str(), static_cast<off_t>(testsupport::readFile(file).size() - 1));
         },
         true},
        {"the file another user's",
         [](const std::string&, const std::string& file) {
             if (::geteuid() == 0 && ::chown(file.c_str(), 65534, 65534) != 0) {
                 FAIL() << std::strerror(errno);
             }
         },
         true},
    };
    for (const Case& spoilt : cases) {
        SCOPED_TRACE(spoilt.what);
        // Only root can give a file to another user, so for others the case would test nothing.
        if (std::string(spoilt.what) == "the file another user's" && ::geteuid() != 0) {
            continue;
        }
        ::chmod(m_Scratch.path().c_str(), 0700);
        ::unlink(cacheFile().c_str());
        ::unlink((cacheDir() + "/elsewhere").c_str());
        ::rmdir(cacheDir().c_str());
        // The steps above undo the previous case: the modes are set back, and both files are
        // removed before rmdir, which takes only an empty directory. This call then fills a new
        // cache.
        ASSERT_EQ(licence(), L"MIT");
        poison();
        spoilt.spoil(cacheDir(), cacheFile());
        bool saved = false;
        // "MIT" means that the spoilt cache was passed over; had it been used, the altered value
        // would come back.
        EXPECT_EQ(licence("build-1", &saved), L"MIT");
        EXPECT_EQ(saved, spoilt.writable);
        ::chmod(cacheDir().c_str(), 0700);
    }
}

// Runs that share the cache each find a whole one, whichever wrote it last.
TEST(LicenceCache, RunsThatShareItEachReadAWholeOne) {
    ScratchDir scratch;
    FileIdentity shared;
    // The writers below use inodes 2000 to 2199 and 3000 to 3199, so none of their entries can
    // replace this one.
    shared.inode = 1;
    {
        FileCache first(scratch.path(), "dpkg-licences", "build");
        first.add(shared, "MIT");
        ASSERT_TRUE(first.save());
    }
    // Needs no lock: only the reader changes it, and the reader runs on the main thread.
    std::size_t found = 0;
    const auto run = [&](long own, bool reader) {
        for (int round = 0; round < 200; ++round) {
            // A new cache in each round stands for a separate run that loads the file as it is at
            // that moment.
            FileCache cache(scratch.path(), "dpkg-licences", "build");
            const std::string* known = cache.find(shared);
            if (reader) {
                found += known != nullptr && *known == "MIT" ? 1 : 0;
                continue;
            }
            FileIdentity mine;
            mine.inode = static_cast<ino_t>(own * 1000 + round);
            // Values of 200 and 300 characters make the two writers' files differ in length, so a
            // mixture of both would not go unnoticed.
            cache.add(mine, std::string(static_cast<std::size_t>(own) * 100, 'x'));
            EXPECT_TRUE(cache.save());
        }
    };
    std::thread a(run, 2, false);
    std::thread b(run, 3, false);
    run(0, true);
    a.join();
    b.join();
    // Each of the reader's 200 rounds must have found the shared entry; a single miss would mean
    // that it met a file that was absent, incomplete or without that entry.
    EXPECT_EQ(found, 200u);
}

}  // namespace
