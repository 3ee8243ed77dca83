// The python plug-in against importlib.metadata: for fixture trees and for this machine, every
// row and field equals what Python reports for the same folders (tests/python/reference.py).
#include "../dpkg/DpkgTestSupport.h"
#include "../dpkg/PluginHarness.h"
#include "AppDir.h"
#include "Distributions.h"
#include "PluginScan.h"
#include "Reference.h"

#include <qor/Utf8.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using DpkgTest::ScratchDir;
using DpkgTest::writeFile;

namespace {

const std::string PluginPath = std::string(RAVLON_PLUGIN_DIR) + "/libpythondist.so";
const std::vector<std::string> Fields = {
    "Metadata-Version", "Name",      "Version",         "Summary",
    "Description",      "Author",    "Author-email",    "License",
    "Keywords",         "Home-page", "Requires-Python", "Classifier",
    "Requires-Dist",    "X-Custom",  "Project-URL",     "Description-Content-Type"};
const std::vector<std::string> VirtualFields = {"location", "installer", "purl"};

std::wstring wide(const std::string& bytes) {
    std::wstring text;
    decodeUtf8(bytes, text, NulByte::Keep);
    return text;
}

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

bool havePython() {
    return std::system("python3 -c 'import importlib.metadata' >/dev/null 2>&1") == 0;
}

// importlib's lines for the folders under root.
std::string reference(const std::string& root, const std::vector<std::string>& folders) {
    std::string fields;
    for (const std::string& field : Fields) {
        fields += field + " ";
    }
    std::string command = "echo '" + fields + "' | PYTHONIOENCODING=utf-8 python3 '" +
                          RAVLON_SOURCE_DIR + "/tests/python/reference.py' '" + root + "'";
    for (const std::string& folder : folders) {
        command += " '" + folder + "'";
    }
    int status = -1;
    const std::string lines = DpkgTest::run(command, &status);
    EXPECT_EQ(status, 0) << command;
    return lines;
}

// The plug-in's lines in the reference's form, from a scan as the processor does it.
std::string scanned(const std::vector<std::pair<std::wstring, std::wstring>>& properties) {
    PluginTest::LoadedPlugin loaded(PluginPath, properties);
    std::vector<std::wstring> codes;
    EXPECT_EQ(loaded.list(L"python.packages", nullptr, codes), 0);
    PluginSDK::Expression* made = nullptr;
    EXPECT_EQ(loaded.plugin().getExpression(L"python.field", made), 0);
    auto* info = dynamic_cast<PluginSDK::ScalarExpression*>(made);
    std::vector<std::string> fields = Fields;
    fields.insert(fields.end(), VirtualFields.begin(), VirtualFields.end());
    std::string lines;
    for (const std::wstring& code : codes) {
        for (const std::string& field : fields) {
            info->setProperty(L"code", code.c_str());
            info->setProperty(L"field", wide(field).c_str());
            PluginSDK::String value;
            const bool found = info->evaluate(value) == 0;
            lines += escaped(code) + "\t" + field + "\t" +
                     (found ? "=" + escaped(value.text()) : std::string("!")) + "\n";
        }
    }
    loaded.plugin().disposeExpression(made);
    return lines;
}

// Equal line lists, or the first line where they differ.
::testing::AssertionResult sameLines(const std::string& actual, const std::string& expected) {
    std::size_t a = 0;
    std::size_t e = 0;
    while (a < actual.size() || e < expected.size()) {
        const std::size_t aEnd = std::min(actual.find('\n', a), actual.size());
        const std::size_t eEnd = std::min(expected.find('\n', e), expected.size());
        const std::string left = actual.substr(a, aEnd - a);
        const std::string right = expected.substr(e, eEnd - e);
        if (left != right || (a < actual.size()) != (e < expected.size())) {
            return ::testing::AssertionFailure()
                   << "plug-in:  " << left << "\nimportlib: " << right;
        }
        a = aEnd + 1;
        e = eEnd + 1;
    }
    return ::testing::AssertionSuccess();
}

class FixtureTree : public ::testing::Test {
protected:
    void SetUp() override {
        if (!havePython()) {
            REFERENCE_MISSING() << "no python3 with importlib.metadata";
        }
        ::mkdir((root() + "/usr").c_str(), 0755);
        write("/usr/lib/python3.11/os.py", "");
        const std::string shared = "/usr/lib/python3/dist-packages/";
        write(shared + "Foo_Bar-1.0.dist-info/METADATA",
              "Metadata-Version: 2.1\nName: Foo_Bar\nVersion: 1.0\nSummary: two  spaces  \n"
              "Classifier: A :: B\nclassifier: C :: D\nRequires-Dist: x (>=1)\n"
              "Requires-Dist: y; extra == 'z'\nProject-URL: Home, https://example.org/\n"
              "Keywords: a,b\nDescription-Content-Type: text/markdown\n\n"
              "# Foo\n\n  indented body\n");
        write(shared + "Foo_Bar-1.0.dist-info/INSTALLER", "debian\n");
        write(shared + "plain_egg-0.1.egg-info",
              "Metadata-Version: 1.0\nName: plain-egg\nVersion: 0.1\nDescription: first\n"
              "        second\n        \n            deeper\n        last\nLicense: UNKNOWN\n");
        write(shared + "dirEgg-2.egg-info/PKG-INFO",
              "Metadata-Version: 1.1\r\nName: dirEgg\r\nVersion: 2\r\nSummary: CR LF\r\n"
              "Author: A\r\n  continued\r\n");
        write(shared + "latin-1.0.dist-info/METADATA",
              "Name: latin\nVersion: 1.0\nAuthor: caf\xe9 Ren\xe9\nSummary: ok\n");
        write(shared + "noversion-1.dist-info/METADATA", "Name: noversion\nSummary: none\n");
        write(shared + "pkgonly-1.dist-info/PKG-INFO", "Name: pkgonly\nVersion: 3\n");
        write(shared + "emptymeta-1.dist-info/METADATA", "");
        write(shared + "Upper.Case-3.0.DIST-INFO/METADATA", "Name: Upper.Case\nVersion: 3.0\n");
        write(shared + "odd-1.dist-info/METADATA",
              " continuation first\nFrom someone\nName: odd\n:nameless\n  lost\n"
              "Version: 1\nX-Custom:\n  on the next line\nBad Header: ends the block\n"
              "Summary: in the body\n");
        write(shared + "notadist/METADATA", "Name: notadist\n");
        const std::string local = "/usr/local/lib/python3.11/dist-packages/";
        write(local + "foo.bar-9.9.dist-info/METADATA", "Name: foo.bar\nVersion: 9.9\n");
        write(local + "pip-23.0.dist-info/METADATA", "Name: pip\nVersion: 1!23.0+local.1\n");
        write(local + "pip-23.0.dist-info/INSTALLER", "  pip  \n");
        // One name to Python, which lowers it by Unicode's rules: the first found counts.
        write(local + "\xc3\x84rger-1.0.dist-info/METADATA", "Name: \xc3\x84rger\nVersion: 1.0\n");
        write(shared + "\xc3\xa4rger-2.0.dist-info/METADATA", "Name: \xc3\xa4rger\nVersion: 2.0\n");
        write("/opt/extra/Extra_Thing-1.dist-info/METADATA", "Name: Extra_Thing\nVersion: 1\n");
    }

