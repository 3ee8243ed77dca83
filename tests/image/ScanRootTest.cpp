// One setting scans a tree with every shipped plug-in: RAVLON_ROOT with the shipped
// configuration, and a plug-in's own root still winning.
#include "AppDir.h"
#include "ReportRows.h"
#include "ScanRoot.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>

using testsupport::AppDir;
using testsupport::rows;
using testsupport::RunResult;
using testsupport::writeFile;

namespace {

// A small Debian-like tree: one installed package, os-release, a host name and a Python
// distribution; its proc and sys folders pretend to be a machine's.
void makeTree(const std::string& root, const std::string& id) {
    // The blank line at the end closes the dpkg record. The id goes into the package name, so a
    // value such as tool-image tells which tree a row was read from.
    writeFile(root + "/var/lib/dpkg/status",
              "Package: tool-" + id +
                  "\nStatus: install ok installed\nArchitecture: all\nVersion: 1.0\n"
                  "Maintainer: M <m@example.org>\nDescription: a tool\n\n");
    writeFile(root + "/etc/os-release", "ID=" + id + "\nVERSION_ID=1\n");
    writeFile(root + "/etc/hostname", id + "-host\n");
    // The folder is spelled with an underscore and the Name field with a hyphen. The test expects
    // lib-image, so the name has to come from METADATA and not from the folder.
    writeFile(root + "/usr/lib/python3/dist-packages/lib_" + id + "-2.0.dist-info/METADATA",
              "Metadata-Version: 2.1\nName: lib-" + id + "\nVersion: 2.0\n");
    // These three files hold values that would be noticed, such as a kernel release of 9.9-image.
    // If the system plug-in took them from the tree, the columns expected to be empty would be
    // filled.
    writeFile(root + "/proc/meminfo", "MemTotal: 1 kB\n");
    writeFile(root + "/proc/sys/kernel/osrelease", "9.9-" + id + "\n");
    writeFile(root + "/sys/class/dmi/id/sys_vendor", "Vendor\n");
}

// Software of the plug-ins that walk folders, each where the shipped configuration looks:
// <id>-npm, <id>-gem, a Python environment with <id>-py and the Go binary <id>-go.
void makeSoftware(const std::string& root, const std::string& id) {
    writeFile(root + "/usr/lib/node_modules/" + id + "-npm/package.json",
              R"({"name":")" + id + R"(-npm","version":"1.0.0"})");
    writeFile(root + "/var/lib/gems/3.1.0/specifications/" + id + "-gem-1.0.gemspec",
              "Gem::Specification.new do |s|\n  s.name = \"" + id +
                  "-gem\"\n  s.version = \"1.0\"\nend\n");
    writeFile(root + "/opt/venv/pyvenv.cfg", "home = /usr/bin\n");
    writeFile(root + "/opt/venv/lib/python3.11/site-packages/" + id + "_py-1.0.dist-info/METADATA",
              "Metadata-Version: 2.1\nName: " + id + "-py\nVersion: 1.0\n");
    const std::string go = root + "/usr/bin/" + id + "-go";
    writeFile(go, AppDir::readFile(std::string(GO_FIXTURES) + "/bin/plain"));
    // ASSERT_EQ leaves only this helper, so after a failure here the calling test still runs on;
    // it is recorded as failed all the same.
    ASSERT_EQ(::chmod(go.c_str(), 0755), 0);
}

// Collects the distinct values of one column. Comparing the set with a single name proves that no
// other name is in the table, but not how many rows carry it; a table without rows gives an empty
// set.
std::set<std::string> column(const std::string& report, const std::string& table,
                             const std::string& name) {
    std::set<std::string> values;
    for (const auto& row : rows(report, table)) {
        values.insert(row.at(name));
    }
    return values;
}

// The parent folders are made first because symlink() does not make them. Nothing may exist at the
// link's own path yet, or symlink() fails; the target is stored as given, without a check that it
// exists.
void link(const std::string& target, const std::string& at) {
    std::filesystem::create_directories(std::filesystem::path(at).parent_path());
    ASSERT_EQ(::symlink(target.c_str(), at.c_str()), 0) << at;
}

// GoogleTest builds a new fixture for each test, so a configuration changed by one test, as
// APluginsOwnRootWins does, is not seen by the next.
class ScanRootTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string document = AppDir::readFile(std::string(RAVLON_SOURCE_DIR) + "/etc/ravlon.xml");
        m_App.writeFile("ravlon.xml", document);
        const std::string shipped = std::string(RAVLON_APPDIR) + "/plugins";
        // The plug-ins are taken from the folder's listing, so one that is added to it is covered
        // without a change here.
        for (const std::string& plugin : AppDir::entries(shipped)) {
            m_App.copyPlugin(shipped + "/" + plugin);
        }
        makeTree(m_Image.path(), "image");
        makeTree(m_Other.path(), "other");
    }

    // Runs the program with the given root in its environment and returns the report. Each call
    // writes the same report.xml, so a caller that compares two scans has to keep the returned
    // text. The exit code is checked with EXPECT because ASSERT cannot be used in a function that
    // returns a value.
    std::string scan(const std::string& root) {
        testsupport::RunOptions options;
        options.args = {"-o", m_App.file("report.xml")};
        options.env = {{ScanRoot::EnvironmentVariable, root}};
        const RunResult run = m_App.run(options);
        EXPECT_EQ(run.exitCode, 0) << run.err;
        return AppDir::readFile(m_App.file("report.xml"));
    }

    AppDir m_App;
    testsupport::TempDir m_Image;
    testsupport::TempDir m_Other;
};

