#include "AptHashes.h"
#include "FileCache.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

namespace {

using Dpkg::AptHashes;

const std::string HashA(64, 'a');
const std::string HashB(64, 'b');

bool any(std::string_view) {
    return true;
}

TEST(AptHashes, MatchesByNameVersionAndArchitecture) {
    AptHashes hashes;
    hashes.addIndex(
        "Package: libc6\nVersion: 2.36-9\nArchitecture: amd64\nDescription: x\n"
        " continued: SHA256: " +
            HashB + "\nSHA256: " + HashA +
            "\n\n"
            "Package: libc6\nVersion: 2.36-9\nArchitecture: i386\nSHA256: " +
            HashB +
            "\r\n\r\n"
            "Package: attr\nVersion: 1:2.5.1-4\nArchitecture: amd64\nSHA256:   " +
            HashB +
            "  \n\n"
            "Package: short\nVersion: 1\nArchitecture: all\nSHA256: abc\n\n"
            "Package: upper\nVersion: 1\nArchitecture: all\nSHA256: " +
            std::string(64, 'A') +
            "\n\nPackage: last\nVersion: 1\nArchitecture: all\nSHA256: " + HashA,
        any);
    EXPECT_EQ(hashes.sha256("libc6", "2.36-9", "amd64"), HashA);
    EXPECT_EQ(hashes.sha256("libc6", "2.36-9", "i386"), HashB);
    EXPECT_EQ(hashes.sha256("attr", "1:2.5.1-4", "amd64"), HashB);
    EXPECT_EQ(hashes.sha256("last", "1", "all"), HashA);
    for (const char* name : {"short", "upper"}) {
        EXPECT_EQ(hashes.sha256(name, "1", "all"), "") << name;
    }
    EXPECT_EQ(hashes.sha256("libc6", "2.36-8", "amd64"), "");
    EXPECT_EQ(hashes.sha256("attr", "2.5.1-4", "amd64"), "");
    AptHashes some;
    some.addIndex("Package: a\nVersion: 1\nArchitecture: all\nSHA256: " + HashA +
                      "\n\nPackage: b\nVersion: 1\nArchitecture: all\nSHA256: " + HashA + "\n",
                  [](std::string_view name) { return name == "b"; });
    EXPECT_EQ(some.sha256("a", "1", "all"), "");
    EXPECT_EQ(some.sha256("b", "1", "all"), HashA);
}

void write(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// The lists as apt keeps them: plain, lz4 or gzip; a damaged index is told and left out, and a
// root without lists has no hashes and no problem.
TEST(AptHashes, ReadsTheListsOfARootPlainOrCompressed) {
    testsupport::TempDir root;
    const std::string lists = root.path() + "/var/lib/apt/lists";
    ASSERT_EQ(std::system(("mkdir -p '" + lists + "'").c_str()), 0);
    auto entry = [](const char* name, const std::string& hash) {
        return std::string("Package: ") + name +
               "\nVersion: 1\nArchitecture: all\nSHA256: " + hash + "\n\n";
    };
    write(lists + "/a_dists_x_main_binary-amd64_Packages", entry("plain", HashA));
    write(lists + "/b_Packages.tmp", entry("lz4", HashB));
    write(lists + "/c_dists_x_main_binary-amd64_Packages.src", entry("lz4", HashB));
    write(lists + "/d_binary-amd64_Packages.in", entry("gz", HashB));
    write(lists + "/e_binary-amd64_Packages.bad", entry("damaged", HashB));
    ASSERT_EQ(std::system(("lz4 -q '" + lists + "/c_dists_x_main_binary-amd64_Packages.src' '" +
                           lists + "/c_dists_x_main_binary-amd64_Packages.lz4'")
                              .c_str()),
              0);
    ASSERT_EQ(std::system(("gzip -c '" + lists + "/d_binary-amd64_Packages.in' > '" + lists +
                           "/d_binary-amd64_Packages.gz'")
                              .c_str()),
              0);
    write(lists + "/e_binary-amd64_Packages.gz", "\x1f\x8b not really gzip");
    AptHashes hashes;
    hashes.load(RootDir(root.path()), {"plain", "lz4", "gz", "damaged"});
    EXPECT_EQ(hashes.sha256("plain", "1", "all"), HashA);
    EXPECT_EQ(hashes.sha256("lz4", "1", "all"), HashB);
    EXPECT_EQ(hashes.sha256("gz", "1", "all"), HashB);
    EXPECT_EQ(hashes.indexCount(), 3U);
    ASSERT_EQ(hashes.problems().size(), 1U);
    EXPECT_NE(hashes.problems()[0].find("e_binary-amd64_Packages.gz: gzip"), std::string::npos)
        << hashes.problems()[0];

    testsupport::TempDir empty;
    AptHashes none;
    none.load(RootDir(empty.path()), {"plain"});
    EXPECT_EQ(none.indexCount(), 0U);
    EXPECT_TRUE(none.problems().empty());
}

// A root with one plain index, and a cache of the entries kept of it.
class CachedLists : public ::testing::Test {
protected:
    void SetUp() override {
        writeIndex("Package: a\nVersion: 1\nArchitecture: all\nSHA256: " + HashA +
                   "\n\nPackage: b\nVersion: 2\nArchitecture: amd64\nSHA256: " + HashA +
                   "\n\nPackage: b\nVersion: 3\nArchitecture: amd64\nSHA256: " + HashB + "\n");
    }

    // Written a clock tick before it is read, so that its identity tells later writes.
    void writeIndex(const std::string& text) const {
        testsupport::writeFile(index(), text);
        tick();
    }
    static void tick() {
        const timespec pause{0, 20 * 1000 * 1000};
        ::nanosleep(&pause, nullptr);
    }
    std::string index() const { return m_Root.file("var/lib/apt/lists/x_binary-amd64_Packages"); }
    std::string cacheDir() const { return m_Root.file("cache"); }
    std::string cacheFile() const { return cacheDir() + "/dpkg-apt-hashes"; }

    // "<a's>,<b 2's>,<b 3's>" as a load of names finds them, through the cache, saved after.
    std::string hashes(const AptHashes::Names& names, bool* o_Saved = nullptr) const {
        FileCache cache(cacheDir(), "dpkg-apt-hashes", "build");
        AptHashes hashes;
        hashes.load(RootDir(m_Root.path()), names, &cache);
        EXPECT_TRUE(hashes.problems().empty());
        const bool saved = cache.save();
        if (o_Saved != nullptr) {
            *o_Saved = saved;
        }
        return std::string(hashes.sha256("a", "1", "all")) + "," +
               std::string(hashes.sha256("b", "2", "amd64")) + "," +
               std::string(hashes.sha256("b", "3", "amd64"));
    }

    // Every remembered HashB becomes HashC, owner and mode kept: a value that only the cache
    // can give.
    void poison() const {
        std::string text = testsupport::readFile(cacheFile());
        ASSERT_NE(text.find(HashB), std::string::npos) << text;
        for (std::size_t at; (at = text.find(HashB)) != std::string::npos;) {
            text.replace(at, HashB.size(), HashC);
        }
        testsupport::writeFile(cacheFile(), text);
    }

    const std::string HashC = std::string(64, 'c');
    testsupport::TempDir m_Root;
};

// What the cache remembers is used while the index keeps its identity and every name asked
// was asked when it was read; otherwise the index is read again.
TEST_F(CachedLists, AnUnchangedIndexIsNotReadAgain) {
    const std::string read = HashA + "," + HashA + "," + HashB;
    const std::string cached = HashA + "," + HashA + "," + HashC;
    EXPECT_EQ(hashes({"a", "b"}), read);
    struct stat status;
    ASSERT_EQ(::stat(cacheFile().c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600U);
    poison();
    EXPECT_EQ(hashes({"a", "b"}), cached);
    // A package removed since: what was kept for the others still holds.
    EXPECT_EQ(hashes({"b"}), "," + HashA + "," + HashC);
    // One installed since, which the cache has nothing for, or had none when read.
    EXPECT_EQ(hashes({"a", "b", "c"}), read);
    poison();
    EXPECT_EQ(hashes({"a", "b", "c"}), cached);
    EXPECT_EQ(hashes({"a", "b", "c", "d"}), read);

    // The list changed in place to the same size, and replaced as apt does.
    std::string text = testsupport::readFile(index());
    text.replace(text.rfind(HashB), HashB.size(), HashA);
    writeIndex(text);
    EXPECT_EQ(hashes({"a", "b"}), HashA + "," + HashA + "," + HashA);
    testsupport::writeFile(index() + ".new",
                           "Package: b\nVersion: 3\nArchitecture: amd64\n"
                           "SHA256: " +
                               HashB + "\n");
    ASSERT_EQ(::rename((index() + ".new").c_str(), index().c_str()), 0);
    tick();
    EXPECT_EQ(hashes({"a", "b"}), ",," + HashB);
    poison();
    EXPECT_EQ(hashes({"a", "b"}), ",," + HashC);
}

// Only a line in the form that the cache writes is taken; any other sends the reader to the
// index.
TEST_F(CachedLists, ALineOfAnotherFormIsNotTaken) {
    struct stat status;
    ASSERT_EQ(::stat(index().c_str(), &status), 0);
    const std::string c = "=" + HashC;
    const std::string read = HashA + "," + HashA + "," + HashB;
    const std::pair<std::string, std::string> cases[] = {
        {"a =1=all" + c + " b =2=amd64" + c + " =3=amd64" + c, HashC + "," + HashC + "," + HashC},
        {"b =2=amd64" + c + " b =3=amd64" + c, read},
        {"b =2=amd64" + c + " a =1=all" + c, read},
        {"a =1=all" + c + " b", HashC + ",,"},
        {"a =1=all" + c + "  b", read},
        {"a =1=all=" + std::string(63, 'c') + " b", read},
        {"a =1" + c + " b", read},
        {"a ==all" + c + " b", read},
        {"=1=all" + c + " a b", read},
    };
    for (const auto& [line, expected] : cases) {
        ::unlink(cacheFile().c_str());
        FileCache cache(cacheDir(), "dpkg-apt-hashes", "build");
        cache.add(FileIdentity(status), line);
        ASSERT_TRUE(cache.save());
        EXPECT_EQ(hashes({"a", "b"}), expected) << line;
    }
}

// Entries whose version the cache's form cannot hold are read from the index on every run.
TEST_F(CachedLists, AnIndexTheCacheCannotHoldIsReadEachTime) {
    writeIndex("Package: a\nVersion: 1=2\nArchitecture: all\nSHA256: " + HashB +
               "\n\nPackage: b\nVersion: 3\nArchitecture: amd64\nSHA256: " + HashB + "\n");
    for (int run = 0; run < 2; ++run) {
        FileCache cache(cacheDir(), "dpkg-apt-hashes", "build");
        AptHashes hashes;
        hashes.load(RootDir(m_Root.path()), {"a", "b"}, &cache);
        EXPECT_EQ(hashes.sha256("a", "1=2", "all"), HashB);
        EXPECT_EQ(hashes.sha256("b", "3", "amd64"), HashB);
        EXPECT_TRUE(cache.save());
    }
    EXPECT_EQ(testsupport::readFile(cacheFile()).find(HashB), std::string::npos);
}

// A cache that someone other than root and the user may have written is not used.
TEST_F(CachedLists, ACacheOthersMayWriteIsIgnored) {
    struct Case {
        const char* what;
        bool asRootOnly;
        std::function<void(const std::string& dir, const std::string& file)> spoil;
        bool saved;
    };
    const Case cases[] = {
        {"its directory writable by all", false,
         [](const std::string& dir, const std::string&) { ::chmod(dir.c_str(), 0777); }, false},
        {"the file another user's", true,
         [](const std::string&, const std::string& file) {
             ASSERT_EQ(::chown(file.c_str(), 65534, 65534), 0);
         },
         true},
    };
    for (const Case& spoilt : cases) {
        SCOPED_TRACE(spoilt.what);
        if (spoilt.asRootOnly && ::geteuid() != 0) {
            continue;
        }
        ::chmod(cacheDir().c_str(), 0700);
        ::unlink(cacheFile().c_str());
        EXPECT_EQ(hashes({"a", "b"}), HashA + "," + HashA + "," + HashB);
        poison();
        spoilt.spoil(cacheDir(), cacheFile());
        bool saved = false;
        EXPECT_EQ(hashes({"a", "b"}, &saved), HashA + "," + HashA + "," + HashB);
        EXPECT_EQ(saved, spoilt.saved);
    }
}

// Runs that share the cache, asking for other names, each find every hash.
TEST_F(CachedLists, RunsThatShareItEachFindEveryHash) {
    const auto run = [this](const AptHashes::Names& names, const std::string& expected,
                            std::size_t& o_Right) {
        for (int round = 0; round < 40; ++round) {
            o_Right += hashes(names) == expected ? 1 : 0;
        }
    };
    std::size_t first = 0;
    std::size_t second = 0;
    std::thread other(run, AptHashes::Names{"b"}, "," + HashA + "," + HashB, std::ref(second));
    run({"a", "b"}, HashA + "," + HashA + "," + HashB, first);
    other.join();
    EXPECT_EQ(first, 40U);
    EXPECT_EQ(second, 40U);
}

}  // namespace