    void write(const std::string& relative, const std::string& text) {
        writeFile(root() + relative, text);
    }
    const std::string& root() const { return m_Scratch.path(); }

    ScratchDir m_Scratch;
};

TEST_F(FixtureTree, RowsEqualImportlibForTheSameFolders) {
    const std::vector<std::string> standard =
        Python::Distributions::standardFolders(RootDir(root()));
    ASSERT_EQ(standard, (std::vector<std::string>{"/usr/local/lib/python3.11/dist-packages",
                                                  "/usr/lib/python3/dist-packages"}));
    std::vector<std::string> folders = standard;
    folders.push_back("/opt/extra");
    const std::string expected = reference(root(), folders);
    ASSERT_NE(expected.find("foo-bar\tVersion\t=9.9\n"), std::string::npos) << expected;
    ASSERT_NE(expected.find("\xc3\xa4rger\tVersion\t=1.0\n"), std::string::npos) << expected;
    EXPECT_TRUE(sameLines(
        scanned({{L"root", wide(root())}, {L"paths", L"/opt/missing:/opt/extra"}}), expected));
}

TEST(ThisMachine, RowsEqualImportlibForTheStandardFolders) {
    if (!havePython()) {
        REFERENCE_MISSING() << "no python3 with importlib.metadata";
    }
    const std::vector<std::string> folders = Python::Distributions::standardFolders(RootDir("/"));
    if (folders.empty()) {
        REFERENCE_MISSING() << "no Python 3 distribution folder on this machine";
    }
    EXPECT_TRUE(sameLines(scanned({}), reference("/", folders)));
}

// Through the binary: no Python at all, and a named folder that is not there, are empty
// tables with an information record each, and the run succeeds.
TEST(MissingSource, EmptyTableOneInformationRecordExitZero) {
    ScratchDir scratch;
    testsupport::AppDir app;
    app.copyPlugin(PluginPath);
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
        EXPECT_EQ(run.out.find("<PythonPackages "), std::string::npos) << run.out;
        const std::string record =
            paths.empty() ? "no Python distributions: no dist-packages or site-packages folder "
                            "of a Python 3 under " +
                                scratch.path()
                          : "no Python distributions in " + scratch.path() +
                                "/nowhere: No such file or directory";
        EXPECT_EQ(testsupport::recordCount(run.err, record, 'I'), 1) << run.err;
    }
}

}  // namespace
