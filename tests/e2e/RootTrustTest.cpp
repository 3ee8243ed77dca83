// A root run relies only on what root alone may change: the application directory and the
// directories above it, Qor.properties, config_dir and QorTrace.properties, the trace file's
// directory, the configuration document, the libraries of lib/ and the plug-ins. Anything else ends
// the run with exit code 8 and an error record on standard error, before the refused file is read
// or written; a root-owned tree under the sticky /tmp still runs, and a plug-in still finds its
// helpers through $ORIGIN. Runs of other users check nothing. Skipped unless the tests run as root.
#include "Launch.h"
#include "ScanFixture.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

using testsupport::AppDir;
using testsupport::RunResult;

const int Nobody = 65534;
const std::string ReportRow = "<A>a:code1</A>";

// The test plug-in with a configuration attribute that carries a line of an attacker's choice.
const std::string ScanConfiguration = scan::document(
    scan::pluginSettings("test", {{"generate", "2"}, {"note", "x&#10;* * * * * root evil"}}),
    scan::provider("p", "test.list", "test.info", " type=\"\""),
    scan::table("T", "1.0", scan::column("A", "infoName=\"a\""), {"p"}));

class RootRun : public testing::Test {
protected:
    void SetUp() override {
        if (geteuid() != 0) {
            GTEST_SKIP() << "needs root";
        }
    }
};

// The temporary directory that holds the application directory.
std::string top(const AppDir& app) {
    return fs::path(app.path()).parent_path().string();
}

void mode(const std::string& path, mode_t bits) {
    ASSERT_EQ(chmod(path.c_str(), bits), 0) << path;
}

void owner(const std::string& path, uid_t uid) {
    ASSERT_EQ(lchown(path.c_str(), uid, 0), 0) << path;
}

// A trace file that only root may write, which an untrusted trace setting points at.
std::string rootOnlyFile(const AppDir& app) {
    return top(app) + "/root-only";
}

void traceSettingsIn(const AppDir& app, const std::string& directory) {
    fs::create_directories(directory);
    app.writeProperties("config_dir=" + directory + "\n");
    testsupport::writeFile(directory + "/QorTrace.properties",
                           "trace.level=3\ntrace.file=" + rootOnlyFile(app) + "\n");
}

// The test plug-in scanning in a tree only root may change, beside a file only root may read.
void scanningApp(const AppDir& app) {
    mode(top(app), 0755);
    app.copyPlugin("libtestplugin.so");
    app.writeFile("ravlon.xml", ScanConfiguration);
    testsupport::writeFile(rootOnlyFile(app), "root's own\n");
    mode(rootOnlyFile(app), 0600);
}

struct TrustCase {
    const char* name;
    void (*prepare)(const AppDir&);
    // The error record that refuses the run, with <top> and <app> for the two directories;
    // null: the run is trusted.
    const char* refusal;
    // Traced with -l low, where the refused file is no trace setting (a run traced from
    // QorTrace.properties refuses those on standard error by itself).
    bool withLevel = false;
};

