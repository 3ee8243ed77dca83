// Inputs that are not files never stall or swamp a run, the trace settings are held to sound
// ranges, a trace that cannot be written costs nothing and prints nothing, an out-of-range
// priority change is held to the system's range like any other, and a failed allocation ends
// the run with a record.
#include "Launch.h"
#include "ScanFixture.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

using testsupport::AppDir;
using testsupport::RunResult;

// User and group id the child takes on when the tests themselves run as root.
const int Nobody = 65534;
// Stands in the report on standard output just when a run succeeds, so the input cases look for it
// at exit code 0 and for its absence otherwise.
const std::string ReportRow = "<A>a:code1</A>";

// Both settings reach the test plug-in as text. The tests raise one at a time to make a run
// larger: "300" for generate fills small trace files, "20000000" exhausts a limited address space,
// and "2000" for extraExpressions lengthens the trace listing but not the report.
std::string configuration(const std::string& generate = "2",
                          const std::string& extraExpressions = "0") {
    return scan::document(scan::pluginSettings("test", {{"generate", generate},
                                                        {"extraExpressions", extraExpressions}}),
                          scan::provider("p", "test.list", "test.info", " type=\"\""),
                          scan::table("T", "1.0", scan::column("A", "infoName=\"a\""), {"p"}));
}

// Removes the path first because mkfifo fails with EEXIST on an existing name, and the scene has
// already written ravlon.xml. A failed assertion leaves only this helper, not the calling test.
void fifo(const std::string& path) {
    fs::remove(path);
    ASSERT_EQ(mkfifo(path.c_str(), 0644), 0) << path;
}

// A sparse file of a gibibyte: its size costs no disk.
void gibibyte(const std::string& path) {
    // The file must exist before resize_file can extend it.
    testsupport::writeFile(path, "key=value\n");
    fs::resize_file(path, 1ull << 30);
}

// A fresh application directory and launch options for one run. The constructor sets up a run that
// works; a case then spoils one input or replaces the arguments before the child is started, since
// the options are read at launch.
struct Scene {
    Scene() {
        app.copyPlugin("libtestplugin.so");
        app.writeFile("ravlon.xml", configuration());
        options.args = {"-l", "high"};
    }
    AppDir app;
    faults::LaunchOptions options;
};

struct InputCase {
    const char* name;
    // A plain function pointer, so the lambdas in the table can capture nothing and must reach
    // everything through the scene.
    void (*prepare)(Scene&);
    // Zero also demands the report row on standard output; any other value demands that the row is
    // missing.
    int exitCode;
    // A piece of standard error, <app> standing for the application directory; null: nothing
    // is written there.
    const char* record;
};

