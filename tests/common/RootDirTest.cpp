/*
 * Checks that paths opened through a RootDir stay inside its folder, whatever links, ".." or
 * absolute targets they hold. The fixture lays out an image full of links and a separate host
 * folder, and the tests then open, stat, list and read links in the image. Opens are compared both
 * through the object's own open and through RootDir::openWalking, which must agree on the text
 * read and on errno. Further tests cover roots within roots, roots that refuse links, and single
 * entries of an open folder.
 */
#include "RootDir.h"

#include "TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace {

// Takes over the descriptor and closes it. A failed read ends the loop as the end of the file
// does, so a negative descriptor gives an empty text and callers may pass the result of an open
// unchecked: the comparison with the expected text then fails.
std::string readAll(int descriptor) {
    std::string text;
    char buffer[256];
    ssize_t got;
    while ((got = ::read(descriptor, buffer, sizeof buffer)) > 0) {
        text.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(descriptor);
    return text;
}

// An image whose links try every way out, beside a host file that none of them may reach.
class RootDirTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_Host.write("secret", "host");
        m_Image.write("etc/os-release", "image");
        m_Image.write("usr/share/doc/foo/copyright", "licence");
        link("/etc/os-release", "absolute");
        link("../../../../../../../../etc/os-release", "dotdot");
        link("/etc", "etcdir");
        // From usr/share/doc three steps up reach the image's top, and the fourth must stay there.
        // So /usr/share/doc/up/etc/os-release is the image's /etc/os-release.
        link("../../../..", "usr/share/doc/up");
        link("chain2", "chain1");
        link("/absolute", "chain2");
        // The target exists on the host, but as an absolute path it is looked up from the image's
        // top, where it does not, hence the ENOENT expected for /hostpath.
        link(m_Host.file("secret"), "hostpath");
        // On the host /proc/self/root leads to the real root folder; the image has no proc, so the
        // lookup must end with ENOENT.
        link("/proc/self/root" + m_Host.file("secret"), "magic");
        link("loop2", "loop1");
        link("loop1", "loop2");
    }

    void link(const std::string& target, const std::string& name) {
        ASSERT_EQ(::symlink(target.c_str(), m_Image.file(name).c_str()), 0) << name;
    }

    testsupport::TempDir m_Host{"ravlon-rootdir-host"};
    testsupport::TempDir m_Image{"ravlon-rootdir-image"};
};

// Each path reads the image's own file or nothing, through the kernel and through the walk.
TEST_F(RootDirTest, EveryLinkStaysInsideTheRoot) {
    struct Case {
        const char* path;
        int flags;
        const char* text;  // read, or null when the open fails with error
        int error;
    };
    // /chain1 passes through chain2 and absolute before it reaches the file. O_NOFOLLOW makes a
    // link in last place fail with ELOOP, and a slash or a further name after a regular file gives
    // ENOTDIR.
    const Case cases[] = {
        {"/etc/os-release", O_RDONLY, "image", 0},
        {"etc/os-release", O_RDONLY, "image", 0},
        {"/absolute", O_RDONLY, "image", 0},
        {"/dotdot", O_RDONLY, "image", 0},
        {"/../../../etc/os-release", O_RDONLY, "image", 0},
        {"/etcdir/os-release", O_RDONLY, "image", 0},
        {"/etcdir/../etc/./os-release", O_RDONLY, "image", 0},
        {"/usr/share/doc/up/etc/os-release", O_RDONLY, "image", 0},
        {"/usr/share/doc/foo/copyright", O_RDONLY, "licence", 0},
        {"/chain1", O_RDONLY, "image", 0},
        {"/hostpath", O_RDONLY, nullptr, ENOENT},
        {"/magic", O_RDONLY, nullptr, ENOENT},
        {"/loop1", O_RDONLY, nullptr, ELOOP},
        {"/absolute", O_RDONLY | O_NOFOLLOW, nullptr, ELOOP},
        {"/etc/os-release/", O_RDONLY, nullptr, ENOTDIR},
        {"/etc/os-release/x", O_RDONLY, nullptr, ENOTDIR},
        {"/etc/none", O_RDONLY, nullptr, ENOENT},
    };
    const RootDir root(m_Image.path() + "/");
    ASSERT_EQ(root.error(), 0);
    for (const Case& c : cases) {
        for (const bool walking : {false, true}) {
            // Cleared so that an errno left by the case before cannot pass for this one's.
            errno = 0;
            const int opened =
                walking ? RootDir::openWalking(root.descriptor(), c.path, c.flags | O_CLOEXEC,
                                               RootDir::Links::Followed)
                        : root.open(c.path, c.flags);
            // Saved at once, since building the strings below may change errno.
            const int error = errno;
            const std::string how = std::string(c.path) + (walking ? " (walk)" : "");
            if (c.text != nullptr) {
                ASSERT_GE(opened, 0) << how << ": " << error;
                EXPECT_EQ(readAll(opened), c.text) << how;
            } else {
                EXPECT_LT(opened, 0) << how;
                EXPECT_EQ(error, c.error) << how;
            }
        }
    }
}