TEST_F(ScanRootTest, EveryShippedPluginReadsTheRootOfTheRun) {
    const std::string report = scan(m_Image.path());
    const auto software = rows(report, "Software");
    ASSERT_EQ(software.size(), 1u) << report;
    EXPECT_EQ(software[0].at("Name"), "tool-image");
    // Built from two files of the tree: the namespace and image-1 from ID and VERSION_ID in
    // os-release, the name, 1.0 and arch=all from the dpkg record.
    EXPECT_EQ(software[0].at("Purl"), "pkg:deb/image/tool-image@1.0?arch=all&distro=image-1");
    const auto python = rows(report, "PythonPackages");
    ASSERT_EQ(python.size(), 1u) << report;
    EXPECT_EQ(python[0].at("Name"), "lib-image");
    const auto system = rows(report, "System");
    ASSERT_EQ(system.size(), 1u);
    EXPECT_EQ(system[0].at("Hostname"), "image-host");
    EXPECT_EQ(system[0].at("OsId"), "image");
    // The tree is not the machine: nothing of a kernel, its hardware or memory.
    for (const char* column : {"KernelName", "KernelRelease", "Machine", "HwVendor", "CpuModel",
                               "MemoryTotal", "Virtual", "ImageDigest"}) {
        EXPECT_EQ(system[0].at(column), "") << column;
    }
    // makeTree writes no rpm database, so a row here could only come from outside the tree.
    EXPECT_EQ(rows(report, "RpmSoftware").size(), 0u);
}

TEST_F(ScanRootTest, APluginsOwnRootWins) {
    std::string document = AppDir::readFile(m_App.file("ravlon.xml"));
    const std::string system =
        "<Plugin name=\"system\" version=\"1.0\">\n      <Attribute name=\"root\" value=\"\"/>";
    // The text searched for includes the line break and indentation of the shipped ravlon.xml.
    // Reformatting that element there makes the next assertion fail, before replace() is given a
    // position that does not exist.
    const std::size_t at = document.find(system);
    ASSERT_NE(at, std::string::npos);
    document.replace(at, system.size(),
                     "<Plugin name=\"system\" version=\"1.0\"><Attribute name=\"root\" value=\"" +
                         m_Other.path() + "\"/>");
    m_App.writeFile("ravlon.xml", document);
    // The run's root stays the image while the system plug-in names the other tree, so one report
    // shows both: OsId from the plug-in's own root, the package from the run's.
    const std::string report = scan(m_Image.path());
    EXPECT_EQ(rows(report, "System").at(0).at("OsId"), "other");
    EXPECT_EQ(rows(report, "Software").at(0).at("Name"), "tool-image");
}

TEST_F(ScanRootTest, AnEmptySettingIsTheRunningSystem) {
    const auto system = rows(scan(""), "System");
    ASSERT_EQ(system.size(), 1u);
    EXPECT_NE(system[0].at("KernelName"), "");
}

