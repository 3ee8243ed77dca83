// The python plug-in against importlib.metadata: for fixture trees and for this machine, every
// row and field equals what Python reports for the same folders (tests/python/reference.py).
#include "../dpkg/DpkgTestSupport.h"
#include "../dpkg/PluginHarness.h"
#include "AppDir.h"
#include "ChildPeak.h"
#include "Distributions.h"
#include "PluginScan.h"
#include "Reference.h"
#include "Requirements.h"

#include <qor/Utf8.h>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

using DpkgTest::ScratchDir;
using DpkgTest::writeFile;

namespace {

const std::string PluginPath = std::string(RAVLON_PLUGIN_DIR) + "/libpythondist.so";
// Both sides are compared line by line, so for each code the fields must come in the same order:
// these, then VirtualFields. The names travel to the script as one line separated by blanks, hence
// none may contain a blank or a single quote.
const std::vector<std::string> Fields = {
    "Metadata-Version", "Name",      "Version",         "Summary",
    "Description",      "Author",    "Author-email",    "License",
    "Keywords",         "Home-page", "Requires-Python", "Classifier",
    "Requires-Dist",    "X-Custom",  "Project-URL",     "Description-Content-Type"};
// Values that are not headers of the metadata. reference() names only the two graph fields to the
// script, ahead of Fields.
const std::vector<std::string> VirtualFields = {"location", "installer", "purl", "graph:Requires",
                                                "graph:Unsatisfied"};

// The marker environment of a Python 3.11 under a root other than "/" whose executables are
// this machine's kind, as the plug-in takes it, in JSON.
std::string fixtureMarkers() {
    // The machine is the one value that cannot be written down here: it has to match the
    // interpreters that SetUp copies from this system.
    struct utsname system {};
    ::uname(&system);
    // No file of the fixture tree tells a patch level, so the full version is no longer than the
    // short one. The text ends up inside single quotes in a shell command and must not contain one
    // itself.
    return std::string(
               "{\"python_version\": \"3.11\", \"python_full_version\": \"3.11\", "
               "\"implementation_version\": \"3.11\", \"implementation_name\": "
               "\"cpython\", \"os_name\": \"posix\", \"sys_platform\": \"linux\", "
               "\"platform_system\": \"Linux\", \"platform_python_implementation\": "
               "\"CPython\", \"platform_release\": \"\", \"platform_version\": \"\", "
               "\"platform_machine\": \"") +
           system.machine + "\"}";
}

std::wstring wide(const std::string& bytes) {
    std::wstring text;
    decodeUtf8(bytes, text, NulByte::Keep);
    return text;
}

// Keeps each value on one line of the tab-separated form. The backslash is escaped as well, so
// that a real line feed, written as backslash and n, stays different from a value that holds those
// two characters, written with two backslashes.
std::string escaped(const std::wstring& value) {
    std::string bytes;
    encodeUtf8(value, bytes);
    std::string out;
    for (const char c : bytes) {
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// Importing the module, not just starting Python, is the test, since interpreters before 3.8 lack
// importlib.metadata. A missing python3 gives a nonzero status from the shell, so both cases
// return false.
bool havePython() {
    return std::system("python3 -c 'import importlib.metadata' >/dev/null 2>&1") == 0;
}

// importlib's lines for the folders under root, the requirements' markers evaluated for the
// environment in markers (JSON).
std::string reference(const std::string& root, const std::vector<std::string>& folders,
                      const std::string& markers) {
    std::string fields = "graph:Requires graph:Unsatisfied ";
    for (const std::string& field : Fields) {
        fields += field + " ";
    }
    // Each argument is put in single quotes without escaping, so root, folders and markers must be
    // free of them. PYTHONIOENCODING makes Python write UTF-8 whatever the locale is; the
    // fixture's non-ASCII names could not be compared otherwise.
    std::string command = "echo '" + fields + "' | MARKERS='" + markers +
                          "' PYTHONIOENCODING=utf-8 python3 '" + RAVLON_SOURCE_DIR +
                          "/tests/python/reference.py' '" + root + "'";
    for (const std::string& folder : folders) {
        command += " '" + folder + "'";
    }
    int status = -1;
    const std::string lines = DpkgTest::run(command, &status);
    // EXPECT, because ASSERT returns without a value and can only stand in a void function.
    EXPECT_EQ(status, 0) << command;
    return lines;
}

// The plug-in's lines in the reference's form, from a scan as the processor does it.
std::string scanned(const std::vector<std::pair<std::wstring, std::wstring>>& properties) {
    // Declared first so that the plug-in outlives the expression it makes below.
    PluginTest::LoadedPlugin loaded(PluginPath, properties);
    std::vector<std::wstring> codes;
    EXPECT_EQ(loaded.list(L"python.packages", nullptr, codes), 0);
    PluginSDK::Expression* made = nullptr;
    EXPECT_EQ(loaded.plugin().getExpression(L"python.field", made), 0);
    auto* info = dynamic_cast<PluginSDK::ScalarExpression*>(made);
    // The order within a code is fixed here: headers first, then the virtual fields.
    std::vector<std::string> fields = Fields;
    fields.insert(fields.end(), VirtualFields.begin(), VirtualFields.end());
    std::string lines;
    for (const std::wstring& code : codes) {
        for (const std::string& field : fields) {
            // One expression serves all pairs of code and field, so both properties are set again
            // before each evaluation, while value starts empty each time.
            info->setProperty(L"code", code.c_str());
            info->setProperty(L"field", wide(field).c_str());
            PluginSDK::String value;
            const bool found = info->evaluate(value) == 0;
            // The equals sign tells a field that is present but empty, written as a bare =, from
            // one that evaluate reports as missing, written as an exclamation mark.
            lines += escaped(code) + "\t" + field + "\t" +
                     (found ? "=" + escaped(value.text()) : std::string("!")) + "\n";
        }
    }
    // The plug-in that made the expression disposes of it, and this has to happen while loaded
    // still exists.
    loaded.plugin().disposeExpression(made);
    return lines;
}

// Equal line lists, or the first line where they differ.
::testing::AssertionResult sameLines(const std::string& actual, const std::string& expected) {
    std::size_t a = 0;
    std::size_t e = 0;
    while (a < actual.size() || e < expected.size()) {
        // find gives npos on a last line without a line feed; min turns that into the end of the
        // text.
        const std::size_t aEnd = std::min(actual.find('\n', a), actual.size());
        const std::size_t eEnd = std::min(expected.find('\n', e), expected.size());
        const std::string left = actual.substr(a, aEnd - a);
        const std::string right = expected.substr(e, eEnd - e);
        // The second condition catches a side that has ended while the other still has an empty
        // line. With a line x against x and an empty line, the second round compares two empty
        // strings, and only the check for remaining text tells them apart.
        if (left != right || (a < actual.size()) != (e < expected.size())) {
            return ::testing::AssertionFailure()
                   << "plug-in:  " << left << "\nimportlib: " << right;
        }
        a = aEnd + 1;
        e = eEnd + 1;
    }
    return ::testing::AssertionSuccess();
}

// Builds a small root file system in which each distribution brings one peculiarity of names,
// headers, line ends or requirements. googletest makes a new object for each test, so each one
// gets its own tree. Expected values mostly come from Python reading the same files, so a new
// entry needs no expectation of its own; only the duplicates and the app and eggdir graphs are
// also spelled out in the test.
class FixtureTree : public ::testing::Test {
protected:
    void SetUp() override {
        if (!havePython()) {
            REFERENCE_MISSING() << "no python3 with importlib.metadata";
        }
        ::mkdir((root() + "/usr").c_str(), 0755);
        // The version in this path has to agree with the local folder below, with the
        // interpreters' names and with fixtureMarkers.
        write("/usr/lib/python3.11/os.py", "");
        const std::string shared = "/usr/lib/python3/dist-packages/";
        write(shared + "Foo_Bar-1.0.dist-info/METADATA",
              "Metadata-Version: 2.1\nName: Foo_Bar\nVersion: 1.0\nSummary: two  spaces  \n"
              "Classifier: A :: B\nclassifier: C :: D\nRequires-Dist: x (>=1)\n"
              "Requires-Dist: y; extra == 'z'\nProject-URL: Home, https://example.org/\n"
              "Keywords: a,b\nDescription-Content-Type: text/markdown\n\n"
              "# Foo\n\n  indented body\n");
        write(shared + "Foo_Bar-1.0.dist-info/INSTALLER", "debian\n");
        // An egg-info that is a plain file instead of a folder. Its description is a folded
        // header: indented lines, one of them blank but for its indent, continue it.
        write(shared + "plain_egg-0.1.egg-info",
              "Metadata-Version: 1.0\nName: plain-egg\nVersion: 0.1\nDescription: first\n"
              "        second\n        \n            deeper\n        last\nLicense: UNKNOWN\n");
        // Line ends are CR LF throughout, also before the continuation line.
        write(shared + "dirEgg-2.egg-info/PKG-INFO",
              "Metadata-Version: 1.1\r\nName: dirEgg\r\nVersion: 2\r\nSummary: CR LF\r\n"
              "Author: A\r\n  continued\r\n");
        // A lone byte e9 is e-acute in Latin-1 but invalid in UTF-8; both sides must make the same
        // text of it.
        write(shared + "latin-1.0.dist-info/METADATA",
              "Name: latin\nVersion: 1.0\nAuthor: caf\xe9 Ren\xe9\nSummary: ok\n");
        // The folder name has a version but the headers have none, so this shows which of the two
        // counts.
        write(shared + "noversion-1.dist-info/METADATA", "Name: noversion\nSummary: none\n");
        // PKG-INFO inside a dist-info folder, where METADATA is the usual name; its version 3 also
        // differs from the folder's 1.
        write(shared + "pkgonly-1.dist-info/PKG-INFO", "Name: pkgonly\nVersion: 3\n");
        write(shared + "emptymeta-1.dist-info/METADATA", "");
        write(shared + "Upper.Case-3.0.DIST-INFO/METADATA", "Name: Upper.Case\nVersion: 3.0\n");
        // A broken header block: a continuation with nothing to continue, a mailbox From line, a
        // header without a name, and a value that starts only on the next line. The blank inside
        // the name Bad Header ends the headers, so the Summary after it belongs to the body.
        write(shared + "odd-1.dist-info/METADATA",
              " continuation first\nFrom someone\nName: odd\n:nameless\n  lost\n"
              "Version: 1\nX-Custom:\n  on the next line\nBad Header: ends the block\n"
              "Summary: in the body\n");
        // Without a dist-info or egg-info suffix the folder is no distribution, whatever file it
        // holds.
        write(shared + "notadist/METADATA", "Name: notadist\n");
        const std::string local = "/usr/local/lib/python3.11/dist-packages/";
        // Normalises to foo-bar, as Foo_Bar 1.0 of the shared folder does. This folder is searched
        // first, so 9.9 is the version expected.
        write(local + "foo.bar-9.9.dist-info/METADATA", "Name: foo.bar\nVersion: 9.9\n");
        // An epoch and a local part, neither of which is in the folder name.
        write(local + "pip-23.0.dist-info/METADATA", "Name: pip\nVersion: 1!23.0+local.1\n");
        // The blanks around the name show whether the installer is trimmed as in Python.
        write(local + "pip-23.0.dist-info/INSTALLER", "  pip  \n");
        // One name to Python, which lowers it by Unicode's rules: the first found counts.
        write(local + "\xc3\x84rger-1.0.dist-info/METADATA", "Name: \xc3\x84rger\nVersion: 1.0\n");
        write(shared + "\xc3\xa4rger-2.0.dist-info/METADATA", "Name: \xc3\xa4rger\nVersion: 2.0\n");
        // A capital sigma at a word's end lowers to the final sigma.
        write(shared + "\xce\x91\xce\xa3-1.0.dist-info/METADATA",
              "Name: \xce\x91\xce\xa3\nVersion: 1.0\n");
        // Outside the standard folders, so it is found only through the paths property.
        write("/opt/extra/Extra_Thing-1.dist-info/METADATA", "Name: Extra_Thing\nVersion: 1\n");
        // Requirements: markers for this interpreter, extras, URLs, names in other spellings,
        // itself, twice, not installed, unreadable; an egg's sections.
        write(shared + "app-1.dist-info/METADATA",
              "Name: app\nVersion: 1\nRequires-Dist: Foo.Bar (>=1.0)\n"
              "Requires-Dist: pip; python_version >= \"3.8\"\n"
              "Requires-Dist: latin; python_version < \"3\"\n"
              "Requires-Dist: dirEgg[x,y] ; sys_platform == 'linux' and platform_machine != "
              "'s390x'\n"
              "Requires-Dist: odd ; extra == 'test'\nRequires-Dist: missing_one>=2\n"
              "Requires-Dist: pkgonly @ https://example.org/p.whl ; os_name == \"posix\"\n"
              "Requires-Dist: NoVersion (>=1) ; python_full_version >= \"3.6.2\" or "
              "implementation_name == \"pypy\"\n"
              "Requires-Dist: bad requirement!!\nRequires-Dist: app\nRequires-Dist: PIP\n"
              "Requires-Dist: \xc3\x84rger; 'linux' in sys_platform\n");
        write(shared + "eggdir-1.0.egg-info/PKG-INFO", "Name: eggdir\nVersion: 1.0\n");
        // Lines before the first section and under [] always apply. A section name before the
        // colon is an extra, and the text after it a marker: test and doc are extras nobody asked
        // for, the python_version marker fails, and the sys_platform one holds. That leaves latin,
        // six, upper.case and noversion.
        write(shared + "eggdir-1.0.egg-info/requires.txt",
              "latin>=1.0\nsix\n\n[test]\npytest\n\n[:python_version < \"3\"]\nodd\n\n"
              "[:sys_platform == \"linux\"]\nupper.case\n\n[doc:python_version >= \"3\"]\nsphinx\n"
              "[]\nnoversion @ file:///x\n");
        // The interpreters, for their machine.
        for (const char* python : {"/usr/bin/python3.11", "/usr/local/bin/python3.11"}) {
            // A copy of a real program has this system's machine type in its file header, the same
            // machine that fixtureMarkers takes from uname.
            writeFile(root() + python, DpkgTest::run("cat /bin/true"));
        }
    }

    // relative starts with a slash, as it is joined to the root without one.
    void write(const std::string& relative, const std::string& text) {
        writeFile(root() + relative, text);
    }
    const std::string& root() const { return m_Scratch.path(); }

    ScratchDir m_Scratch;
};

TEST_F(FixtureTree, RowsEqualImportlibForTheSameFolders) {
    const std::vector<std::string> standard =
        Python::Distributions::standardFolders(RootDir(root()));
    // The order matters as much as the content: of two distributions with one normalised name the
    // first found wins, so local must come before shared.
    ASSERT_EQ(standard, (std::vector<std::string>{"/usr/local/lib/python3.11/dist-packages",
                                                  "/usr/lib/python3/dist-packages"}));
    std::vector<std::string> folders = standard;
    folders.push_back("/opt/extra");
    const std::string expected = reference(root(), folders, fixtureMarkers());
    // Looked for in Python's own output first, so that a reference lacking these cases cannot
    // agree with a plug-in that lacks them too. For app, latin and odd drop out by their markers,
    // app leaves itself out and PIP repeats pip. Not installed are missing_one and, as unreadable
    // text kept whole, the bad requirement and the one with a non-ASCII name.
    for (const char* line :
         {"app\tgraph:Requires\t=foo-bar, pip, diregg, pkgonly, noversion\n",
          "app\tgraph:Unsatisfied\t=missing_one, bad requirement!!, \xc3\x84rger; 'linux' in "
          "sys_platform\n",
          "eggdir\tgraph:Requires\t=latin, upper-case, noversion\n",
          "eggdir\tgraph:Unsatisfied\t=six\n"}) {
        ASSERT_NE(expected.find(line), std::string::npos) << line << expected;
    }
    ASSERT_NE(expected.find("foo-bar\tVersion\t=9.9\n"), std::string::npos) << expected;
    // The capital letter, bytes c3 84, lowers to c3 a4, so both spellings are one name and the
    // local 1.0 hides the shared 2.0.
    ASSERT_NE(expected.find("\xc3\xa4rger\tVersion\t=1.0\n"), std::string::npos) << expected;
    // paths is a list separated by colons. /opt/missing is not among the reference's folders: a
    // named folder that does not exist must add no rows and not keep /opt/extra from being read.
    EXPECT_TRUE(sameLines(
        scanned({{L"root", wide(root())}, {L"paths", L"/opt/missing:/opt/extra"}}), expected));
}

// The contents differ from machine to machine, so nothing is spelled out here and Python's answer
// is the only measure.
TEST(ThisMachine, RowsEqualImportlibForTheStandardFolders) {
    if (!havePython()) {
        REFERENCE_MISSING() << "no python3 with importlib.metadata";
    }
    const std::vector<std::string> folders = Python::Distributions::standardFolders(RootDir("/"));
    if (folders.empty()) {
        REFERENCE_MISSING() << "no Python 3 distribution folder on this machine";
    }
    // The environment of the Python that owns the system's folders.
    int status = -1;
    // The full path is deliberate: the first python3 in PATH may be another interpreter, with
    // other markers. python_version keeps the first two parts of the full version, 3.11 for
    // 3.11.2.
    const std::string markers = DpkgTest::run(
        "/usr/bin/python3 -c 'import json, os, platform, sys; v = platform.python_version(); "
        "print(json.dumps(dict(python_version=\".\".join(v.split(\".\")[:2]), "
        "python_full_version=v, implementation_version=v, "
        "implementation_name=sys.implementation.name, os_name=os.name, "
        "sys_platform=sys.platform, platform_system=platform.system(), "
        "platform_python_implementation=platform.python_implementation(), "
        "platform_release=platform.release(), platform_version=platform.version(), "
        "platform_machine=platform.machine())))'",
        &status);
    ASSERT_EQ(status, 0) << markers;
    // No properties are set, so the plug-in has to arrive at the root / and the standard folders
    // by itself.
    EXPECT_TRUE(sameLines(scanned({}), reference("/", folders, markers)));
}

// What markers.py prints for the input.
std::string pythonLibraries(const std::string& mode, const std::string& input,
                            const std::string& markers) {
    // The input goes through a file, since requirements are full of quotes that the shell would
    // take apart. The scratch folder has to live until the command has run.
    ScratchDir scratch;
    writeFile(scratch.path() + "/input", input);
    int status = -1;
    const std::string output =
        DpkgTest::run("MARKERS='" + markers + "' python3 '" + RAVLON_SOURCE_DIR +
                          "/tests/python/markers.py' " + mode + " < '" + scratch.path() + "/input'",
                      &status);
    EXPECT_EQ(status, 0) << output;
    return output;
}

// Requirements and their markers as the packaging library reads and evaluates them, for a
// Python 3.11.2 of this machine's kind.
TEST(Requirements, EvaluateAsPackaging) {
    if (!havePython()) {
        REFERENCE_MISSING() << "no python3";
    }
    struct utsname system {};
    ::uname(&system);
    // This environment and the JSON below describe the same interpreter twice, once for each side.
    // A value changed in one has to be changed in the other, or the two sides evaluate different
    // markers.
    Python::MarkerEnvironment environment;
    environment.pythonVersion = "3.11";
    environment.pythonFullVersion = "3.11.2";
    environment.platformMachine = system.machine;
    // Not a valid version number because of its ending, which the case with platform_release >=
    // '5' puts to the test.
    environment.platformRelease = "6.1.0-13-amd64";
    environment.platformVersion = "#1 SMP PREEMPT_DYNAMIC Debian 6.1.55-1 (2023-09-29)";
    const std::string markers =
        std::string(
            "{\"python_version\": \"3.11\", \"python_full_version\": \"3.11.2\", "
            "\"implementation_version\": \"3.11.2\", \"implementation_name\": "
            "\"cpython\", \"os_name\": \"posix\", \"sys_platform\": \"linux\", "
            "\"platform_system\": \"Linux\", \"platform_python_implementation\": "
            "\"CPython\", \"platform_release\": \"6.1.0-13-amd64\", \"platform_version\": "
            "\"#1 SMP PREEMPT_DYNAMIC Debian 6.1.55-1 (2023-09-29)\", "
            "\"platform_machine\": \"") +
        system.machine + "\"}";
    // The input has one case per line, so a case must not contain a line feed. The outcome is not
    // written here but asked of the packaging library, so a new case is just one more string.
    const std::vector<std::string> cases = {
        // Names, extras, versions, URLs.
        "name", "Name_With.Dots-1", "name>=1.0", "name (>=1.0, <2)", "name[a, b] (==1.*)", "name[]",
        "name===1.0", "name~=1.0", "name!=1.0,>0.5", "name<2,>=1", "name @ https://x/y.whl",
        "name @ https://x/y.whl ; python_version > '3'",
        "name @ https://x/y.whl; python_version > '3'", "name >= 1.0 ; python_version >= '3'",
        "name;python_version>='3'", "-name", "name-", "name[", "name (>=1.0", "name @", "name ;",
        "name foo", "\xc3\x84rger",
        // Versions compared as the packaging specifications order them.
        "name; python_version >= '3.8'", "name; python_version < '3.8'",
        "name; python_version == '3.11.*'", "name; python_version == '3.1.*'",
        "name; python_version != '3.11.*'", "name; python_version ~= '3.9'",
        "name; python_version ~= '3.12'", "name; python_full_version ~= '3.11.0'",
        "name; python_full_version >= '3.11.2'", "name; python_full_version > '3.11.2'",
        "name; python_full_version < '3.11.3rc1'", "name; python_full_version < '3.11.2.post1'",
        "name; python_full_version > '3.11.2.post1'", "name; python_full_version > '3.11.1.post1'",
        "name; python_full_version != '3.11.2'", "name; python_full_version === '3.11.2'",
        "name; python_full_version === '3.11'", "name; python_full_version == '3.11.2+local'",
        "name; python_full_version > '3.11.1.dev0'", "name; python_full_version <= '3.11.2a1'",
        "name; python_version > '3.11.0a1'", "name; python_version < '3.11.0a1'",
        "name; python_full_version == '3.11.2.0'", "name; python_version >= 'v3.10'",
        "name; python_full_version > '1!0.1'", "name; python_full_version < '3.11.2-1'",
        "name; python_full_version >= '3.11.2.dev5'", "name; python_full_version < '3.11.2c1'",
        "name; '3.8' <= python_version", "name; python_version > '3.9.*'",
        // Texts.
        "name; sys_platform == 'linux'", "name; sys_platform == \"win32\"",
        "name; sys_platform != 'darwin' and platform_system == 'Linux'",
        "name; os_name == 'nt' or os_name == 'posix'", "name; os.name == 'posix'",
        "name; sys.platform == 'linux'", "name; platform.python_implementation == 'CPython'",
        "name; python_implementation == 'PyPy'", "name; platform.machine == 'x86_64'",
        "name; implementation_name == 'cpython' and (python_version < '3' or "
        "platform_machine == 'x86_64')",
        "name; 'linux' in sys_platform", "name; 'lin' not in sys_platform",
        "name; platform_machine in 'x86_64 aarch64'", "name; python_version > 'abc'",
        "name; sys_platform < 'm'", "name; platform_release >= '5'",
        "name; platform_version == '#1 SMP PREEMPT_DYNAMIC Debian 6.1.55-1 (2023-09-29)'",
        "name; sys_platform ~= 'linux'", "name; python_version >= \"3\"  and  python_version<'4'",
        // Extras: the empty one.
        "name; extra == 'test'", "name; extra != 'test'", "name; extra == 'Test_Extra'",
        "name; (extra == 'a' or extra == 'b') and python_version >= '3'", "name; extra == ''",
        // Not markers.
        "name; unknown_var == '1'", "name; (python_version >= '3'", "name; python_version",
        "name; python_version >= '3' and", "name; python_version >= '3' or", "name; 'a'",
        "name; python_version notin 'x'", "name; python_version >= '3' andpython_version",
        "name; python_version == '3.11' extra"};
    std::string input;
    std::string actual;
    for (const std::string& text : cases) {
        input += text + "\n";
        std::string name;
        const Python::Requirement outcome = Python::evaluate(text, environment, name);
        // These words are compared with what markers.py prints, so they have to be spelled as
        // there. The name that evaluate returns is not compared.
        actual += outcome == Python::Requirement::Applies    ? "applies\n"
                  : outcome == Python::Requirement::Excluded ? "excluded\n"
                                                             : "invalid\n";
    }
    const std::string expected = pythonLibraries("evaluate", input, markers);
    std::size_t line = 0;
    // Walks both texts in step, which works because actual has exactly one line per case; line
    // therefore names the case in the message. Unlike sameLines it goes on after a difference and
    // reports each of them.
    for (std::size_t a = 0, e = 0; line < cases.size(); ++line) {
        const std::size_t aEnd = actual.find('\n', a);
        const std::size_t eEnd = expected.find('\n', e);
        // Stops when the script printed fewer lines than there are cases; the positions after that
        // would be meaningless.
        ASSERT_NE(eEnd, std::string::npos) << expected;
        EXPECT_EQ(actual.substr(a, aEnd - a), expected.substr(e, eEnd - e)) << cases[line];
        a = aEnd + 1;
        e = eEnd + 1;
    }
}

// requires.txt turned into requirements as importlib.metadata turns it.
TEST(Requirements, EggSectionsAsImportlib) {
    if (!havePython()) {
        REFERENCE_MISSING() << "no python3";
    }
    // Mixes what a hand-written reader gets wrong: blanks around lines, a CR, sections with
    // markers, doubled or indented brackets, a comment, and no line feed at the end. The
    // requirement d has a URL, after which a marker needs a blank before its semicolon, or it
    // would be read as part of the URL.
    const std::string text =
        "  a>=1  \r\nb ; python_version > '2'\n\n[test]\nc\n[:sys_platform == \"linux\"]\n"
        "d @ https://x\n[doc:python_version >= \"3\"]\ne\n[[weird]]\nf\n# comment\n[]\ng\n"
        "[only:]\nh\n\t[spaced]\t\ni";
    std::string actual;
    for (const std::string& requirement : Python::fromRequiresText(text)) {
        actual += requirement + "\n";
    }
    // The markers are empty because the text is only converted here, nothing is evaluated.
    EXPECT_EQ(actual, pythonLibraries("requires-text", text, "{}"));
}

// Entries that link to one large metadata file cost it once: 100 links to 15 MiB, which cost
// 1.6 GB when each was parsed for itself.
TEST(Memory, MetadataLinkedFromManyEntriesIsParsedOnce) {
    ScratchDir scratch;
    const std::string folder = "/usr/lib/python3/dist-packages";
    std::string big = "Metadata-Version: 2.1\nName: big\nVersion: 1\n\n";
    // 15 shifted by 20 bits is 15,728,640 bytes, all of it body text after the blank line that
    // ends the headers.
    big.append(std::size_t{15} << 20, 'x');
    writeFile(scratch.path() + folder + "/big.txt", big);
    for (int i = 0; i < 100; ++i) {
        const std::string entry =
            scratch.path() + folder + "/d" + std::to_string(i) + "-1.dist-info";
        ASSERT_EQ(::mkdir(entry.c_str(), 0755), 0);
        // The target is relative to the entry's own folder, so each link leads one level up to the
        // same big.txt.
        ASSERT_EQ(::symlink("../big.txt", (entry + "/METADATA").c_str()), 0);
    }
    // Measured in a child process, so that memory used by earlier tests does not count towards the
    // peak.
    const testsupport::ChildPeak child =
        testsupport::inChild([&scratch, &folder](std::array<long, 4>& /*values*/) {
            Python::Distributions distributions;
            distributions.read(RootDir(scratch.path()), {folder}, nullptr,
                               [](const Python::Problem&) {});
            // All entries are named big and still count separately: read shares the parsed file
            // but does not merge entries by name.
            return distributions.size() == 100;
        });
    ASSERT_TRUE(child.reported) << "not 100 distributions read";
    // In KiB: the limit of 4 * 15 * 1024 is 61,440, or 60 MiB, far below what parsing even ten of
    // the links separately would take.
    const long grownKiB = child.grownKiB;
    // The text, its copy with line feeds and the parsed values: a few times 15 MiB.
    EXPECT_LT(grownKiB, 4 * 15 * 1024);
}

// Distinct metadata past the bound stops the read with one record; those read before stay.
TEST(Memory, TheBoundStopsTheReadWithARecord) {
    ScratchDir scratch;
    const std::string folder = "/usr/lib/python3/dist-packages";
    for (const char* name : {"a", "b", "c"}) {
        writeFile(scratch.path() + folder + "/" + name + "-1.dist-info/METADATA",
                  std::string("Name: ") + name + "\nVersion: 1\n\n" + std::string(1000, 'x'));
    }
    // Each file has 20 bytes of headers, blank line included, and 1000 of body. Two make 2040
    // bytes and fit into 2500; the third would make 3060. The record gives the bound in whole KiB,
    // hence 2.
    Python::Distributions distributions(2500);
    std::vector<Python::Problem> problems;
    // Reaching the bound is no failure of the read: it returns true, and the problem reaches the
    // caller only through the callback.
    EXPECT_TRUE(distributions.read(
        RootDir(scratch.path()), {folder}, nullptr,
        [&problems](const Python::Problem& problem) { problems.push_back(problem); }));
    // Only the number is checked, as the order in which the folder yields its entries is not
    // fixed.
    EXPECT_EQ(distributions.size(), 2U);
    // ASSERT, because the lines below read the first element.
    ASSERT_EQ(problems.size(), 1U);
    EXPECT_EQ(problems[0].kind, Python::Problem::Limit);
    EXPECT_NE(problems[0].reason.find("would pass 2 KiB"), std::string::npos) << problems[0].reason;
}

// Through the binary: no Python at all, and a named folder that is not there, are empty
// tables with an information record each, and the run succeeds.
TEST(MissingSource, EmptyTableOneInformationRecordExitZero) {
    ScratchDir scratch;
    testsupport::AppDir app;
    app.copyPlugin(PluginPath);
    // The scratch root stays empty: with no paths the standard folders are searched for and not
    // found, with /nowhere a named folder is missing. The two cases have different messages.
    for (const std::string& paths : {std::string(), std::string("/nowhere")}) {
        app.writeFile("ravlon.xml",
                      testsupport::configuration({"python",
                                                  {{"root", scratch.path()}, {"paths", paths}},
                                                  "python.packages",
                                                  "python.field",
                                                  "PythonPackages",
                                                  {{"Name", "Name"}}}));
        const testsupport::RunResult run = app.run({"-l", "high"});
        EXPECT_EQ(run.exitCode, 0) << run.err;
        // An empty table leaves no element in the output at all, not even one without rows.
        EXPECT_EQ(run.out.find("<PythonPackages "), std::string::npos) << run.out;
        // The folder is reported with the root in front, as the path that was really tried,
        // together with the system's error text.
        const std::string record =
            paths.empty() ? "no Python distributions: no dist-packages or site-packages folder "
                            "of a Python 3 under " +
                                scratch.path()
                          : "no Python distributions in " + scratch.path() +
                                "/nowhere: No such file or directory";
        // Exactly one record of kind I: the lack of Python is information, neither repeated nor
        // raised to an error.
        EXPECT_EQ(testsupport::recordCount(run.err, record, 'I'), 1) << run.err;
    }
}

}  // namespace
