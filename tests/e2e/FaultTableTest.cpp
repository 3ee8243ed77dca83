// The fault table: each case runs the built binary in an application directory of its own,
// with a fault in its output, a plug-in, an input file or the size of the configuration, and
// checks the exit code, a trace record and what became of the report. Every case also holds
// the promises that cover all of them: no signal, an exit code that the program documents, a
// report that is complete wherever the run succeeds, and a previous report that stays byte
// for byte as it was wherever the run fails.
#include "Common/Result.h"
#include "Launch.h"
#include "Reference.h"
#include "ScanFixture.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;

using faults::Child;
using faults::LaunchOptions;
using testsupport::AppDir;
using testsupport::RunResult;
using Properties = std::vector<std::pair<std::string, std::string>>;

const std::size_t Mebibyte = 1024 * 1024;
// A literal's bytes, NULs included.
template <std::size_t N>
std::string bytes(const char (&text)[N]) {
    return std::string(text, N - 1);
}

// Not a report at all, so that any rewrite shows.
const std::string Previous = bytes("previous report\n\x01\x00\xff kept\n");

bool isDocumentedExitStatus(int status) {
    for (const Result::ExitStatus& row : Result::ExitStatuses) {
        if (row.status == status) {
            return true;
        }
    }
    return false;
}

// Every byte value, sixteen times over: NUL, line ends, '=', '#', '<' and invalid UTF-8 among them.
std::string binaryGarbage() {
    std::string bytes;
    for (int round = 0; round < 16; ++round) {
        for (int value = 0; value < 256; ++value) {
            bytes += static_cast<char>(value);
        }
    }
    return bytes;
}

// A lone continuation byte, bytes that never occur, a cut sequence, an overlong '/', a surrogate.
const std::string InvalidUtf8 = "\x80\xff\xfe\xe2\x82(\xc0\xaf\xed\xa0\x80";

std::string tenMebibyteLine() {
    return std::string(10 * Mebibyte, 'x');
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
    const std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

const std::string TwoColumns =
    scan::column("A", "infoName=\"a\"") + scan::column("B", "infoName=\"b\"");

// The test plug-in with these properties, one provider of its codes and table T.
std::string testConfiguration(const Properties& plugin,
                              const std::string& providerAttributes = std::string(),
                              const std::string& columns = TwoColumns) {
    return scan::document(
        scan::pluginSettings("test", plugin),
        scan::provider("p", "test.list", "test.info", " type=\"\"" + providerAttributes),
        scan::table("T", "1.0", columns, {"p"}));
}

const std::string DefaultConfiguration = testConfiguration({{"generate", "3"}});

// The report of testConfiguration({{"generate", N}}).
std::string generatedReport(int codes) {
    std::string rows;
    for (int i = 0; i < codes; ++i) {
        const std::string code = "code" + std::to_string(i);
        rows += scan::row("T", "1.0", {"<A>a:" + code + "</A>", "<B>b:" + code + "</B>"});
    }
    return scan::report(rows);
}

// The report of DefaultConfiguration.
std::string defaultReport() {
    return generatedReport(3);
}

std::size_t occurrences(const std::string& text, const std::string& piece) {
    std::size_t count = 0;
    for (std::size_t at = text.find(piece); at != std::string::npos;
         at = text.find(piece, at + piece.size())) {
        ++count;
    }
    return count;
}

// The texts of every element <name>...</name>, in order.
std::vector<std::string> values(const std::string& report, const std::string& name) {
    const std::string open = "<" + name + ">";
    const std::string close = "</" + name + ">";
    std::vector<std::string> found;
    for (std::size_t at = report.find(open); at != std::string::npos; at = report.find(open, at)) {
        at += open.size();
        const std::size_t end = report.find(close, at);
        if (end == std::string::npos) {
            break;
        }
        found.push_back(report.substr(at, end - at));
    }
    return found;
}

bool validUtf8(const std::string& text) {
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        const std::size_t length = lead < 0x80                   ? 1
                                   : lead >= 0xC2 && lead < 0xE0 ? 2
                                   : lead >= 0xE0 && lead < 0xF0 ? 3
                                   : lead >= 0xF0 && lead < 0xF5 ? 4
                                                                 : 0;
        if (length == 0 || i + length > text.size()) {
            return false;
        }
        unsigned long value = length == 1 ? lead : lead & (0x7F >> length);
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) {
                return false;
            }
            value = (value << 6) | (next & 0x3F);
        }
        const unsigned long smallest[] = {0, 0, 0x80, 0x800, 0x10000};
        if (value < smallest[length] || value > 0x10FFFF || (value >= 0xD800 && value < 0xE000)) {
            return false;
        }
        i += length;
    }
    return true;
}

// The first bytes of a long text, for failure messages.
std::string head(const std::string& text) {
    return text.size() <= 3000 ? text : text.substr(0, 3000) + "...";
}

// One case's application directory and run. By default the run traces at -l low and writes
// out/report.xml, where a previous report stands.
struct Scene {
    Scene() {
        app.copyPlugin("libtestplugin.so");
        app.writeFile("ravlon.xml", DefaultConfiguration);
        app.writeFile("out/report.xml", Previous);
        reportPath = app.file("out/report.xml");
        output = reportPath;
    }
    // The file systems of the case go before the directory that holds them.
    ~Scene() {
        for (const std::string& point : mountPoints) {
            umount2(point.c_str(), MNT_DETACH);
        }
    }
    Scene(const Scene&) = delete;
    Scene& operator=(const Scene&) = delete;
    const std::string& report() const { return reportPath; }
    LaunchOptions launchOptions() const {
        LaunchOptions options = extra;
        options.args.clear();
        if (!level.empty()) {
            options.args.insert(options.args.end(), {"-l", level});
        }
        if (!output.empty()) {
            options.args.insert(options.args.end(), {"-o", output});
        }
        options.args.insert(options.args.end(), extra.args.begin(), extra.args.end());
        return options;
    }

