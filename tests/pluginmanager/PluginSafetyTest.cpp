// Plug-in loading as root: the rules, loading what was checked, and what a root
// run refuses while the other plug-ins load. The refusal cases need root and are skipped
// otherwise.
#include "PluginManager/PluginManager.h"
#include "PluginManager/PluginSafety.h"

#include "PluginTestSupport.h"

#include <qor/ErrorManager.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace {

using plugintest::CallLog;
using plugintest::ScratchDir;
using plugintest::TraceCapture;
using testing::ElementsAre;
using testing::IsEmpty;
using testing::Not;

// The expected messages spell this number out, so they have to change along with it.
const uid_t NobodyUid = 65534;

// Fills in just the two fields the tests vary and zeroes the rest, so the rules can be checked
// without real files and without being root.
struct stat statusOf(mode_t mode, uid_t owner) {
    struct stat status = {};
    status.st_mode = mode;
    status.st_uid = owner;
    return status;
}

TEST(PluginSafetyRules, RootTrustsOnlyWhatOnlyRootMayChangeAndNobodyLoadsASpecialFile) {
    const std::string writable = "it is writable by group or others";
    const std::string notRegular = "it is not a regular file";
    // An empty reason means the file is accepted. The write bits of group (0664) and of others
    // (0646) each suffice for a refusal, while the set-uid bit in 04755 does not matter. The link
    // with 0777 is reported as not regular and not as writable, so the file type is judged first.
    const struct {
        mode_t mode;
        uid_t owner;
        std::string rootReason;
        std::string otherReason;
    } cases[] = {
        {S_IFREG | 0644, 0, "", ""},
        {S_IFREG | 0755, 0, "", ""},
        {S_IFREG | 04755, 0, "", ""},
        {S_IFREG | 0664, 0, writable, ""},
        {S_IFREG | 0646, 0, writable, ""},
        {S_IFREG | 0644, NobodyUid, "it is owned by uid 65534, not by root", ""},
        {S_IFREG | 0600, 1000, "it is owned by uid 1000, not by root", ""},
        {S_IFLNK | 0777, 0, notRegular, notRegular},
        {S_IFIFO | 0644, 0, notRegular, notRegular},
        {S_IFCHR | 0644, 0, notRegular, notRegular},
        {S_IFDIR | 0755, 0, notRegular, notRegular},
    };
    for (const auto& c : cases) {
        // Shows the mode in octal and switches back to decimal for the uid.
        SCOPED_TRACE(testing::Message() << std::oct << c.mode << std::dec << " uid " << c.owner);
        const struct stat status = statusOf(c.mode, c.owner);
        // The flag says whether the rules for root apply. Without it just the file type counts, so
        // owner and write bits give no reason.
        EXPECT_EQ(c.rootReason, PluginManager::checkPluginFileSafety(status, true));
        EXPECT_EQ(c.otherReason, PluginManager::checkPluginFileSafety(status, false));
    }
}

class RootPluginLoading : public testing::Test {
protected:
    // A skip here keeps the test body from running, but TearDown still runs, so the reset has to
    // cope with nothing having been loaded.
    void SetUp() override {
        if (geteuid() != 0) {
            GTEST_SKIP() << "needs root";
        }
        dir.copyPlugin("libtestplugin.so", "plugins/libtestplugin.so");
        ASSERT_EQ(0, plugintest::loadConfiguration(dir, ""));
    }
    void TearDown() override { plugintest::resetSingletons(); }

    std::string plugins() const { return dir.file("plugins"); }
    std::string plugin(const std::string& name) const { return plugins() + "/" + name; }
    long load() { return manager().loadPlugins(String(plugins().c_str())); }
    PluginManager::PluginManager& manager() { return *PluginManager::PluginManager::create(); }
    std::vector<std::string> loaded() {
        std::vector<std::string> names;
        for (const String& name : manager().getLoadedPlugins()) {
            names.push_back(name.toChar());
        }
        return names;
    }

    ScratchDir dir;
    TraceCapture trace{dir};
    CallLog calls{dir};
};