const TrustCase TrustCases[] = {
    {"root-owned tree, umask 022, under the sticky /tmp", [](const AppDir&) {}, nullptr},
    {"sticky world-writable directory above, root-owned entry below",
     [](const AppDir& app) { mode(top(app), 01777); }, nullptr},
    {"world-writable application directory", [](const AppDir& app) { mode(app.path(), 0777); },
     "properties file <app>/Qor.properties is not used: <app> is writable by group or others"},
    {"world-writable directory above the application directory",
     [](const AppDir& app) { mode(top(app), 0777); },
     "properties file <app>/Qor.properties is not used: <top> is writable by group or others"},
    {"application directory of another user", [](const AppDir& app) { owner(app.path(), Nobody); },
     "properties file <app>/Qor.properties is not used: <app> is owned by uid 65534, not by root"},
    {"group-writable Qor.properties",
     [](const AppDir& app) { mode(app.file("Qor.properties"), 0664); },
     "properties file <app>/Qor.properties is not used: it is writable by group or others"},
    {"plugins a link into a world-writable directory",
     [](const AppDir& app) {
         fs::create_directories(top(app) + "/shared/plugins");
         fs::copy_file(app.file("plugins/libtestplugin.so"),
                       top(app) + "/shared/plugins/libtestplugin.so");
         fs::remove_all(app.file("plugins"));
         fs::create_directory_symlink(top(app) + "/shared/plugins", app.file("plugins"));
         mode(top(app) + "/shared", 0777);
     },
     "plug-ins directory <app>/plugins is not used: <top>/shared is writable by group or others",
     true},
    {"config_dir of another user",
     [](const AppDir& app) {
         traceSettingsIn(app, top(app) + "/theirs");
         owner(top(app) + "/theirs", Nobody);
     },
     "trace properties file <top>/theirs/QorTrace.properties is not used: <top>/theirs is owned "
     "by uid 65534, not by root"},
    {"world-writable QorTrace.properties",
     [](const AppDir& app) {
         traceSettingsIn(app, app.path());
         mode(app.file("QorTrace.properties"), 0666);
     },
     "trace properties file <app>/QorTrace.properties is not used: it is writable by group or "
     "others"},
    {"configuration document writable by others",
     [](const AppDir& app) { mode(app.file("ravlon.xml"), 0666); },
     "configuration file <app>/ravlon.xml is not used: it is writable by group or others", true},
    {"configuration document of another user",
     [](const AppDir& app) { owner(app.file("ravlon.xml"), Nobody); },
     "configuration file <app>/ravlon.xml is not used: it is owned by uid 65534, not by root",
     true},
    {"group-writable lib/", [](const AppDir& app) { mode(app.file("lib"), 0775); },
     "the run is refused: library <app>/lib/", true},
    {"a library of another user in lib/",
     [](const AppDir& app) { owner(app.file("lib/libqorbase.so"), Nobody); },
     "the run is refused: library <app>/lib/libqorbase.so: it is owned by uid 65534, not by root",
     true},
    {"trace file in a world-writable directory",
     [](const AppDir& app) {
         fs::create_directory(top(app) + "/logs");
         mode(top(app) + "/logs", 0777);
         app.writeFile("QorTrace.properties",
                       "trace.level=3\ntrace.file=" + top(app) + "/logs/ravlon.trace\n");
     },
     "trace file directory <top>/logs is not used: it is writable by group or others"},
};

// <top>/u: a folder of nobody's holding nobody's own.xml, where nobody plants links.
std::string nobodysFolder(const AppDir& app) {
    const std::string theirs = top(app) + "/u";
    fs::create_directory(theirs);
    owner(theirs, Nobody);
    testsupport::writeFile(theirs + "/own.xml", "nobody's own\n");
    owner(theirs + "/own.xml", Nobody);
    return theirs;
}

std::string expanded(std::string text, const AppDir& app) {
    for (const auto& [name, value] :
         {std::pair<std::string, std::string>{"<top>", top(app)}, {"<app>", app.path()}}) {
        for (std::size_t at = text.find(name); at != std::string::npos; at = text.find(name)) {
            text.replace(at, name.size(), value);
        }
    }
    return text;
}

TEST_F(RootRun, RefusesWhatOthersMayChangeBeforeReadingOrWritingIt) {
    for (const TrustCase& c : TrustCases) {
        SCOPED_TRACE(c.name);
        AppDir app;
        scanningApp(app);
        c.prepare(app);

        faults::LaunchOptions options;
        if (c.withLevel) {
            options.args = {"-l", "low"};
        }
        const RunResult root = faults::launch(app, options);
        if (c.refusal == nullptr) {
            EXPECT_EQ(root.exitCode, 0) << root.err;
            EXPECT_NE(root.out.find(ReportRow), std::string::npos);
            EXPECT_EQ(root.err, "");
        } else {
            EXPECT_EQ(root.exitCode, 8) << root.err;
            EXPECT_NE(root.err.find(" E "), std::string::npos) << root.err;
            EXPECT_NE(root.err.find(expanded(c.refusal, app)), std::string::npos) << root.err;
            EXPECT_EQ(root.out.find(ReportRow), std::string::npos);
            EXPECT_FALSE(AppDir::exists(top(app) + "/logs/ravlon.trace"));
        }
        EXPECT_EQ(AppDir::readFile(rootOnlyFile(app)), "root's own\n");

        // Another user checks nothing and scans (where the tree lets it read).
        mode(rootOnlyFile(app), 0666);
        options.userId = Nobody;
        const RunResult other = faults::launch(app, options);
        EXPECT_EQ(other.exitCode, 0) << other.err;
        EXPECT_NE(other.out.find(ReportRow), std::string::npos);
    }
}