    AppDir app;
    // The file that holds the previous report, alone in its directory.
    std::string reportPath;
    // The value of -l; empty: no -l, so tracing follows QorTrace.properties.
    std::string level = "low";
    // The value of -o; empty: standard output.
    std::string output;
    // Further words (after -l and -o) and the faults around the process.
    LaunchOptions extra;
    // A run of its own instead of one launch.
    RunResult (*run)(Scene&) = nullptr;
    std::vector<std::string> mountPoints;
};

// A file system of its own, seen only by this test process and its runs (the process takes a
// mount namespace of its own first), at a new folder below the application directory; its
// Needs the right to mount: the case is skipped without it (fails under CI=true).
void mountTmpfs(Scene& scene, const std::string& relative, const char* options,
                unsigned long flags = 0) {
    static const bool ownNamespace =
        unshare(CLONE_NEWNS) == 0 &&
        mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    const std::string point = scene.app.file(relative);
    fs::create_directories(point);
    if (!ownNamespace || mount("tmpfs", point.c_str(), "tmpfs", flags, options) != 0) {
        REFERENCE_MISSING() << "no file system can be mounted here";
    }
    scene.mountPoints.push_back(point);
}

// A previous report in a file system of 64 KiB that the report of 2,000 codes does not fit.
void previousReportOnAFullFileSystem(Scene& scene) {
    mountTmpfs(scene, "full", "size=64k");
    if (::testing::Test::IsSkipped() || ::testing::Test::HasFatalFailure()) {
        return;
    }
    scene.app.writeFile("full/report.xml", Previous);
    scene.reportPath = scene.output = scene.app.file("full/report.xml");
    scene.app.writeFile("ravlon.xml", testConfiguration({{"generate", "2000"}}));
}

// -o names a symbolic link at link.xml that leads to target.
void outputThroughALink(Scene& scene, const std::string& target) {
    scene.output = scene.app.file("link.xml");
    fs::create_symlink(target, scene.output);
}

void expectLinkKept(const Scene& scene, const RunResult&) {
    EXPECT_TRUE(fs::is_symlink(scene.output)) << "the link was replaced";
}

// One table and two columns, named as given (XML text: escaped where it must be).
std::string namedConfiguration(const std::string& table, const std::string& column,
                               const std::string& version = "1.0") {
    return scan::document(
        scan::pluginSettings("test", {{"generate", "2"}}),
        scan::provider("p", "test.list", "test.info", " type=\"\""),
        scan::table(table, version,
                    scan::column("A", "infoName=\"a\"") + scan::column(column, "infoName=\"b\""),
                    {"p"}));
}

// The same document with its section renamed, for -m and -p.
std::string inSection(std::string document, const std::string& section) {
    document = replaced(document, "<Xml>", "<" + section + ">");
    return replaced(document, "</Xml>", "</" + section + ">");
}

// The dpkg plug-in alone, on a status file whose faulty middle lies between two sound packages.
void statusFileBetweenTwoPackages(Scene& scene, const std::string& middle) {
    scene.app.removeFile("plugins/libtestplugin.so");
    scene.app.copyPlugin(std::string(AppDir::buildDir()) + "/plugins/libdpkg.so");
    scene.app.writeFile("dpkg/status",
                        "Package: alpha\nStatus: install ok installed\nVersion: 1.0\n"
                        "Architecture: amd64\nDescription: first\n\n" +
                            middle +
                            "\n\nPackage: beta\nStatus: install ok installed\nVersion: 2.0\n"
                            "Architecture: amd64\nDescription: second\n");
    scene.app.writeFile(
        "ravlon.xml",
        scan::document(scan::pluginSettings("dpkg", {{"admindir", scene.app.file("dpkg")},
                                                     {"architecture", "amd64"}}),
                       scan::provider("Packages", "dpkg.packages", "dpkg.field",
                                      " type=\"installed\" failOnError=\"true\""),
                       scan::table("Software", "1.0",
                                   scan::column("Name", "infoName=\"##value(code)##\"") +
                                       scan::column("Version", "infoName=\"Version\""),
                                   {"Packages"})));
}

void expectPackages(const std::string& report, const std::vector<std::string>& names,
                    const std::vector<std::string>& versions) {
    EXPECT_EQ(values(report, "Name"), names);
    EXPECT_EQ(values(report, "Version"), versions);
}

void expectDefaultReport(const Scene& scene, const RunResult&) {
    EXPECT_EQ(AppDir::readFile(scene.report()), defaultReport());
}

std::string properties(const Scene& scene) {
    return AppDir::readFile(scene.app.file("Qor.properties"));
}

