// File names are bytes: every path the binary is given or finds names exactly its file under
// any locale, whether the name is UTF-8 or not. And a trace record stays one line, whatever
// its values hold.
#include "AppDir.h"
#include "ScanFixture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace {

namespace fs = std::filesystem;

using testsupport::AppDir;
using testsupport::RunOptions;
using testsupport::RunResult;

// Shared by the path cases, so the one expected ReportRow serves every case that looks at a
// report.
const std::string ScanConfiguration =
    scan::document(scan::pluginSettings("test", {{"generate", "2"}}),
                   scan::provider("p", "test.list", "test.info", " type=\"\""),
                   scan::table("T", "1.0", scan::column("A", "infoName=\"a\""), {"p"}));
const std::string ReportRow = "<A>a:code1</A>";

struct Name {
    const char* label;
    std::string bytes;
};
// The same word in two encodings: each accented letter is two bytes in UTF-8 (c3 a9) and one in
// Latin-1 (e9), which is not valid UTF-8 here. A \x escape takes in every hex digit after it, so
// these end only because p and t are not hex digits; a following letter from a to f would be
// swallowed.
const Name FileNames[] = {{"utf8", "d\xc3\xa9p\xc3\xb4t"}, {"latin1", "d\xe9p\xf4t"}};

// How a trace record shows the name: text where the locale decodes it, \xHH for the rest.
std::string shown(const Name& name, const std::string& locale) {
    // The second byte tells the two names apart: e9 in the Latin-1 one, c3 in the UTF-8 one.
    // Neither locale decodes the Latin-1 name, so its escaped form holds for both.
    if (name.bytes[1] == '\xe9') {
        return "d\\xe9p\\xf4t";
    }
    return locale == "C" ? "d\\xc3\\xa9p\\xc3\\xb4t" : name.bytes;
}

struct Scene {
    Scene(const std::string& appName, const std::string& name) : app(appName), name(name) {
        app.copyPlugin("libtestplugin.so");
        app.writeFile("ravlon.xml", ScanConfiguration);
    }
    AppDir app;
    std::string name;
    // Tracing goes to standard error, where the checks look for records. Cases that take their
    // trace settings from QorTrace.properties clear these words first.
    std::vector<std::string> args{"-l", "high"};
};

// One kind of path under test. appName is called before the Scene exists, prepare after its
// constructor has put the plug-in and ravlon.xml in place, and check after the run. The members
// are plain function pointers, so the lambdas cannot capture; what prepare and check share goes
// through the Scene.
struct PathCase {
    const char* what;
    // The application directory's name for a name.
    std::string (*appName)(const std::string& name);
    void (*prepare)(Scene&);
    // Checks what the run made of the name; shownName is how the trace shows it.
    void (*check)(const Scene&, const RunResult&, const std::string& shownName);
};

// Keeps the directory name plain, so that the name under test occurs only in the path the case is
// about.
std::string plainAppName(const std::string&) {
    return "app";
}