TEST_F(RootDirTest, StatsListsAndNamesInsideTheRoot) {
    const RootDir root(m_Image.path());
    struct stat status;
    ASSERT_TRUE(root.stat("/etcdir", status));
    EXPECT_TRUE(S_ISDIR(status.st_mode));
    // The last argument tells whether a link in last place is followed: with false the status is
    // that of etcdir itself.
    ASSERT_TRUE(root.stat("/etcdir", status, false));
    EXPECT_TRUE(S_ISLNK(status.st_mode));
    EXPECT_FALSE(root.stat("/hostpath", status));
    EXPECT_EQ(errno, ENOENT);

    DIR* listing = root.openDirectory("/etcdir");
    ASSERT_NE(listing, nullptr);
    std::string names;
    // The names are joined without a separator, so a second visible entry would break the
    // comparison too.
    while (const dirent* entry = ::readdir(listing)) {
        if (entry->d_name[0] != '.') {
            names += entry->d_name;
        }
    }
    ::closedir(listing);
    EXPECT_EQ(names, "os-release");

    EXPECT_EQ(root.show("/etc/os-release"), m_Image.path() + "/etc/os-release");
    EXPECT_EQ(RootDir("/").show("/etc/os-release"), "/etc/os-release");

    // A root inside a root resolves where its parent does and confines in turn.
    const RootDir inner(root, "/usr/share/doc/up/usr");
    ASSERT_EQ(inner.error(), 0);
    EXPECT_EQ(inner.prefix(), m_Image.path() + "/usr/share/doc/up/usr");
    EXPECT_EQ(readAll(inner.open("/share/doc/foo/copyright", O_RDONLY)), "licence");
    // ".." at the top of the inner root stays there, so this looks for /usr/etc/os-release, which
    // the image does not have, and not for the file in the outer /etc.
    EXPECT_LT(inner.open("/../etc/os-release", O_RDONLY), 0);

    // Without links, a link is refused wherever it stands; the link itself can still be read.
    const RootDir linkless(root, "/usr", RootDir::Links::Refused);
    EXPECT_EQ(readAll(linkless.open("/share/doc/foo/copyright", O_RDONLY)), "licence");
    for (const bool walking : {false, true}) {
        errno = 0;
        EXPECT_LT(walking ? RootDir::openWalking(linkless.descriptor(), "/share/doc/up/usr",
                                                 O_RDONLY, RootDir::Links::Refused)
                          : linkless.open("/share/doc/up/usr", O_RDONLY),
                  0);
        EXPECT_EQ(errno, ELOOP);
    }
    std::string target;
    ASSERT_TRUE(linkless.readLink("/share/doc/up", target));
    EXPECT_EQ(target, "../../../..");
    EXPECT_EQ(RootDir(root, "/etcdir", RootDir::Links::Refused).error(), ELOOP);
    EXPECT_FALSE(root.readLink("/etc/os-release", target));

    // A root that could not be opened keeps its error, and each open repeats it; it must not fall
    // back to the host's own /etc/os-release.
    const RootDir missing(m_Image.file("none"));
    EXPECT_EQ(missing.error(), ENOENT);
    EXPECT_LT(missing.open("/etc/os-release", O_RDONLY), 0);
    EXPECT_EQ(errno, ENOENT);
}

// An entry of a folder opened inside the root is one real name of it: never a link, never a
// path of more components nor a way up.
TEST_F(RootDirTest, AnEntryOfAFolderIsOpenedOnlyWhereItStands) {
    const RootDir root(m_Image.path());
    const int etc = root.open("/etc", O_RDONLY | O_DIRECTORY);
    const int top = root.open("/", O_RDONLY | O_DIRECTORY);
    ASSERT_GE(etc, 0);
    ASSERT_GE(top, 0);
    EXPECT_EQ(readAll(RootDir::openEntry(etc, "os-release", O_RDONLY)), "image");
    struct Case {
        const char* name;
        int flags;
        int error;
    };
    // A link gives ELOOP, but ENOTDIR together with O_DIRECTORY, because the link itself is no
    // folder. The other names are refused with EINVAL for their form alone, even where they lead
    // to something that exists, as etc/os-release does.
    const Case cases[] = {
        {"absolute", O_RDONLY, ELOOP},
        {"etcdir", O_RDONLY | O_DIRECTORY, ENOTDIR},
        {"..", O_RDONLY | O_DIRECTORY, EINVAL},
        {".", O_RDONLY | O_DIRECTORY, EINVAL},
        {"", O_RDONLY, EINVAL},
        {"etc/os-release", O_RDONLY, EINVAL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        errno = 0;
        EXPECT_LT(RootDir::openEntry(top, c.name, c.flags), 0);
        EXPECT_EQ(errno, c.error);
    }
    ::close(etc);
    ::close(top);
}

}  // namespace
