#include "AptHashes.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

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
    hashes.load(RootDir(root.path()), any);
    EXPECT_EQ(hashes.sha256("plain", "1", "all"), HashA);
    EXPECT_EQ(hashes.sha256("lz4", "1", "all"), HashB);
    EXPECT_EQ(hashes.sha256("gz", "1", "all"), HashB);
    EXPECT_EQ(hashes.indexCount(), 3U);
    ASSERT_EQ(hashes.problems().size(), 1U);
    EXPECT_NE(hashes.problems()[0].find("e_binary-amd64_Packages.gz: gzip"), std::string::npos)
        << hashes.problems()[0];

    testsupport::TempDir empty;
    AptHashes none;
    none.load(RootDir(empty.path()), any);
    EXPECT_EQ(none.indexCount(), 0U);
    EXPECT_TRUE(none.problems().empty());
}

}  // namespace