const PathCase PathCases[] = {
    {"application directory", [](const std::string& name) { return "ravlon-" + name; },
     [](Scene&) {},
     [](const Scene&, const RunResult& result, const std::string& shownName) {
         EXPECT_NE(result.out.find(ReportRow), std::string::npos);
         EXPECT_NE(result.err.find("the application path is /"), std::string::npos);
         // The slashes on both sides pin the whole path component, so a shortened or extended name
         // does not match.
         EXPECT_NE(result.err.find("/ravlon-" + shownName + "/"), std::string::npos);
     }},
    {"-c", plainAppName,
     [](Scene& s) {
         // With the default document gone, the report row can come only from the file given with
         // -c.
         s.app.removeFile("ravlon.xml");
         s.app.writeFile("conf-" + s.name + ".xml", ScanConfiguration);
         s.args.insert(s.args.end(), {"-c", s.app.file("conf-" + s.name + ".xml")});
     },
     [](const Scene&, const RunResult& result, const std::string& shownName) {
         EXPECT_NE(result.out.find(ReportRow), std::string::npos);
         EXPECT_NE(result.err.find("configuration file (-c) provided: "), std::string::npos);
         EXPECT_NE(result.err.find("/conf-" + shownName + ".xml"), std::string::npos);
     }},
    {"-o", plainAppName,
     [](Scene& s) {
         fs::create_directory(s.app.file("out"));
         s.args.insert(s.args.end(), {"-o", s.app.file("out/report-" + s.name + ".xml")});
     },
     [](const Scene& s, const RunResult&, const std::string&) {
         // Comparing the whole listing, not just looking for the report, also catches a second
         // file under a mangled name or a leftover temporary one.
         EXPECT_EQ(AppDir::entries(s.app.file("out")),
                   std::set<std::string>{"report-" + s.name + ".xml"});
         EXPECT_NE(AppDir::readFile(s.app.file("out/report-" + s.name + ".xml")).find(ReportRow),
                   std::string::npos);
     }},
    {"config_dir", plainAppName,
     [](Scene& s) {
         // Without -l the trace settings come from the properties file in config_dir. Its
         // trace.file is relative, and the check expects the trace beside that properties file.
         s.args.clear();
         s.app.writeProperties("config_dir=" + s.app.file("etc-" + s.name) + "\n");
         s.app.writeFile("etc-" + s.name + "/QorTrace.properties",
                         "trace.level=3\ntrace.file=ravlon.trace\n");
     },
     [](const Scene& s, const RunResult& result, const std::string&) {
         EXPECT_NE(result.out.find(ReportRow), std::string::npos);
         EXPECT_NE(AppDir::readFile(s.app.file("etc-" + s.name + "/ravlon.trace"))
                       .find("startVpdManager finishing with RC = 0"),
                   std::string::npos);
     }},
    {"trace.file", plainAppName,
     [](Scene& s) {
         s.args.clear();
         s.app.writeFile("QorTrace.properties", "trace.level=3\ntrace.file=trace-" + s.name +
                                                    "/ravlon-" + s.name + ".trace\n");
         fs::create_directory(s.app.file("trace-" + s.name));
     },
     [](const Scene& s, const RunResult&, const std::string&) {
         EXPECT_EQ(AppDir::entries(s.app.file("trace-" + s.name)),
                   std::set<std::string>{"ravlon-" + s.name + ".trace"});
         EXPECT_NE(AppDir::readFile(s.app.file("trace-" + s.name + "/ravlon-" + s.name + ".trace"))
                       .find("startVpdManager finishing with RC = 0"),
                   std::string::npos);
     }},
    {"plug-in file name", plainAppName,
     [](Scene& s) {
         // The lib prefix and .so suffix stay, and only the part between them carries the bytes
         // under test.
         fs::rename(s.app.file("plugins/libtestplugin.so"),
                    s.app.file("plugins/libtest-" + s.name + ".so"));
     },
     [](const Scene&, const RunResult& result, const std::string& shownName) {
         EXPECT_NE(result.out.find(ReportRow), std::string::npos);
         EXPECT_NE(result.err.find("Loading plug-in libtest-" + shownName + ".so"),
                   std::string::npos);
     }},
};

// Two locales, two names and six cases make 24 runs, each in a Scene of its own, so no files carry
// over from one to the next.
TEST(PathBytes, EveryPathNamesExactlyItsFileInEveryLocale) {
    for (const char* locale : {"C", "C.UTF-8"}) {
        for (const Name& name : FileNames) {
            for (const PathCase& c : PathCases) {
                SCOPED_TRACE(std::string(c.what) + ", " + name.label + " name, LC_ALL=" + locale);
                Scene scene(c.appName(name.bytes), name.bytes);
                c.prepare(scene);
                RunOptions options;
                options.args = scene.args;
                options.env = {{"LC_ALL", locale}};
                const RunResult result = scene.app.run(options);
                // A failed ASSERT leaves the test function, so the remaining combinations are not
                // run; a failed EXPECT inside check lets them go on.
                ASSERT_EQ(result.exitCode, 0) << result.err;
                c.check(scene, result, shown(name, locale));
            }
        }
    }
}