const InputCase InputCases[] = {
    {"-c names a FIFO",
     [](Scene& s) {
         fifo(s.app.file("conf.xml"));
         s.options.args.insert(s.options.args.end(), {"-c", s.app.file("conf.xml")});
     },
     5, "the configuration file <app>/conf.xml is not a regular file"},
    {"-c names a device",
     [](Scene& s) {
         // Reading /dev/zero never meets an end of file, so a reader that waits for one would not
         // finish.
         s.options.args.insert(s.options.args.end(), {"-c", "/dev/zero"});
     },
     5, "the configuration file /dev/zero is not a regular file"},
    {"-c names a directory",
     [](Scene& s) {
         s.options.args.insert(s.options.args.end(), {"-c", s.app.file("plugins")});
     },
     5, "the configuration file <app>/plugins cannot be read"},
    {"-c names a gibibyte",
     [](Scene& s) {
         // 1073741824 bytes, sixteen times the limit of 67108864 that the record names.
         gibibyte(s.app.file("conf.xml"));
         s.options.args.insert(s.options.args.end(), {"-c", s.app.file("conf.xml")});
     },
     5, "the configuration file <app>/conf.xml is larger than 67108864 bytes"},
    {"the default configuration file is a FIFO", [](Scene& s) { fifo(s.app.file("ravlon.xml")); },
     5, "the configuration file <app>/ravlon.xml is not a regular file"},
    {"Qor.properties is a FIFO", [](Scene& s) { fifo(s.app.file("Qor.properties")); }, 13,
     "unable to read configuration file ( err = 13 )"},
    {"Qor.properties is a gibibyte", [](Scene& s) { gibibyte(s.app.file("Qor.properties")); }, 13,
     "unable to read configuration file ( err = 13 )"},
    {"QorTrace.properties is a FIFO",
     [](Scene& s) {
         // The cases with a null record drop "-l high", because they require standard error to be
         // completely empty.
         s.options.args.clear();
         fifo(s.app.file("QorTrace.properties"));
     },
     0, nullptr},
    {"QorTrace.properties is a gibibyte",
     [](Scene& s) {
         s.options.args.clear();
         gibibyte(s.app.file("QorTrace.properties"));
     },
     0, nullptr},
    {"trace.file is a FIFO",
     [](Scene& s) {
         s.options.args.clear();
         s.app.writeFile("QorTrace.properties", "trace.level=3\ntrace.file=trace.fifo\n");
         // Opening a FIFO for writing normally blocks until a reader appears, and here none ever
         // does.
         fifo(s.app.file("trace.fifo"));
     },
     0, nullptr},
    {"trace.file is /dev/full",
     [](Scene& s) {
         s.options.args.clear();
         // /dev/full opens like a writable file but fails each write with ENOSPC, so this covers
         // an error that comes only after a successful open.
         s.app.writeFile("QorTrace.properties", "trace.level=3\ntrace.file=/dev/full\n");
     },
     0, nullptr},
    // The trace's writes fail partway (its listing passes the limit, the report does not).
    {"the trace file cannot be written",
     [](Scene& s) {
         s.options.args.clear();
         s.app.writeFile("ravlon.xml", configuration("2", "2000"));
         s.app.writeFile("QorTrace.properties", "trace.level=3\ntrace.file=ravlon.trace\n");
         // Crossing this limit raises SIGXFSZ, which execChild puts back to its default action of
         // ending the process. The run therefore has to cope with the signal itself to exit with
         // 0.
         s.options.fileSizeLimit = 16384;
     },
     0, nullptr},
    {"a plug-in is a FIFO, for any user",
     [](Scene& s) {
         fifo(s.app.file("plugins/libfifo.so"));
         // Root is not held back by file permissions, so a root test run switches the child to an
         // ordinary user. The directory above the application is opened to 0755 first, or that
         // user might be unable to reach the application at all.
         if (geteuid() == 0) {
             fs::permissions(fs::path(s.app.path()).parent_path(), fs::perms(0755));
             s.options.userId = Nobody;
         }
     },
     0, "plug-in <app>/plugins/libfifo.so is not loaded: it is not a regular file"},
};

// Replaces the first marker only; 5 is the length of "<app>". A record without the marker, such as
// the one for /dev/zero, comes back unchanged.
std::string expanded(std::string text, const AppDir& app) {
    const std::size_t at = text.find("<app>");
    return at == std::string::npos ? text : text.replace(at, 5, app.path());
}

TEST(Inputs, WhatIsNotAFileNeverStallsOrSwampsARun) {
    for (const InputCase& c : InputCases) {
        SCOPED_TRACE(c.name);
        Scene scene;
        c.prepare(scene);
        // Child is used directly, not launch(), so that the wait can have its own limit of 30
        // seconds.
        faults::Child child(scene.app, scene.options);
        const RunResult result = child.wait(30);
        // A stall ends the whole test at this case, while the expectations below let the remaining
        // cases run.
        ASSERT_FALSE(result.timedOut) << "the run stalled";
        EXPECT_EQ(result.signal, 0);
        EXPECT_EQ(result.exitCode, c.exitCode) << result.err;
        if (c.record != nullptr) {
            EXPECT_NE(result.err.find(expanded(c.record, scene.app)), std::string::npos)
                << result.err;
        } else {
            EXPECT_EQ(result.err, "");
        }
        // Checks both directions: a failed run must not print the row, and a successful one must.
        EXPECT_EQ(c.exitCode == 0, result.out.find(ReportRow) != std::string::npos);
    }
}