// A plug-in built outside the tree finds its helper library through its run path, as root too.
// (A helper beside it is named .so.1, so that it is not taken for a plug-in itself.)
TEST_F(RootRun, APluginFindsItsHelperThroughOrigin) {
    const struct {
        const char* plugin;
        const char* helperFolder;
    } cases[] = {{"libtestorigin.so", "plugins"}, {"libtestoriginlib.so", "lib"}};
    const std::string helper =
        std::string(AppDir::testPluginDir()) + "/helper/libravlontesthelper.so.1";
    for (const auto& c : cases) {
        for (const int user : {-1, Nobody}) {
            SCOPED_TRACE(std::string(c.plugin) + (user < 0 ? " as root" : " as nobody"));
            AppDir app;
            mode(top(app), 0755);
            app.copyPlugin(c.plugin);
            fs::copy_file(helper,
                          app.file(std::string(c.helperFolder) + "/libravlontesthelper.so.1"));
            app.writeFile("ravlon.xml", ScanConfiguration);
            faults::LaunchOptions options;
            options.args = {"-l", "low"};
            options.userId = user;
            const RunResult result = faults::launch(app, options);
            EXPECT_EQ(result.exitCode, 0) << result.err;
            EXPECT_NE(result.out.find(ReportRow), std::string::npos);
            EXPECT_EQ(result.err, "");
        }
    }
}