// Compares the character directly because std::isdigit is undefined for a negative char, which a
// byte from 0x80 up can be.
bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// "YYYY-MM-DD", a time of digits, ':' and '.', then the level E, W or I between blanks.
bool startsAsRecord(const std::string& line) {
    // In this pattern d stands for a digit and every other character, the closing blank included,
    // for itself.
    const std::string_view date = "dddd-dd-dd ";
    if (line.size() < date.size()) {
        return false;
    }
    for (std::size_t i = 0; i < date.size(); ++i) {
        if (date[i] == 'd' ? !isDigit(line[i]) : line[i] != date[i]) {
            return false;
        }
    }
    std::size_t i = date.size();
    while (i < line.size() && (isDigit(line[i]) || line[i] == ':' || line[i] == '.')) {
        ++i;
    }
    // Needs at least one time character, and i + 2 inside the line before the three reads. For
    // "2026-01-01 00:00:00.000 E forged" the time fills 11 to 22, so i is 23 and the blank, E and
    // blank are at 23, 24 and 25.
    return i > date.size() && i + 2 < line.size() && line[i] == ' ' &&
           (line[i + 1] == 'E' || line[i + 1] == 'W' || line[i + 1] == 'I') && line[i + 2] == ' ';
}

// A record begins with its date; the expression listing's own lines are the only others.
bool isRecordLine(const std::string& line) {
    return startsAsRecord(line) || line.rfind("Expressions supported by plugin [", 0) == 0 ||
           line.rfind(" --> [ ", 0) == 0 || line.empty();
}

TEST(TraceRecords, ValuesCannotForgeALineOfTheirOwn) {
    AppDir app;
    app.copyPlugin("libtestplugin.so");
    const std::string forged = "2026-01-01 00:00:00.000 E forged";
    // A line feed in an attribute (a character reference survives the parser), in a file name
    // and in an argument; a carriage return, a tab and an escape character besides.
    app.writeFile(
        "ravlon.xml",
        scan::document(
            scan::pluginSettings("test", {{"generate", "1"}, {"note", "x&#10;" + forged}}),
            scan::provider("p", "test.list", "test.info", " type=\"\""),
            scan::table("T", "1.0", scan::column("A", "infoName=\"a\""), {"p"})));
    // The file name holds a line feed, so a trace that wrote it raw would start a new line with
    // the forged text.
    const std::string configuration = "conf\n" + forged + "\r\t\x1b.xml";
    fs::copy_file(app.file("ravlon.xml"), app.file(configuration));
    const RunResult result = app.run({"-l", "high", "-c", app.file(configuration)});
    ASSERT_EQ(result.exitCode, 0) << result.err;

    std::size_t start = 0;
    // Walks the lines that end in a line feed; text after the last one is not looked at.
    for (std::size_t end = result.err.find('\n'); end != std::string::npos;
         start = end + 1, end = result.err.find('\n', start)) {
        const std::string line = result.err.substr(start, end - start);
        EXPECT_TRUE(isRecordLine(line)) << line;
        // Needed besides isRecordLine, because the forged text has the form of a real record and
        // would pass that check.
        EXPECT_NE(line.rfind(forged, 0), 0u) << line;
    }
    // Shows that the value was traced at all, with its line feed as a backslash and n; without
    // this, a run that left it out would pass the loop above.
    EXPECT_NE(result.err.find("note = x\\n" + forged), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("/conf\\n" + forged + "\\r\\t\\x1b.xml"), std::string::npos)
        << result.err;
}

}  // namespace