TEST(TraceSettings, SizesAndCountsOutOfRangeTakeTheNearestBound) {
    const struct {
        const char* settings;
        std::vector<std::string> warnings;
    } cases[] = {
        {"trace.maxSize=1\ntrace.maxFiles=200000\n",
         {"trace.maxSize=1 is out of range (65536 to 1073741824): 65536 is used",
          "trace.maxFiles=200000 is out of range (0 to 100): 100 is used"}},
        {"trace.maxSize=99999999999999999999\ntrace.maxFiles=-1\n",
         {"trace.maxSize=99999999999999999999 is out of range (65536 to 1073741824): "
          "1073741824 is used",
          "trace.maxFiles=-1 is out of range (0 to 100): 0 is used"}},
        {"trace.maxSize=big\ntrace.maxFiles=4\n",
         {"trace.maxSize=big is not a number: 1048576 is used"}},
        {"trace.maxSize=65536\ntrace.maxFiles=0\n", {}},
    };
    // The twenty-digit size does not fit in 64 bits, yet it must count as too large and give the
    // upper bound, not as text that is no number. The last case sits exactly on two bounds, 65536
    // and 0, and must bring no warning.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.settings);
        Scene scene;
        scene.options.args.clear();
        // Enough records to rotate a small file many times over.
        scene.app.writeFile("ravlon.xml", configuration("300"));
        scene.app.writeFile(
            "QorTrace.properties",
            std::string("trace.level=3\ntrace.file=trace/ravlon.trace\n") + c.settings);
        const RunResult result = faults::launch(scene.app, scene.options);
        EXPECT_EQ(result.exitCode, 0) << result.err;
        EXPECT_EQ(result.err, "");
        std::string trace;
        // Rotation can spread the records over several files, so all of them are joined. Their
        // order does not matter, as only single pieces of text are searched for.
        for (const std::string& name : AppDir::entries(scene.app.file("trace"))) {
            trace += AppDir::readFile(scene.app.file("trace/" + name));
        }
        // At most 100 rotated files, the upper bound of trace.maxFiles, plus the one being
        // written.
        EXPECT_LE(AppDir::entries(scene.app.file("trace")).size(), 101u);
        for (const std::string& warning : c.warnings) {
            EXPECT_NE(trace.find(" W Tracer::initialize(int, const char*) "), std::string::npos);
            EXPECT_NE(trace.find(warning), std::string::npos) << warning;
        }
        EXPECT_EQ(trace.find(" W Tracer::initialize") == std::string::npos, c.warnings.empty());
    }
}

TEST(PrioritySetting, EveryChangeBeyondTheSystemsRangeIsHeldToItAndTraced) {
    errno = 0;
    // The child inherits this nice value through fork and exec, so it is the starting point for
    // the expected result.
    const int nice = getpriority(PRIO_PROCESS, 0);
    const struct {
        const char* value;
        long change;
    } cases[] = {
        {"99999999999", 99999999999L},
        {"2147483647", 2147483647L},
        {"40", 40},
        {"-99999999999", -99999999999L},
        {"1", 1},
        {"0", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        // From a nice value of 0, a change of 40 gives wanted 40 and applied 19, so the record
        // must appear; a change of 1 gives 1 for both and must stay silent. The sum is made in
        // long, as 2147483647 plus a positive nice value would overflow an int.
        const long wanted = nice + c.change;
        const long applied = std::clamp(wanted, -20L, 19L);
        if (applied < nice && geteuid() != 0) {
            continue;  // only root may raise the priority
        }
        Scene scene;
        scene.app.writeProperties(std::string("dalvex.changepriority=") + c.value + "\n");
        scene.options.args = {"-l", "medium"};
        const RunResult result = faults::launch(scene.app, scene.options);
        EXPECT_EQ(result.exitCode, 0) << result.err;
        const std::string record = std::string("dalvex.changepriority=") + c.value +
                                   " is beyond the system's range of nice values (-20 to 19): "
                                   "the nice value " +
                                   std::to_string(applied) + " is used";
        EXPECT_EQ(result.err.find(record) != std::string::npos, wanted != applied) << result.err;
    }
}

TEST(Memory, AFailedAllocationEndsTheRunWithARecord) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer needs more address space than the limit leaves";
#endif
    // The limit is set before exec, so it would bind the wrapper as well as the program.
    if (!AppDir::wrapper().empty()) {
        GTEST_SKIP() << "not under " << AppDir::wrapper();
    }
    Scene scene;
    scene.options.args = {"-l", "low", "-o", scene.app.file("report.xml")};
    scene.app.writeFile("previous", "previous report\n");
    // An earlier report stands at the output path, to show that a failed run leaves it as it was.
    fs::copy_file(scene.app.file("previous"), scene.app.file("report.xml"));
    scene.app.writeFile("ravlon.xml", configuration("20000000"));
    // 536870912 bytes, applied to the child only.
    scene.options.addressSpaceLimit = 512ull << 20;
    const RunResult result = faults::launch(scene.app, scene.options);
    // The run must end by its own exit: an uncaught allocation failure would abort and show up as
    // a signal.
    EXPECT_EQ(result.signal, 0);
    EXPECT_EQ(result.exitCode, 8) << result.err;
    EXPECT_NE(result.err.find(" E main(int, char**) "), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("out of memory: the run is ended"), std::string::npos) << result.err;
    EXPECT_EQ(AppDir::readFile(scene.app.file("report.xml")), "previous report\n");
}

}  // namespace
