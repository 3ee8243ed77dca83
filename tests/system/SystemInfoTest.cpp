#include "../dpkg/DpkgTestSupport.h"
#include "../dpkg/PluginHarness.h"
#include "SystemInfo.h"

#include <gtest/gtest.h>

#include <sys/utsname.h>

#include <optional>
#include <string>

using DpkgTest::ScratchDir;
using DpkgTest::writeFile;
using System::SystemInfo;

namespace {

std::optional<std::string> field(const SystemInfo& info, const char* name) {
    std::string value;
    if (!info.getField(name, value)) {
        return std::nullopt;
    }
    return value;
}

class FixtureRoot : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string& root = m_Scratch.path();
        writeFile(root + "/etc/os-release",
                  "# a comment\n\nNAME=\"Fixture Linux\"\nID=fixture\n"
                  "VERSION='7 (Quoted \"Q\")'\nVERSION_ID=\"7\"  # trailing comment\n"
                  "PRETTY_NAME=\"Fixture \\\"Seven\\\" \\$HOME \\a\"\n"
                  "VERSION_CODENAME=Unquoted\\ word\n   # indented comment\nID=later\n");
        writeFile(root + "/usr/lib/os-release", "ID=vendor\nVERSION_CODENAME=vendor\n");
        writeFile(root + "/etc/hostname", "# the name\n  fixture-host  \n");
        writeFile(root + "/proc/sys/kernel/ostype", "Linux\n");
        writeFile(root + "/proc/sys/kernel/osrelease", "6.1.0-fixture\n");
        writeFile(root + "/proc/sys/kernel/version", "#1 SMP PREEMPT_DYNAMIC Fixture\n");
        writeFile(root + "/proc/sys/kernel/arch", "x86_64\n");
        writeFile(root + "/proc/cpuinfo",
                  "processor\t: 0\nmodel name\t: Fixture CPU @ 3.00GHz\n\n"
                  "processor\t: 1\nmodel name\t: Fixture CPU @ 3.00GHz\n\n");
        writeFile(root + "/proc/meminfo", "MemTotal:       16314876 kB\nMemFree: 1 kB\n");
        const std::string dmi = root + "/sys/class/dmi/id/";
        writeFile(dmi + "sys_vendor", "Fixture Inc.\n");
        writeFile(dmi + "product_name", "Model X\n");
        writeFile(dmi + "product_version", "1.0\n");
        writeFile(dmi + "product_uuid", "0000-1111\n");
        writeFile(dmi + "board_vendor", "Fixture Boards\n");
        writeFile(dmi + "board_name", "B-1\n");
        writeFile(dmi + "bios_vendor", "Fixture BIOS\n");
        writeFile(dmi + "bios_version", "2.3\n");
        writeFile(dmi + "bios_date", "01/02/2024\n");
        // Unreadable in a way that holds for root as well: a directory.
        writeFile(dmi + "product_serial/inner", "secret\n");
    }

    ScratchDir m_Scratch;
};

TEST_F(FixtureRoot, ReadsEveryFieldFromTheTree) {
    const SystemInfo info(m_Scratch.path());
    const std::pair<const char*, std::optional<std::string>> expected[] = {
        {"hostname", "fixture-host"},
        {"os.id", "later"},
        {"os.name", "Fixture Linux"},
        {"os.version", "7 (Quoted \"Q\")"},
        {"os.version_id", "7"},
        {"os.pretty_name", "Fixture \"Seven\" $HOME \\a"},
        {"os.codename", "Unquoted word"},
        {"kernel.name", "Linux"},
        {"kernel.release", "6.1.0-fixture"},
        {"kernel.version", "#1 SMP PREEMPT_DYNAMIC Fixture"},
        {"machine", "x86_64"},
        {"hw.vendor", "Fixture Inc."},
        {"hw.product", "Model X"},
        {"hw.version", "1.0"},
        {"hw.serial", std::nullopt},
        {"hw.uuid", "0000-1111"},
        {"board.vendor", "Fixture Boards"},
        {"board.name", "B-1"},
        {"bios.vendor", "Fixture BIOS"},
        {"bios.version", "2.3"},
        {"bios.date", "01/02/2024"},
        {"cpu.model", "Fixture CPU @ 3.00GHz"},
        {"cpu.count", "2"},
        {"memory.total", "16314876"},
        {"no.such.field", std::nullopt}};
    for (const auto& [name, value] : expected) {
        EXPECT_EQ(field(info, name), value) << name;
    }
}

TEST_F(FixtureRoot, FileModeUnreadableFieldFails) {
    const std::string uuid = m_Scratch.path() + "/sys/class/dmi/id/product_uuid";
    ::chmod(uuid.c_str(), 0);
    if (::access(uuid.c_str(), R_OK) == 0) {
        GTEST_SKIP() << "running as root: modes do not stop reading";
    }
    EXPECT_EQ(field(SystemInfo(m_Scratch.path()), "hw.uuid"), std::nullopt);
}

TEST_F(FixtureRoot, FallsBackToVendorOsReleaseAndKernelHostName) {
    ::unlink((m_Scratch.path() + "/etc/os-release").c_str());
    ::unlink((m_Scratch.path() + "/etc/hostname").c_str());
    writeFile(m_Scratch.path() + "/proc/sys/kernel/hostname", "kernel-host\n");
    const SystemInfo info(m_Scratch.path());
    EXPECT_EQ(field(info, "os.id"), "vendor");
    EXPECT_EQ(field(info, "os.name"), std::nullopt);
    EXPECT_EQ(field(info, "hostname"), "kernel-host");
}

TEST(EmptyRoot, EveryFieldFailsWithoutACrash) {
    ScratchDir scratch;
    const SystemInfo info(scratch.path() + "/nothing");
    for (const char* name : {"hostname", "os.id", "kernel.release", "machine", "hw.vendor",
                             "cpu.model", "cpu.count", "memory.total"}) {
        EXPECT_EQ(field(info, name), std::nullopt) << name;
    }
}

TEST(RunningSystem, KernelFieldsComeFromUname) {
    utsname names;
    ASSERT_EQ(::uname(&names), 0);
    const SystemInfo info("/");
    EXPECT_EQ(field(info, "hostname"), std::string(names.nodename));
    EXPECT_EQ(field(info, "kernel.release"), std::string(names.release));
    EXPECT_EQ(field(info, "machine"), std::string(names.machine));
}

TEST_F(FixtureRoot, PluginListsTheHostAndAnswersFields) {
    PluginTest::LoadedPlugin loaded(
        std::string(RAVLON_PLUGIN_DIR) + "/libsystem.so",
        {{L"root", std::wstring(m_Scratch.path().begin(), m_Scratch.path().end())}});
    EXPECT_STREQ(loaded.plugin().getName(), L"system");
    std::vector<std::wstring> codes;
    ASSERT_EQ(loaded.list(L"system.host", nullptr, codes), 0);
    ASSERT_EQ(codes, std::vector<std::wstring>{L"fixture-host"});
    PluginTest::LoadedPlugin::Info info(loaded.plugin(), L"system.info");
    EXPECT_EQ(info.get(L"fixture-host", L"os.pretty_name"), L"Fixture \"Seven\" $HOME \\a");
    EXPECT_EQ(info.get(L"fixture-host", L"memory.total"), L"16314876");
    EXPECT_EQ(info.get(L"fixture-host", L"hw.serial").front(), L'[');
}

}  // namespace