// At -o, a root run follows a link only when root owns it or its owner owns what it names;
// otherwise the run ends with exit code 4 and a record that names the link, and what the link
// names stays as it was. A user's links to that user's own files still work.
TEST_F(RootRun, WritesThroughALinkOnlyWhereTheLinksOwnerCould) {
    struct Case {
        const char* name;
        const char* link;  // made in u/, a folder of nobody's, and owned by owner
        uid_t owner;
        const char* output;   // the -o name below u/
        const char* refused;  // the link the record names, below u/; null: the run writes
    };
    const Case cases[] = {
        {"nobody's link to a file of root's", "<top>/root-only", Nobody, "report.xml",
         "report.xml"},
        {"nobody's link that names nothing yet", "<top>/new.xml", Nobody, "report.xml",
         "report.xml"},
        {"nobody's link to a folder of root's on the way", "<top>", Nobody, "dir/root-only", "dir"},
        {"root's link to a file of root's", "<top>/root-only", 0, "report.xml", nullptr},
        {"nobody's link to nobody's file", "<top>/u/own.xml", Nobody, "report.xml", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AppDir app;
        scanningApp(app);
        const std::string theirs = nobodysFolder(app);
        const std::string name = std::string(c.output).substr(0, std::string(c.output).find('/'));
        fs::create_symlink(expanded(c.link, app), theirs + "/" + name);
        owner(theirs + "/" + name, c.owner);

        faults::LaunchOptions options;
        options.args = {"-l", "low", "-o", theirs + "/" + c.output};
        const RunResult root = faults::launch(app, options);
        if (c.refused != nullptr) {
            EXPECT_EQ(root.exitCode, 4) << root.err;
            EXPECT_NE(
                root.err.find("the link " + theirs + "/" + c.refused + " is owned by uid 65534"),
                std::string::npos)
                << root.err;
            EXPECT_FALSE(AppDir::exists(top(app) + "/new.xml"));
        } else {
            EXPECT_EQ(root.exitCode, 0) << root.err;
            EXPECT_NE(AppDir::readFile(theirs + "/" + c.output).find(ReportRow), std::string::npos);
        }
        if (c.owner != 0) {
            EXPECT_EQ(AppDir::readFile(rootOnlyFile(app)), "root's own\n");
        }
    }
}

// Every link of a chain is judged, not only the first: the links that a link's text leads
// through, at the name and in the folders above it, relative or absolute.
TEST_F(RootRun, WritesThroughAChainOfLinksOnlyWhenEveryLinkMayBeFollowed) {
    struct Link {
        const char* at;  // below <top>
        const char* names;
        uid_t owner;
    };
    struct Case {
        const char* name;
        std::vector<Link> links;
        const char* output;   // the -o name below <top>
        const char* refused;  // the link the record names, below <top>; null: the run writes
    };
    const Case cases[] = {
        {"root's link to nobody's link to a file of root's",
         {{"out.xml", "<top>/u/hop", 0}, {"u/hop", "<top>/root-only", Nobody}},
         "out.xml",
         "u/hop"},
        {"root's relative link to nobody's relative link",
         {{"u/a", "b", 0}, {"u/b", "../root-only", Nobody}},
         "u/a",
         "u/b"},
        {"root's link to a folder through nobody's link on the way",
         {{"dir", "<top>/u/via", 0}, {"u/via", "<top>", Nobody}},
         "dir/root-only",
         "u/via"},
        {"root's link whose text passes through nobody's folder link",
         {{"out.xml", "<top>/u/via/root-only", 0}, {"u/via", "<top>", Nobody}},
         "out.xml",
         "u/via"},
        {"a chain of root's links to a file of root's",
         {{"out.xml", "hop", 0}, {"hop", "<top>/root-only", 0}},
         "out.xml",
         nullptr},
        {"nobody's chain to nobody's file",
         {{"u/a", "<top>/u/b", Nobody}, {"u/b", "own.xml", Nobody}},
         "u/a",
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AppDir app;
        scanningApp(app);
        const std::string theirs = nobodysFolder(app);
        for (const Link& link : c.links) {
            const std::string at = top(app) + "/" + link.at;
            fs::create_symlink(expanded(link.names, app), at);
            owner(at, link.owner);
        }

        faults::LaunchOptions options;
        options.args = {"-l", "low", "-o", top(app) + "/" + c.output};
        const RunResult root = faults::launch(app, options);
        if (c.refused != nullptr) {
            EXPECT_EQ(root.exitCode, 4) << root.err;
            EXPECT_NE(
                root.err.find("the link " + top(app) + "/" + c.refused + " is owned by uid 65534"),
                std::string::npos)
                << root.err;
            EXPECT_EQ(AppDir::readFile(rootOnlyFile(app)), "root's own\n");
        } else {
            EXPECT_EQ(root.exitCode, 0) << root.err;
            EXPECT_NE(AppDir::readFile(top(app) + "/" + c.output).find(ReportRow),
                      std::string::npos);
        }
    }
}

// A name of the run's own standard output is that descriptor: a log opened for appending keeps
// its earlier lines, as root and as another user.
TEST_F(RootRun, StandardOutputByNameIsAppendedTo) {
    AppDir app;
    mode(top(app), 0755);
    app.copyPlugin("libtestplugin.so");
    app.writeFile("ravlon.xml", ScanConfiguration);
    const std::string log = top(app) + "/log";
    for (const char* name : {"/dev/stdout", "/dev/fd/1", "/proc/self/fd/1"}) {
        for (const char* user : {"", "setpriv --reuid=65534 --regid=65534 --clear-groups "}) {
            SCOPED_TRACE(std::string(name) + " " + user);
            testsupport::writeFile(log, "earlier\n");
            mode(log, 0666);
            const std::string command =
                std::string(user) + "'" + app.executable() + "' -o " + name + " >> '" + log + "'";
            ASSERT_EQ(std::system(command.c_str()), 0) << command;
            const std::string text = AppDir::readFile(log);
            EXPECT_EQ(text.rfind("earlier\n<?xml", 0), 0u) << text;
            EXPECT_NE(text.find(ReportRow), std::string::npos);
            EXPECT_EQ(AppDir::entries(top(app)).count("log"), 1u);
        }
    }
}

}  // namespace