// The walking plug-ins (npm, gem, pythonenv, go) read the image's own files or nothing: no
// link of the image reaches the host's software, at a start folder (absolute, or up with ".."
// and down again), below one, at a file or at an environment's site folder.
TEST_F(ScanRootTest, TheWalkingPluginsReadNothingOutsideTheImage) {
    testsupport::TempDir outside("ravlon-outside");
    const std::string& host = outside.path();
    makeTree(host, "outside");
    makeSoftware(host, "outside");
    // A control scan with the host folder itself as root. It proves that each plug-in does find
    // this software where it lies; without it, finding nothing through the links later would prove
    // nothing.
    const std::string beside = scan(host);
    ASSERT_EQ(column(beside, "NpmPackages", "Name"), std::set<std::string>{"outside-npm"});
    ASSERT_EQ(column(beside, "RubyGems", "Name"), std::set<std::string>{"outside-gem"});
    ASSERT_EQ(column(beside, "PythonEnvironments", "Name"), std::set<std::string>{"outside-py"});
    ASSERT_EQ(column(beside, "GoModules", "Binary"), std::set<std::string>{"/usr/bin/outside-go"});

    const std::string image = m_Image.path();
    // At the file system's root a further ".." stays there, so having more of them than the link
    // is deep does no harm. Followed by the absolute host path, the link resolves to the host
    // folder.
    const std::string up = "../../../../../../../../../../../..";
    // Each plug-in also gets one item that really lies in the image, so reading nothing at all
    // would fail too. It is placed away from the paths that become links, since writing through
    // such a link would change the host folder.
    writeFile(image + "/usr/share/nodejs/image-npm/package.json",
              R"({"name":"image-npm","version":"1.0.0"})");
    link(host + "/usr/lib/node_modules", image + "/usr/lib/node_modules");
    link(up + host + "/usr/lib/node_modules", image + "/usr/local/lib/node_modules");
    link(host + "/usr/lib/node_modules/outside-npm", image + "/usr/share/nodejs/linked");
    writeFile(image + "/usr/lib/ruby/gems/3.1.0/specifications/image-gem-1.0.gemspec",
              "Gem::Specification.new do |s|\n  s.name = \"image-gem\"\n  s.version = "
              "\"1.0\"\nend\n");
    link(host + "/var/lib/gems", image + "/var/lib/gems");
    link(up + host + "/var/lib/gems", image + "/usr/local/lib/ruby/gems");
    link(host + "/var/lib/gems/3.1.0/specifications/outside-gem-1.0.gemspec",
         image + "/usr/lib/ruby/gems/3.1.0/specifications/outside-gem-1.0.gemspec");
    // No pyvenv.cfg is written for this environment, and its package is still expected in the
    // report.
    writeFile(image + "/srv/venv/lib/python3.11/site-packages/image_py-1.0.dist-info/METADATA",
              "Metadata-Version: 2.1\nName: image-py\nVersion: 1.0\n");
    link(host + "/opt", image + "/opt");
    link(host + "/opt/venv", image + "/srv/linked");
    link(host + "/opt/venv/lib/python3.11/site-packages",
         image + "/usr/local/env/lib/python3.11/site-packages");
    // The same bytes as the host's binary, so only the path in the Binary column can tell the two
    // apart.
    writeFile(image + "/srv/image-go", AppDir::readFile(host + "/usr/bin/outside-go"));
    ASSERT_EQ(::chmod((image + "/srv/image-go").c_str(), 0755), 0);
    link(host + "/usr/bin", image + "/usr/bin");
    link(host + "/usr/bin/outside-go", image + "/usr/sbin/outside-go");

    const std::string report = scan(image);
    EXPECT_EQ(column(report, "NpmPackages", "Name"), std::set<std::string>{"image-npm"});
    EXPECT_EQ(column(report, "RubyGems", "Name"), std::set<std::string>{"image-gem"});
    EXPECT_EQ(column(report, "PythonEnvironments", "Name"), std::set<std::string>{"image-py"});
    EXPECT_EQ(column(report, "GoModules", "Binary"), std::set<std::string>{"/srv/image-go"});
    EXPECT_EQ(report.find("outside"), std::string::npos) << report;
}

}  // namespace