TEST_F(RootPluginLoading, UntrustedFilesAreRefusedUnopenedAndTheOthersLoad) {
    // The copies that are to be refused come from libtestplugin2.so, which logs as "test2:", while
    // the accepted one logs as "test:". One "test2:" line would show that code from a refused file
    // had run.
    dir.copyPlugin("libtestplugin2.so", "plugins/libgroupwritable.so");
    ASSERT_EQ(0, chmod(plugin("libgroupwritable.so").c_str(), 0775));
    dir.copyPlugin("libtestplugin2.so", "plugins/libforeign.so");
    ASSERT_EQ(0, chown(plugin("libforeign.so").c_str(), NobodyUid, 0));
    // The target is an ordinary file outside the plug-in directory, so the refusal rests on the
    // link itself, which is judged without being followed.
    dir.copyPlugin("libtestplugin2.so", "elsewhere/libtestplugin2.so");
    std::filesystem::create_symlink(dir.file("elsewhere/libtestplugin2.so"),
                                    plugin("liblinked.so"));
    // Opening a FIFO for reading normally waits for a writer, so a loader that opened the file
    // before looking at its type could hang here.
    ASSERT_EQ(0, mkfifo(plugin("libfifo.so").c_str(), 0644));

    EXPECT_EQ(0, load());
    EXPECT_THAT(loaded(), ElementsAre("libtestplugin.so"));
    const struct {
        const char* name;
        const char* reason;
    } refused[] = {
        {"libfifo.so", "it is not a regular file"},
        {"libforeign.so", "it is owned by uid 65534, not by root"},
        {"libgroupwritable.so", "it is writable by group or others"},
        {"liblinked.so", "it is not a regular file"},
    };
    for (const auto& r : refused) {
        // Two error records for each file: the reason with the full path, then the code with the
        // bare file name.
        EXPECT_EQ(1, trace.count('E', "plug-in " + plugin(r.name) + " is not loaded: " + r.reason))
            << r.name;
        EXPECT_EQ(1, trace.count('E', std::string("Unable to load plug-in ") + r.name + " err = " +
                                          std::to_string(PluginManager::PluginUntrusted)));
    }
    EXPECT_THAT(calls.matching("test2:"), IsEmpty());
    EXPECT_THAT(calls.matching("test: createPlugin"), Not(IsEmpty()));
}

TEST_F(RootPluginLoading, DirectoryOthersMayChangeIsNotUsedAtAll) {
    const struct {
        mode_t mode;
        uid_t owner;
        const char* reason;
    } cases[] = {
        {0777, 0, "it is writable by group or others"},
        {0755, NobodyUid, "it is owned by uid 65534, not by root"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        // Mode and owner are both set each time, so the second case does not keep the 0777 of the
        // first and fails on the owner alone.
        ASSERT_EQ(0, chmod(plugins().c_str(), c.mode));
        ASSERT_EQ(0, chown(plugins().c_str(), c.owner, 0));
        // Cleared so that the code left by the first case cannot satisfy the check in the second.
        ErrorManager::clear();
        EXPECT_EQ(PluginManager::DirectoryUnreadable, load());
        EXPECT_EQ(PluginManager::DirectoryUnreadable, ErrorManager::getCode());
        EXPECT_EQ(
            1, trace.count('E', "plug-ins directory " + plugins() + " is not used: " + c.reason));
        EXPECT_THAT(loaded(), IsEmpty());
        // The directory holds a plug-in that would load on its own, so an empty log over both
        // cases shows that the directory is refused before its files are used.
        EXPECT_TRUE(calls.lines().empty());
    }
}

// Runs a block with another effective user and comes back to root.
class EffectiveUser {
public:
    // Changes just the effective user. The real user stays root, which is what allows the
    // destructor to switch back.
    explicit EffectiveUser(uid_t uid) { m_Changed = seteuid(uid) == 0; }
    // Also runs when an ASSERT leaves the test early, and before TearDown, so the fixture is taken
    // down as root again. If the switch failed there is nothing to restore.
    ~EffectiveUser() {
        if (m_Changed) {
            EXPECT_EQ(0, seteuid(0));
        }
    }
    bool changed() const { return m_Changed; }

private:
    bool m_Changed;
};

TEST_F(RootPluginLoading, OtherUsersLoadWhatTheyFindAsBefore) {
    dir.copyPlugin("libtestplugin2.so", "elsewhere/libtestplugin2.so");
    std::filesystem::create_symlink(dir.file("elsewhere/libtestplugin2.so"),
                                    plugin("liblinked.so"));
    // Repeats what a root run refuses, a writable file, a link and a writable directory, and
    // expects both plug-ins to load.
    ASSERT_EQ(0, chmod(plugin("libtestplugin.so").c_str(), 0777));
    ASSERT_EQ(0, chmod(plugins().c_str(), 0777));
    // Lets the other user reach the files below the scratch directory.
    ASSERT_EQ(0, chmod(dir.path().c_str(), 0755));

    EffectiveUser nobody(NobodyUid);
    ASSERT_TRUE(nobody.changed());
    EXPECT_EQ(0, load());
    EXPECT_THAT(loaded(), ElementsAre("liblinked.so", "libtestplugin.so"));
}

}  // namespace
