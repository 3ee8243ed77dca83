// One setting scans a tree with every shipped plug-in: RAVLON_ROOT with the shipped
// configuration, and a plug-in's own root still winning.
#include "AppDir.h"
#include "ReportRows.h"
#include "ScanRoot.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

using testsupport::AppDir;
using testsupport::rows;
using testsupport::RunResult;
using testsupport::writeFile;

namespace {

// A small Debian-like tree: one installed package, os-release, a host name and a Python
// distribution; its proc and sys folders pretend to be a machine's.
void makeTree(const std::string& root, const std::string& id) {
    writeFile(root + "/var/lib/dpkg/status",
              "Package: tool-" + id +
                  "\nStatus: install ok installed\nArchitecture: all\nVersion: 1.0\n"
                  "Maintainer: M <m@example.org>\nDescription: a tool\n\n");
    writeFile(root + "/etc/os-release", "ID=" + id + "\nVERSION_ID=1\n");
    writeFile(root + "/etc/hostname", id + "-host\n");
    writeFile(root + "/usr/lib/python3/dist-packages/lib_" + id + "-2.0.dist-info/METADATA",
              "Metadata-Version: 2.1\nName: lib-" + id + "\nVersion: 2.0\n");
    writeFile(root + "/proc/meminfo", "MemTotal: 1 kB\n");
    writeFile(root + "/proc/sys/kernel/osrelease", "9.9-" + id + "\n");
    writeFile(root + "/sys/class/dmi/id/sys_vendor", "Vendor\n");
}

class ScanRootTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string document = AppDir::readFile(std::string(RAVLON_SOURCE_DIR) + "/etc/ravlon.xml");
        m_App.writeFile("ravlon.xml", document);
        const std::string shipped = std::string(RAVLON_APPDIR) + "/plugins";
        for (const std::string& plugin : AppDir::entries(shipped)) {
            m_App.copyPlugin(shipped + "/" + plugin);
        }
        makeTree(m_Image.path(), "image");
        makeTree(m_Other.path(), "other");
    }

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
    EXPECT_EQ(rows(report, "RpmSoftware").size(), 0u);
}

TEST_F(ScanRootTest, APluginsOwnRootWins) {
    std::string document = AppDir::readFile(m_App.file("ravlon.xml"));
    const std::string system =
        "<Plugin name=\"system\" version=\"1.0\">\n      <Attribute name=\"root\" value=\"\"/>";
    const std::size_t at = document.find(system);
    ASSERT_NE(at, std::string::npos);
    document.replace(at, system.size(),
                     "<Plugin name=\"system\" version=\"1.0\"><Attribute name=\"root\" value=\"" +
                         m_Other.path() + "\"/>");
    m_App.writeFile("ravlon.xml", document);
    const std::string report = scan(m_Image.path());
    EXPECT_EQ(rows(report, "System").at(0).at("OsId"), "other");
    EXPECT_EQ(rows(report, "Software").at(0).at("Name"), "tool-image");
}

TEST_F(ScanRootTest, AnEmptySettingIsTheRunningSystem) {
    const auto system = rows(scan(""), "System");
    ASSERT_EQ(system.size(), 1u);
    EXPECT_NE(system[0].at("KernelName"), "");
}

}  // namespace