// The report is computed whole before it is written: the run is killed once a new file has
// grown beside the report, that is partway through writing it.
RunResult killedPartwayThenRunAgain(Scene& scene) {
    const std::string directory = fs::path(scene.report()).parent_path().string();
    scene.app.writeFile("ravlon.xml",
                        testConfiguration({{"generate", "200000"}, {"valueSize", "100"}}, "",
                                          scan::column("A", "infoName=\"a\"")));
    {
        Child victim(scene.app, scene.launchOptions());
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        bool killed = false;
        while (!killed && victim.running() && std::chrono::steady_clock::now() < deadline) {
            for (const std::string& name : AppDir::entries(directory)) {
                std::error_code error;
                const std::uintmax_t size = fs::file_size(directory + "/" + name, error);
                if (name != "report.xml" && !error && size > 0) {
                    victim.kill(SIGKILL);
                    killed = true;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        const RunResult victimResult = victim.wait();
        EXPECT_EQ(victimResult.signal, SIGKILL)
            << "not killed partway: exit " << victimResult.exitCode << "\n"
            << victimResult.err;
        EXPECT_TRUE(AppDir::readFile(scene.report()) == Previous) << "the previous report is lost";
        EXPECT_EQ(AppDir::entries(directory).size(), 2u)
            << "the killed run leaves its partial file";
    }
    scene.app.writeFile("ravlon.xml", DefaultConfiguration);
    return faults::launch(scene.app, scene.launchOptions());
}

struct FaultCase {
    const char* name;
    void (*prepare)(Scene&);
    int exitCode;
    // A piece of the trace on standard error; null: the run traces nothing there.
    const char* record;
    // What else the case shows of the report; null: the common checks only.
    void (*check)(const Scene&, const RunResult&);
    // Too slow under a memory checker.
    bool slow;
    // A fault of the system that this case shows and that is not mended yet: the case is
    // skipped with this text.
    const char* openFault = nullptr;
};

void PrintTo(const FaultCase& fault, std::ostream* stream) {
    *stream << fault.name;
}

const FaultCase FaultCases[] = {
    // Output faults.
    {"OutputDeviceFull", [](Scene& s) { s.output = "/dev/full"; }, 8,
     "Unable to write the report to /dev/full: No space left on device", nullptr, false},
    {"StandardOutputClosed",
     [](Scene& s) {
         s.output.clear();
         s.extra.closeStandardOutput = true;
     },
     8, "Unable to write the report to standard output: Bad file descriptor", nullptr, false},
    // The trace file opened at start must not take the closed descriptor of standard output.
    {"StandardOutputClosedWhileTracingToAFile",
     [](Scene& s) {
         s.level.clear();
         s.output.clear();
         s.extra.closeStandardOutput = true;
         s.app.writeFile("QorTrace.properties", "trace.level=1\ntrace.file=ravlon.trace\n");
     },
     8, nullptr,
     [](const Scene& s, const RunResult&) {
         const std::string trace = AppDir::readFile(s.app.file("ravlon.trace"));
         EXPECT_NE(trace.find("Unable to write the report to standard output"), std::string::npos)
             << head(trace);
         EXPECT_EQ(trace.find("<VelbrinQorRegistryScan>"), std::string::npos) << head(trace);
     },
     false},
    {"FileSizeLimitHitPartway",
     [](Scene& s) {
         s.app.writeFile("ravlon.xml", testConfiguration({{"generate", "2000"}}));
         s.extra.fileSizeLimit = 16 * 1024;
     },
     8, "report.xml: File too large", nullptr, false},
    {"StandardOutputIntoAClosedPipe",
     [](Scene& s) {
         s.output.clear();
         s.extra.closedPipeOutput = true;
     },
     8, "Unable to write the report to standard output: Broken pipe", nullptr, false},
    {"OutputFileSystemFull", previousReportOnAFullFileSystem, 8,
     "full/report.xml: No space left on device", nullptr, false},
    {"OutputFileSystemReadOnly",
     [](Scene& s) {
         mountTmpfs(s, "readonly", "size=64k", MS_RDONLY);
         s.output = s.app.file("readonly/report.xml");
     },
     4, "readonly/report.xml (err = -1501): Read-only file system", nullptr, false},
    {"OutputFileSystemWithoutInodes",
     [](Scene& s) {
         mountTmpfs(s, "noinodes", "nr_inodes=1");
         s.output = s.app.file("noinodes/report.xml");
     },
     4, "noinodes/report.xml (err = -1501): No space left on device", nullptr, false},
    {"OutputPathThroughAFile", [](Scene& s) { s.output = s.app.file("Qor.properties/report.xml"); },
     4, "Qor.properties/report.xml (err = -1501): Not a directory", nullptr, false},
    {"OutputDirectoryReadOnly",
     [](Scene& s) {
         fs::create_directories(s.app.file("readonly"));
         fs::permissions(s.app.file("readonly"), fs::perms(0555));
         s.output = s.app.file("readonly/report.xml");
         if (geteuid() == 0) {
             // Directory modes do not bind root: run as nobody in a tree nobody can read.
             fs::permissions(fs::path(s.app.path()).parent_path(), fs::perms(0755));
             s.extra.userId = 65534;
         }
     },
     4, "readonly/report.xml (err = -1501): Permission denied",
     [](const Scene& s, const RunResult&) { EXPECT_TRUE(fs::is_empty(s.app.file("readonly"))); },
     false},
    // Without room for a temporary file beside it, a previous report is not written over.
    {"OutputDirectoryReadOnlyAroundAWritablePreviousReport",
     [](Scene& s) {
         s.app.writeFile("readonly/report.xml", Previous);
         fs::permissions(s.app.file("readonly/report.xml"), fs::perms(0666));
         fs::permissions(s.app.file("readonly"), fs::perms(0555));
         s.reportPath = s.output = s.app.file("readonly/report.xml");
         s.app.writeFile("ravlon.xml", testConfiguration({{"generate", "2000"}}));
         s.extra.fileSizeLimit = 16 * 1024;
         if (geteuid() == 0) {
             fs::permissions(fs::path(s.app.path()).parent_path(), fs::perms(0755));
             s.extra.userId = 65534;
         }
     },
     4, "readonly/report.xml (err = -1501): Permission denied", nullptr, false},
    // A link at the name: its target is replaced like a report at the name itself.
    {"SymbolicLinkToThePreviousReport", [](Scene& s) { outputThroughALink(s, s.report()); }, 0,
     nullptr,
     [](const Scene& s, const RunResult& result) {
         expectLinkKept(s, result);
         expectDefaultReport(s, result);
     },
     false},
    {"RelativeSymbolicLinksInAChain",
     [](Scene& s) {
         fs::create_directories(s.app.file("links"));
         fs::create_symlink("../out/report.xml", s.app.file("links/b.xml"));
         outputThroughALink(s, "links/b.xml");
     },
     0, nullptr,
     [](const Scene& s, const RunResult& result) {
         expectLinkKept(s, result);
         EXPECT_TRUE(fs::is_symlink(s.app.file("links/b.xml")));
         expectDefaultReport(s, result);
     },
     false},
    {"SymbolicLinkIntoAFullFileSystem",
     [](Scene& s) {
         previousReportOnAFullFileSystem(s);
         outputThroughALink(s, s.report());
     },
     8, "link.xml: No space left on device", expectLinkKept, false},
    {"SymbolicLinkToADevice", [](Scene& s) { outputThroughALink(s, "/dev/full"); }, 8,
     "link.xml: No space left on device", expectLinkKept, false},
    {"KilledPartwayThroughALargeReport", [](Scene& s) { s.run = killedPartwayThenRunAgain; }, 0,
     nullptr, expectDefaultReport, true},

    // Plug-in faults.
    {"EvaluateThrows",
     [](Scene& s) {
         s.app.writeFile("ravlon.xml",
                         testConfiguration({{"generate", "3"}, {"throwIn", "evaluate"}}));
     },
     0, "expression threw an exception from evaluate: test plug-in throws from evaluate",
     [](const Scene& s, const RunResult&) {
         EXPECT_EQ(AppDir::readFile(s.report()), scan::report(""));
     },
     false},
    {"EvaluateThrowsInAProviderThatFailsOnError",
     [](Scene& s) {
         s.app.writeFile("ravlon.xml",
                         testConfiguration({{"generate", "3"}, {"throwIn", "evaluate"}},
                                           " failOnError=\"true\""));
     },
     52, "expression threw an exception from evaluate: test plug-in throws from evaluate",
     [](const Scene& s, const RunResult&) {
         EXPECT_EQ(AppDir::readFile(s.report()), scan::report(""));
     },
     false},
    {"GetExpressionThrows",
     [](Scene& s) {
         s.app.writeFile("ravlon.xml",
                         testConfiguration({{"generate", "3"}, {"throwIn", "getExpression"}},
                                           " failOnError=\"true\""));
     },
     52, "plugin threw an exception from getExpression: test plug-in throws from getExpression",
     [](const Scene& s, const RunResult&) {
         EXPECT_EQ(AppDir::readFile(s.report()), scan::report(""));
     },
     false},
    {"MillionCodes",
     [](Scene& s) {
         s.app.writeFile("ravlon.xml", testConfiguration({{"generate", "1000000"}}, "",
                                                         scan::column("A", "infoName=\"a\"")));
     },
     0, nullptr,
     [](const Scene& s, const RunResult&) {
         const std::string report = AppDir::readFile(s.report());
         EXPECT_EQ(occurrences(report, "\t<T version=\"1.0\">\n"), 1000000u);
         EXPECT_NE(report.find("<A>a:code999999</A>\n\t</T>\n\n\n</Velbrin"), std::string::npos);
     },
     true},
    {"MebibyteValues",
     [](Scene& s) {
         s.app.writeFile("ravlon.xml",
                         testConfiguration({{"generate", "2"}, {"valueSize", "1048576"}}, "",
                                           scan::column("A", "infoName=\"a\"")));
     },
     0, nullptr,
     [](const Scene& s, const RunResult&) {
         const std::vector<std::string> found = values(AppDir::readFile(s.report()), "A");
         ASSERT_EQ(found.size(), 2u);
         for (const std::string& value : found) {
             EXPECT_EQ(value.size(), Mebibyte);
         }
         EXPECT_EQ(found[1].substr(0, 16), "a:code1a:code1a:");
     },
     false},
    {"HundredsOfExpressions",
     [](Scene& s) {
         s.level = "medium";
         s.app.writeFile("ravlon.xml",
                         testConfiguration({{"generate", "3"}, {"extraExpressions", "500"}}));
     },
     0, "Expressions supported by plugin [libtestplugin.so]:",
     [](const Scene& s, const RunResult& result) {
         expectDefaultReport(s, result);
         EXPECT_EQ(occurrences(result.err, " --> [ test.extra"), 500u);
         EXPECT_NE(result.err.find(" --> [ test.extra499 ]"), std::string::npos);
     },
     false},

    // Qor.properties: the reader's codes where a key cannot be had; a file name that is not
    // there where the bytes of the name are strange, never a shortened or other name.
    {"QorPropertiesBinaryGarbage",
     [](Scene& s) { s.app.writeFile("Qor.properties", binaryGarbage()); }, 21,
     "Failure reading configuration (err=21)", nullptr, false},
    {"QorPropertiesGarbageAroundTheKeys",
     [](Scene& s) {
         s.app.writeFile("Qor.properties",
                         binaryGarbage() + "\n" + properties(s) + binaryGarbage());
     },
     0, nullptr, expectDefaultReport, false},
    {"QorPropertiesNulInAKey",
     [](Scene& s) {
         s.app.writeFile("Qor.properties", replaced(properties(s), "dalvex.default_config_file",
                                                    bytes("dalvex.default\0_config_file")));
     },
     21, "Failure reading configuration (err=21)", nullptr, false},
    {"QorPropertiesNulInTheFileName",
     [](Scene& s) {
         s.app.writeProperties(bytes("dalvex.default_config_file=ravlon.xml\0junk\n"));
     },
     5, "does not exist", nullptr, false},
    // A properties file past its bound (1 MiB) is not read at all.
    {"QorPropertiesTenMebibyteLine",
     [](Scene& s) { s.app.writeFile("Qor.properties", tenMebibyteLine()); }, 13,
     "unable to read configuration file ( err = 13 )", nullptr, false},
    {"QorPropertiesTenMebibyteFileName",
     [](Scene& s) {
         s.app.writeProperties("dalvex.default_config_file=" + tenMebibyteLine() + "\n");
     },
     13, "unable to read configuration file ( err = 13 )", nullptr, false},
    {"QorPropertiesInvalidUtf8AroundTheKeys",
     [](Scene& s) {
         s.app.writeFile("Qor.properties", InvalidUtf8 + "\n" + properties(s) + "x" + InvalidUtf8 +
                                               "=" + InvalidUtf8 + "\n");
     },
     0, nullptr, expectDefaultReport, false},
    {"QorPropertiesInvalidUtf8InTheFileName",
     [](Scene& s) {
         s.app.writeProperties("dalvex.default_config_file=ravlon" + InvalidUtf8 + ".xml\n");
     },
     5, "Failure reading configuration (err=-1805)", nullptr, false},
    {"QorPropertiesUnreadable",
     [](Scene& s) {
         s.app.removeFile("Qor.properties");
         fs::create_directory(s.app.file("Qor.properties"));
     },
     13, "unable to read configuration file ( err = 13 )", nullptr, false},

    // QorTrace.properties: whatever it holds, tracing is on or off and the run succeeds.
    {"QorTracePropertiesBinaryGarbage",
     [](Scene& s) {
         s.level.clear();
         s.app.writeFile("QorTrace.properties", binaryGarbage());
     },
     0, nullptr, expectDefaultReport, false},
    {"QorTracePropertiesNulBytes",
     [](Scene& s) {
         s.level.clear();
         s.app.writeFile("QorTrace.properties",
                         bytes("trace.level=\0003\ntrace.file=ravlon\0.trace\n\0\0\n"));
     },
     0, nullptr, expectDefaultReport, false},
    {"QorTracePropertiesTenMebibyteFileName",
     [](Scene& s) {
         s.level.clear();
         s.app.writeFile("QorTrace.properties",
                         "trace.level=3\ntrace.file=" + tenMebibyteLine() + "\n");
     },
     0, nullptr, expectDefaultReport, false},
    {"QorTracePropertiesInvalidUtf8",
     [](Scene& s) {
         s.level.clear();
         s.app.writeFile("QorTrace.properties", "trace.level=3\ntrace.file=ravlon" + InvalidUtf8 +
                                                    ".trace\n" + InvalidUtf8);
     },
     0, nullptr, expectDefaultReport, false},
    {"QorTracePropertiesKeysAmidGarbage",
     [](Scene& s) {
         s.level.clear();
         s.app.writeFile(
             "QorTrace.properties",
             binaryGarbage() + "\ntrace.level=3\ntrace.file=ravlon.trace\n" + binaryGarbage());
     },
     0, nullptr,
     [](const Scene& s, const RunResult& result) {
         expectDefaultReport(s, result);
         EXPECT_NE(AppDir::readFile(s.app.file("ravlon.trace"))
                       .find("startVpdManager finishing with RC = 0"),
                   std::string::npos);
     },
     false},

    // The configuration document: not well-formed is a parse error.
    {"ConfigurationBinaryGarbage", [](Scene& s) { s.app.writeFile("ravlon.xml", binaryGarbage()); },
     2, "due to a parse error", nullptr, false},
    {"ConfigurationNulByte",
     [](Scene& s) {
         s.app.writeFile("ravlon.xml",
                         replaced(DefaultConfiguration, "name=\"A\"", bytes("name=\"A\0B\"")));
     },
     2, "due to a parse error", nullptr, false},
    {"ConfigurationTenMebibyteLineUnterminated",
     [](Scene& s) {
         s.app.writeFile("ravlon.xml",
                         replaced(DefaultConfiguration, "<Xml>", "<Xml a=\"" + tenMebibyteLine()));
     },
     2, "due to a parse error", nullptr, false},
    {"ConfigurationInvalidUtf8",
     [](Scene& s) {
         s.app.writeFile("ravlon.xml", replaced(DefaultConfiguration, "name=\"A\"",
                                                "name=\"" + InvalidUtf8 + "\""));
     },
     2, "due to a parse error", nullptr, false},
    {"ConfigurationTenMebibyteLineWellFormed",
     [](Scene& s) {
         std::string oneLine =
             replaced(DefaultConfiguration, "<Xml>", "<!--" + tenMebibyteLine() + "--><Xml>");
         for (char& c : oneLine) {
             c = c == '\n' ? ' ' : c;
         }
         s.app.writeFile("ravlon.xml", oneLine);
     },
     0, nullptr, expectDefaultReport, false},

    // The dpkg status file: the packages around the fault come through.
    {"StatusFileBinaryGarbage", [](Scene& s) { statusFileBetweenTwoPackages(s, binaryGarbage()); },
     0, nullptr,
     [](const Scene& s, const RunResult&) {
         expectPackages(AppDir::readFile(s.report()), {"alpha", "beta"}, {"1.0", "2.0"});
     },
     false},
    {"StatusFileNulBytes",
     [](Scene& s) {
         statusFileBetweenTwoPackages(
             s, bytes("Package: gamma\nStatus: install ok installed\nVersion: 3\0.1\n"
                      "\0\0\0\nArchitecture: amd64\n"));
     },
     0, nullptr,
     [](const Scene& s, const RunResult&) {
         expectPackages(AppDir::readFile(s.report()), {"alpha", "beta", "gamma"},
                        {"1.0", "2.0", "3"});
     },
     false},
    {"StatusFileTenMebibyteLine",
     [](Scene& s) {
         statusFileBetweenTwoPackages(s,
                                      "Package: delta\nStatus: install ok installed\n"
                                      "Version: 4\nDescription: " +
                                          tenMebibyteLine());
     },
     0, nullptr,
     [](const Scene& s, const RunResult&) {
         expectPackages(AppDir::readFile(s.report()), {"alpha", "beta", "delta"},
                        {"1.0", "2.0", "4"});
     },
     false},
    {"StatusFileInvalidUtf8",
     [](Scene& s) {
         statusFileBetweenTwoPackages(s,
                                      "Package: epsilon\nStatus: install ok installed\n"
                                      "Version: 5" +
                                          InvalidUtf8 + "\nDescription: " + InvalidUtf8 + "\n" +
                                          InvalidUtf8 + "\n");
     },
     0, nullptr,
     [](const Scene& s, const RunResult&) {
         const std::string report = AppDir::readFile(s.report());
         EXPECT_EQ(values(report, "Name"), (std::vector<std::string>{"alpha", "beta", "epsilon"}));
         EXPECT_EQ(values(report, "Version").at(2).substr(0, 1), "5");
     },
     false},

    // Names that XML reports can carry and that the other formats carry (RefusedXmlName
    // below holds those that XML refuses).
    {"XmlNamesOfOtherScriptsAndAQuotedVersion",
     [](Scene& s) {
         s.app.writeFile("ravlon.xml", namedConfiguration("\xc3\x9c\x62\x65rsicht",
                                                          "\xe5\x90\x8d.v-1_x", "1&quot;&amp;2"));
     },
     0, nullptr,
     [](const Scene& s, const RunResult&) {
         const std::string report = AppDir::readFile(s.report());
         EXPECT_NE(report.find(
                       "\t<\xc3\x9c\x62\x65rsicht version=\"1&quot;&amp;2\">\n"
                       "\t\t<A>a:code0</A>\n\t\t<\xe5\x90\x8d.v-1_x>b:code0</\xe5\x90\x8d.v-1_x>"),
                   std::string::npos)
             << head(report);
     },
     false},
    {"PifNamesThatXmlRefuses",
     [](Scene& s) {
         s.output.clear();
         s.extra.args = {"-p"};
         s.app.writeFile("ravlon.xml",
                         inSection(namedConfiguration("Pkg Version", "Ver&amp;sion"), "Pif"));
     },
     0, nullptr,
     [](const Scene&, const RunResult& result) {
         EXPECT_NE(result.out.find("Pkg Version"), std::string::npos) << head(result.out);
         EXPECT_NE(result.out.find("b:code1"), std::string::npos) << head(result.out);
     },
     false},
    {"MifNamesThatXmlRefuses",
     [](Scene& s) {
         s.output.clear();
         s.extra.args = {"-m"};
         s.app.writeFile("ravlon.xml", inSection(namedConfiguration("2System", "a b"), "Mif"));
     },
     0, nullptr,
     [](const Scene&, const RunResult& result) {
         EXPECT_NE(result.out.find("2System"), std::string::npos) << head(result.out);
         EXPECT_NE(result.out.find("b:code1"), std::string::npos) << head(result.out);
     },
     false},

    // Configuration scale: the run completes (the test's time-out bounds it).
    {"TenThousandTables",
     [](Scene& s) {
         std::string tables;
         for (int i = 0; i < 10000; ++i) {
             tables += scan::table("T" + std::to_string(i), "1.0",
                                   scan::column("A", "infoName=\"a\""), {"p"});
         }
         s.app.writeFile(
             "ravlon.xml",
             scan::document(scan::pluginSettings("test", {{"generate", "2"}}),
                            scan::provider("p", "test.list", "test.info", " type=\"\""), tables));
     },
     0, nullptr,
     [](const Scene& s, const RunResult&) {
         const std::string report = AppDir::readFile(s.report());
         EXPECT_EQ(occurrences(report, " version=\"1.0\">\n"), 20000u);
         EXPECT_TRUE(scan::inOrder(scan::lines(report), {"<T0 version", "<T0 version",
                                                         "<T9999 version", "<T9999 version"}));
     },
     false},
    {"ThousandColumns",
     [](Scene& s) {
         std::string columns;
         for (int i = 0; i < 1000; ++i) {
             columns +=
                 scan::column("C" + std::to_string(i), "infoName=\"f" + std::to_string(i) + "\"");
         }
         s.app.writeFile("ravlon.xml", testConfiguration({{"generate", "2"}}, "", columns));
     },
     0, nullptr,
     [](const Scene& s, const RunResult&) {
         const std::string report = AppDir::readFile(s.report());
         EXPECT_EQ(occurrences(report, "\t\t<C"), 2000u);
         EXPECT_EQ(values(report, "C999"), (std::vector<std::string>{"f999:code0", "f999:code1"}));
     },
     false},
    {"MebibyteAttributeValues",
     [](Scene& s) {
         const std::string big(Mebibyte, 'v');
         s.app.writeFile(
             "ravlon.xml",
             scan::document(
                 scan::pluginSettings("test", {{"generate", "2"}, {"pad", big}}),
                 scan::provider("p", "test.list", "test.info", " type=\"\" note=\"" + big + "\""),
                 scan::table("T", "1.0",
                             scan::column("A", "infoName=\"##concat('" + big + "')##\""), {"p"})));
     },
     0, nullptr,
     [](const Scene& s, const RunResult&) {
         EXPECT_EQ(values(AppDir::readFile(s.report()), "A"),
                   std::vector<std::string>(2, std::string(Mebibyte, 'v')));
     },
     false},
};

class FaultTable : public ::testing::TestWithParam<FaultCase> {};

TEST_P(FaultTable, EndsWithItsCodeRecordAndReport) {
    const FaultCase& fault = GetParam();
    if (fault.openFault != nullptr) {
        GTEST_SKIP() << "open fault: " << fault.openFault;
    }
    if (fault.slow && !AppDir::wrapper().empty()) {
        GTEST_SKIP() << "too slow under " << AppDir::wrapper();
    }
    Scene scene;
    fault.prepare(scene);
    if (IsSkipped() || HasFatalFailure()) {
        return;
    }
    const RunResult result =
        scene.run != nullptr ? scene.run(scene) : faults::launch(scene.app, scene.launchOptions());

    ASSERT_FALSE(result.timedOut) << head(result.err);
    ASSERT_EQ(result.signal, 0) << head(result.err);
    EXPECT_TRUE(isDocumentedExitStatus(result.exitCode)) << result.exitCode;
    EXPECT_EQ(result.exitCode, fault.exitCode) << head(result.err);
    if (fault.record != nullptr) {
        EXPECT_NE(result.err.find(fault.record), std::string::npos) << head(result.err);
    } else {
        EXPECT_EQ(head(result.err), "");
    }

    // Only a complete report replaces the previous one, and nothing else is left beside it.
    const std::string report = AppDir::readFile(scene.report());
    std::error_code error;
    const bool written = !scene.output.empty() &&
                         fs::equivalent(scene.output, scene.report(), error) &&
                         (result.exitCode == 0 || result.exitCode == 52);
    if (written) {
        EXPECT_EQ(report.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n", 0), 0u)
            << head(report);
        EXPECT_EQ(report.size() - report.rfind("</VelbrinQorRegistryScan>\n"), 26u);
        EXPECT_TRUE(validUtf8(report));
    } else {
        EXPECT_TRUE(report == Previous) << "the previous report is lost:\n" << head(report);
    }
    EXPECT_EQ(AppDir::entries(fs::path(scene.report()).parent_path()),
              std::set<std::string>{"report.xml"});

    if (fault.check != nullptr) {
        fault.check(scene, result);
    }
}

INSTANTIATE_TEST_SUITE_P(Faults, FaultTable, ::testing::ValuesIn(FaultCases),
                         [](const ::testing::TestParamInfo<FaultCase>& info) {
                             return std::string(info.param.name);
                         });

// Table and column names become element names of the XML report: a name that cannot be one
// stops the run at load, with a record that names it, its element and the element's line.
struct NameCase {
    const char* label;
    const char* table;
    // As written in the document, escaped where XML needs it.
    const char* column;
    const char* refused;
    bool ofAColumn;
};

void PrintTo(const NameCase& name, std::ostream* stream) {
    *stream << name.label;
}

const NameCase RefusedNames[] = {
    {"TableNameWithABlank", "Pkg Version", "B", "Pkg Version", false},
    {"TableNameStartingWithADigit", "2System", "B", "2System", false},
    {"ColumnNameWithAnAmpersand", "T", "Ver&amp;sion", "Ver&sion", true},
    {"ColumnNameWithAPrefix", "T", "pkg:Version", "pkg:Version", true},
    {"ColumnNameEmpty", "T", "", "", true},
};

class RefusedXmlName : public ::testing::TestWithParam<NameCase> {};

TEST_P(RefusedXmlName, StopsTheRunAtLoad) {
    const NameCase& name = GetParam();
    Scene scene;
    const std::string document = namedConfiguration(name.table, name.column);
    scene.app.writeFile("ravlon.xml", document);
    const RunResult result = faults::launch(scene.app, scene.launchOptions());

    EXPECT_EQ(result.exitCode, 8) << head(result.err);
    const std::string element = name.ofAColumn ? std::string("<Column name=\"") + name.column + "\""
                                               : std::string("<Table name=\"") + name.table + "\"";
    const std::size_t at = document.find(element);
    ASSERT_NE(at, std::string::npos) << element;
    const std::string owner =
        name.ofAColumn ? std::string("a column of table ") + name.table : std::string("table");
    const std::string record = std::string("invalid element name \"") + name.refused + "\" of " +
                               owner + " at line " +
                               std::to_string(1 + occurrences(document.substr(0, at), "\n")) +
                               ": it cannot name an element of the XML report";
    EXPECT_NE(result.err.find(record), std::string::npos) << record << "\n" << head(result.err);
    EXPECT_NE(result.err.find("Failure reading configuration (err=-1106)"), std::string::npos);
    EXPECT_TRUE(AppDir::readFile(scene.report()) == Previous);
}

INSTANTIATE_TEST_SUITE_P(Names, RefusedXmlName, ::testing::ValuesIn(RefusedNames),
                         [](const ::testing::TestParamInfo<NameCase>& info) {
                             return std::string(info.param.label);
                         });

// A plug-in that calls exit() from any of its entry points ends a failed run: exit code 8, its
// record, and no temporary file left behind. Before the report is written the previous one
// stays; the plug-ins' clean-up comes after the new report has replaced it.
struct ExitCase {
    const char* call;
    bool afterTheReport;
};

void PrintTo(const ExitCase& exitCase, std::ostream* stream) {
    *stream << exitCase.call;
}

const ExitCase ExitCases[] = {
    {"createPlugin", false},    {"setProperty", false},       {"initialize", false},
    {"listExpressions", false}, {"getExpression", false},     {"expressionSetProperty", false},
    {"evaluate", false},        {"disposeExpression", false}, {"cleanup", true},
    {"destroyPlugin", true},
};

class ExitInAPlugin : public ::testing::TestWithParam<ExitCase> {};

TEST_P(ExitInAPlugin, EndsAFailedRun) {
    const ExitCase& exitCase = GetParam();
    Scene scene;
    const std::string log = scene.app.file("calls.log");
    scene.extra.env = {{"RAVLON_TEST_PLUGIN_EXIT_IN", exitCase.call},
                       {"RAVLON_TEST_PLUGIN_LOG", log}};
    const RunResult result = faults::launch(scene.app, scene.launchOptions());

    ASSERT_FALSE(result.timedOut) << head(result.err);
    ASSERT_EQ(result.signal, 0) << head(result.err);
    EXPECT_NE(AppDir::readFile(log).find(std::string("test: exit in ") + exitCase.call),
              std::string::npos)
        << "the plug-in did not exit where asked";
    EXPECT_EQ(result.exitCode, 8) << head(result.err);
    EXPECT_NE(result.err.find("the run was ended by a call of exit(0) before it finished"),
              std::string::npos)
        << head(result.err);
    const std::string report = AppDir::readFile(scene.report());
    if (exitCase.afterTheReport) {
        EXPECT_EQ(report, defaultReport());
    } else {
        EXPECT_TRUE(report == Previous) << "the previous report is lost:\n" << head(report);
    }
    EXPECT_EQ(AppDir::entries(fs::path(scene.report()).parent_path()),
              std::set<std::string>{"report.xml"});
}

INSTANTIATE_TEST_SUITE_P(Calls, ExitInAPlugin, ::testing::ValuesIn(ExitCases),
                         [](const ::testing::TestParamInfo<ExitCase>& info) {
                             return std::string(info.param.call);
                         });

// 24 runs at once on the same -o, over and over: every one succeeds, and what stays is one whole
// report with nothing beside it. Each run waits for nothing but the others' locks, so load only
// makes the test slower.
TEST(SharedOutput, ConcurrentRunsAllSucceedAndLeaveOneWholeReport) {
    // Under a memory checker each run costs far more memory and time: fewer and once.
    const bool checked = !AppDir::wrapper().empty();
    const int together = checked ? 8 : 24;
    const int rounds = checked ? 1 : 20;
    const int codes = 2000;
    Scene scene;
    scene.app.writeFile("ravlon.xml", testConfiguration({{"generate", std::to_string(codes)}}));
    for (int round = 0; round < rounds; ++round) {
        std::vector<std::unique_ptr<Child>> runs;
        for (int i = 0; i < together; ++i) {
            runs.push_back(std::make_unique<Child>(scene.app, scene.launchOptions()));
        }
        for (int i = 0; i < together; ++i) {
            const RunResult result = runs[static_cast<std::size_t>(i)]->wait(600);
            ASSERT_EQ(result.exitCode, 0) << "round " << round << ", run " << i << "\n"
                                          << head(result.err);
            EXPECT_EQ(result.err, "");
        }
    }
    EXPECT_TRUE(AppDir::readFile(scene.report()) == generatedReport(codes));
    EXPECT_EQ(AppDir::entries(fs::path(scene.report()).parent_path()),
              std::set<std::string>{"report.xml"});
}

// What the run asks of the system, in order, as the preloaded recorder logs it: the temporary
// file reaches the disk before it takes the name, and the directory after the rename.
TEST(SharedOutput, ReportIsSyncedBeforeTheRenameAndItsDirectoryAfter) {
    if (!AppDir::wrapper().empty()) {
        GTEST_SKIP() << "the recorder is not preloaded under " << AppDir::wrapper();
    }
    Scene scene;
    const std::string log = scene.app.file("sync.log");
    const char* sanitizerOptions = std::getenv("ASAN_OPTIONS");
    scene.extra.env = {
        {"LD_PRELOAD", RAVLON_SYNC_RECORDER},
        {"RAVLON_TEST_SYNC_LOG", log},
        // The recorder comes before the sanitizer's run-time library.
        {"ASAN_OPTIONS", std::string(sanitizerOptions != nullptr ? sanitizerOptions : "") +
                             ":verify_asan_link_order=0"}};
    const RunResult result = faults::launch(scene.app, scene.launchOptions());
    ASSERT_EQ(result.exitCode, 0) << head(result.err);
    expectDefaultReport(scene, result);

    const std::string directory = fs::canonical(fs::path(scene.report()).parent_path()).string();
    const std::vector<std::string> calls = scan::lines(AppDir::readFile(log));
    ASSERT_EQ(calls.size(), 3u) << AppDir::readFile(log);
    const std::string temporaryPrefix = directory + "/.report.xml.ravlon-";
    EXPECT_EQ(calls[0].rfind("fsync " + temporaryPrefix, 0), 0u) << calls[0];
    const std::string temporary = calls[0].substr(6);
    EXPECT_EQ(calls[1], "rename " + temporary + " " + scene.report());
    EXPECT_EQ(calls[2], "fsync " + directory);
}

}  // namespace
