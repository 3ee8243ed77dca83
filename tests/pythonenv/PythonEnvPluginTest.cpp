// The pythonenv plug-in against importlib.metadata of each environment's own interpreter: a
// virtual environment made here with python3 -m venv, and the interpreters of this machine's
// users' ~/.pyenv, give the same distributions and versions; the kinds of environment and the
// folders left out are checked on a small tree.
#include "../dpkg/DpkgTestSupport.h"
#include "../dpkg/PluginHarness.h"
#include "Reference.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

using PluginTest::LoadedPlugin;
using PluginTest::narrow;
using PluginTest::wide;

namespace {

// RAVLON_PLUGIN_DIR has to be defined by the build as a string, since nothing here gives it a
// value.
const std::string Plugin = std::string(RAVLON_PLUGIN_DIR) + "/libpythonenvs.so";

// "<environment>\t<interpreter>\t<kind>\t<Name>\t<Version>" of every distribution found.
std::vector<std::string> scanned(
    const std::vector<std::pair<std::wstring, std::wstring>>& properties) {
    // Rows stay in the order scannedRows gives them. The tests that use ElementsAre depend on that
    // order, while namesAndVersions sorts its own result.
    return PluginTest::scannedRows(
        Plugin, L"pythonenv", properties, [](const std::wstring& code, LoadedPlugin::Info& info) {
            std::string row;
            // Each of these four fields is followed by a tab and Version by none. The parsing
            // below counts those tabs, so a new field or another order must be changed there too.
            for (const wchar_t* field : {L"environment", L"interpreter", L"kind", L"Name"}) {
                row += narrow(info.get(code, field)) + "\t";
            }
            return row + narrow(info.get(code, L"Version"));
        });
}

// The "<Name>\t<Version>" lines of the interpreter's own importlib.metadata, without a user's
// site folder.
std::vector<std::string> reference(const std::string& python) {
    // Starts as a failure, so only a status of 0 stored by run lets the rows count.
    int status = -1;
    // PYTHONPATH and PYTHONHOME would let the caller's environment change which folders Python
    // searches. The script needs real line breaks, because a for statement cannot follow an import
    // after a semicolon, whereas the doubly escaped tab is left for Python to read.
    const std::string output = DpkgTest::run(
        "env -u PYTHONPATH -u PYTHONHOME '" + python +
            "' -s -c 'import importlib.metadata as m\n"
            "for d in m.distributions(): print(d.metadata[\"Name\"] + \"\\t\" + d.version)' "
            "2>/dev/null",
        &status);
    std::vector<std::string> rows;
    for (std::size_t start = 0; start < output.size();) {
        std::size_t end = output.find('\n', start);
        // A last line without a line break is kept: in "a\t1\nb\t2" the second search finds
        // nothing, end becomes 7, the row is "b\t2", and start becomes 8, which ends the loop.
        end = end == std::string::npos ? output.size() : end;
        rows.push_back(output.substr(start, end - start));
        start = end + 1;
    }
    std::sort(rows.begin(), rows.end());
    // A failed interpreter gives a marker row instead of an empty list, which would equal a scan
    // that found nothing.
    return status == 0 ? rows : std::vector<std::string>{"(failed) " + python};
}

// The rows of one environment, as reference() gives them.
std::vector<std::string> namesAndVersions(const std::vector<std::string>& rows,
                                          const std::string& environment) {
    std::vector<std::string> found;
    for (const std::string& row : rows) {
        // The tab belongs to the comparison, so "/opt/py" does not also take the rows of
        // "/opt/py2".
        if (row.compare(0, environment.size() + 1, environment + "\t") == 0) {
            // Skips interpreter and kind. For "/opt/py\tpython3.99\tinterpreter\ta\t1" the inner
            // search finds the tab at 18, the outer one the tab at 30, and "a\t1" is left.
            const std::size_t name = row.find('\t', row.find('\t', environment.size() + 1) + 1);
            found.push_back(row.substr(name + 1));
        }
    }
    // Sorted as reference() sorts, so the two lists compare regardless of order, while a
    // distribution listed twice still counts twice.
    std::sort(found.begin(), found.end());
    return found;
}

std::string metadata(const std::string& name, const std::string& version) {
    return "Metadata-Version: 2.1\nName: " + name + "\nVersion: " + version + "\n";
}

TEST(PythonEnvPlugin, AVirtualEnvironmentGivesWhatItsInterpreterShows) {
    if (std::system("python3 -m venv --help >/dev/null 2>&1") != 0) {
        REFERENCE_MISSING() << "python3 with venv is not installed";
    }
    testsupport::TempDir dir("ravlon-pythonenv");
    const std::string venv = dir.file("opt/app/venv");
    int status = -1;
    // Without pip the new environment starts with no distributions of its own, and ensurepip is
    // not needed.
    DpkgTest::run("python3 -m venv --without-pip '" + venv + "' 2>&1", &status);
    ASSERT_EQ(status, 0);
    // The folder's name contains the Python version, so the interpreter is asked for it.
    const std::string site = DpkgTest::run(
        "'" + venv +
        "/bin/python' -c 'import sysconfig; print(sysconfig.get_paths()[\"purelib\"])'");
    const std::string folder = site.substr(0, site.find('\n'));
    testsupport::writeFile(folder + "/alpha-1.0.dist-info/METADATA", metadata("alpha", "1.0"));
    // The capital and the underscore must come through as written in the metadata, not normalized.
    testsupport::writeFile(folder + "/Beta_Pkg-2.0.dist-info/METADATA",
                           metadata("Beta_Pkg", "2.0"));
    // The older form, in which the egg-info is itself the metadata file and not a folder.
    testsupport::writeFile(folder + "/gamma.egg-info", metadata("gamma", "3.0"));
    const std::vector<std::string> rows = scanned({{L"paths", wide(dir.file("opt"))}});
    const std::vector<std::string> expected = reference(venv + "/bin/python");
    // Shows that the reference ran and saw the planted files, before the scan is measured against
    // it.
    ASSERT_THAT(expected, ::testing::Contains("Beta_Pkg\t2.0"));
    EXPECT_EQ(namesAndVersions(rows, venv), expected);
    // Each also holds for an empty list; the comparison above is what demands rows.
    EXPECT_THAT(rows, ::testing::Each(::testing::HasSubstr("\tvenv\t")));
}

// Under a root: an interpreter in its own prefix, a user's site folder where users asks, and
// neither /usr/local nor a folder inside a Python library read.
TEST(PythonEnvPlugin, KindsOfEnvironmentUnderARoot) {
    testsupport::TempDir root("ravlon-pythonenv-root");
    root.write("etc/passwd", "u:x:1000:1000::/home/u:/bin/sh\n");
    // The tree holds no interpreter program, so "python3.99" in the expected row can only come
    // from this folder's name.
    root.write("opt/py/lib/python3.99/site-packages/a-1.dist-info/METADATA", metadata("a", "1"));
    root.write(
        "opt/py/lib/python3.99/site-packages/inner/lib/python3.1/site-packages/"
        "b-1.dist-info/METADATA",
        metadata("b", "1"));
    // /usr/local is among the paths asked for below, so c is missing from the results because it
    // is left out, not because nobody looked.
    root.write("usr/local/lib/python3.11/site-packages/c-1.dist-info/METADATA", metadata("c", "1"));
    root.write("home/u/.local/lib/python3.11/site-packages/d-1.dist-info/METADATA",
               metadata("d", "1"));
    root.write(
        "home/u/.pyenv/versions/3.12.0/lib/python3.12/site-packages/e-1.dist-info/"
        "METADATA",
        metadata("e", "1"));
    // Paths are given as seen from inside the root, and the rows name environments the same way,
    // without the scratch folder in front.
    const std::vector<std::pair<std::wstring, std::wstring>> properties = {
        {L"root", wide(root.path())}, {L"paths", L"/opt:/usr/local"}};
    // The distributions d and e are already on disk here; they stay out until users names their
    // owner.
    EXPECT_THAT(scanned(properties),
                ::testing::ElementsAre("/opt/py\tpython3.99\tinterpreter\ta\t1"));
    std::vector<std::pair<std::wstring, std::wstring>> withUsers = properties;
    withUsers.emplace_back(L"users", L"u");
    EXPECT_THAT(
        scanned(withUsers),
        ::testing::ElementsAre("/home/u/.local\tpython3.11\tuser\td\t1",
                               "/home/u/.pyenv/versions/3.12.0\tpython3.12\tinterpreter\te\t1",
                               "/opt/py\tpython3.99\tinterpreter\ta\t1"));
}

// Each interpreter of the users' ~/.pyenv that has importlib.metadata (3.8 on).
TEST(PythonEnvPlugin, ThisMachinesInterpretersGiveWhatTheyShow) {
    // The paths entry is meant to match nothing, which leaves the users' homes as the source of
    // rows.
    const std::vector<std::string> rows = scanned({{L"paths", L"/nonexistent"}, {L"users", L"*"}});
    std::vector<std::string> environments;
    for (const std::string& row : rows) {
        const std::string environment = row.substr(0, row.find('\t'));
        // There is a row for each distribution, so an environment is kept only the first time it
        // appears. The tabs on both sides make the match cover the whole kind field, and rows of
        // kind "user" drop out.
        if (row.find("\tinterpreter\t") != std::string::npos &&
            std::find(environments.begin(), environments.end(), environment) ==
                environments.end()) {
            environments.push_back(environment);
        }
    }
    int compared = 0;
    for (const std::string& environment : environments) {
        const std::string python = environment + "/bin/python3";
        // An interpreter that is gone, does not start or lacks the module is passed over, as there
        // is nothing to compare with.
        if (std::system(("'" + python + "' -c 'import importlib.metadata' 2>/dev/null").c_str()) ==
            0) {
            ++compared;
            EXPECT_EQ(namesAndVersions(rows, environment), reference(python)) << environment;
        }
    }
    // Without this the test would pass having compared nothing.
    if (compared == 0) {
        GTEST_SKIP() << "no interpreter with importlib.metadata in a home's ~/.pyenv";
    }
}

}  // namespace
