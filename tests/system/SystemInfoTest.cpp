/*
 * Checks where each host field is read from, how values are unquoted and trimmed, and what happens
 * when a source is missing, unreadable or of the wrong kind. Most tests build a small fake root in
 * a scratch directory, point SystemInfo at it and then alter files to see which answer changes.
 * Others compare the running system with uname, load the plug-in library, or run the ravlon binary
 * and read its report and log. SystemInfo reads a source when a field first needs it, so whether a
 * test changes a file before or after the first question decides what it proves.
 */
#include "../dpkg/DpkgTestSupport.h"
#include "../dpkg/PluginHarness.h"
#include "AppDir.h"
#include "PluginScan.h"
#include "SystemInfo.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <tuple>
#include <vector>

using DpkgTest::ScratchDir;
using DpkgTest::writeFile;
using System::SystemInfo;

namespace {

// Turns the success flag and the output argument into one value, so that a field that fails
// (nullopt) stays distinct from one that succeeds with empty text.
std::optional<std::string> field(const SystemInfo& info, const char* name) {
    std::string value;
    if (!info.getField(name, value)) {
        return std::nullopt;
    }
    return value;
}

// A root directory holding the sources of the fields under test. The test framework makes a new
// object for each test, so a test may delete or replace files without affecting the others.
class FixtureRoot : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string& root = m_Scratch.path();
        // Covers the quoting rules: single quotes keep inner double quotes, a backslash inside
        // double quotes is dropped before a quote or a dollar sign but kept before the letter a,
        // and outside quotes it protects the space. ID occurs twice and the later line wins, so
        // os.id is "later".
        writeFile(root + "/etc/os-release",
                  "# a comment\n\nNAME=\"Fixture Linux\"\nID=fixture\n"
                  "VERSION='7 (Quoted \"Q\")'\nVERSION_ID=\"7\"  # trailing comment\n"
                  "PRETTY_NAME=\"Fixture \\\"Seven\\\" \\$HOME \\a\"\n"
                  "VERSION_CODENAME=Unquoted\\ word\n   # indented comment\nID=later\n");
        // A second source with other values: as long as etc/os-release exists, none of these may
        // show up, not even for the codename that both files define.
        writeFile(root + "/usr/lib/os-release", "ID=vendor\nVERSION_CODENAME=vendor\n");
        // The name comes after a comment line and has blanks on both sides; the expected value has
        // neither.
        writeFile(root + "/etc/hostname", "# the name\n  fixture-host  \n");
        writeFile(root + "/proc/sys/kernel/ostype", "Linux\n");
        writeFile(root + "/proc/sys/kernel/osrelease", "6.1.0-fixture\n");
        writeFile(root + "/proc/sys/kernel/version", "#1 SMP PREEMPT_DYNAMIC Fixture\n");
        writeFile(root + "/proc/sys/kernel/arch", "x86_64\n");
        // Two processor blocks make cpu.count 2, while the model name is reported once. There is
        // no flags line, so nothing here points to a virtual machine.
        writeFile(root + "/proc/cpuinfo",
                  "processor\t: 0\nmodel name\t: Fixture CPU @ 3.00GHz\n\n"
                  "processor\t: 1\nmodel name\t: Fixture CPU @ 3.00GHz\n\n");
        // The field memory.total is expected as the bare number, without the unit.
        writeFile(root + "/proc/meminfo", "MemTotal:       16314876 kB\nMemFree: 1 kB\n");
        writeFile(root + "/etc/machine-id", "0123456789abcdef0123456789abcdef\n");
        writeFile(root + "/etc/debian_version", "12.11\n");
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

// One object answers all fields in turn. The two nullopt rows differ in cause: hw.serial has a
// directory where its file should be, and the last name belongs to no field.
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
        {"machine.id", "0123456789abcdef0123456789abcdef"},
        {"os.debian_version", "12.11"},
        {"machine.virtual", "false"},
        {"no.such.field", std::nullopt}};
    // A failed comparison prints the field's name and the loop goes on, so one run shows all wrong
    // fields.
    for (const auto& [name, value] : expected) {
        EXPECT_EQ(field(info, name), value) << name;
    }
}

TEST_F(FixtureRoot, FileModeUnreadableFieldFails) {
    const std::string uuid = m_Scratch.path() + "/sys/class/dmi/id/product_uuid";
    ::chmod(uuid.c_str(), 0);
    // Permission bits do not stop root, so the file would still be readable and the test would
    // prove nothing; it is skipped then. The directory in place of product_serial covers the
    // unreadable case for root.
    if (::access(uuid.c_str(), R_OK) == 0) {
        GTEST_SKIP() << "running as root: modes do not stop reading";
    }
    EXPECT_EQ(field(SystemInfo(m_Scratch.path()), "hw.uuid"), std::nullopt);
}

TEST_F(FixtureRoot, FallsBackToVendorOsReleaseAndKernelHostName) {
    ::unlink((m_Scratch.path() + "/etc/os-release").c_str());
    ::unlink((m_Scratch.path() + "/etc/hostname").c_str());
    // With etc/hostname gone, the name the kernel holds is the next source.
    writeFile(m_Scratch.path() + "/proc/sys/kernel/hostname", "kernel-host\n");
    const SystemInfo info(m_Scratch.path());
    EXPECT_EQ(field(info, "os.id"), "vendor");
    // The vendor file has no NAME line. The field fails although its source was read, so a missing
    // key is not filled in.
    EXPECT_EQ(field(info, "os.name"), std::nullopt);
    EXPECT_EQ(field(info, "hostname"), "kernel-host");
}

// Asks for one field from each of several sources, changes or deletes the files behind them, and
// asks again through the same object.
TEST_F(FixtureRoot, EachSourceIsReadOnceAndKeptForTheRun) {
    const SystemInfo info(m_Scratch.path());
    const char* fields[] = {"os.id", "hostname", "cpu.model", "hw.vendor", "machine.id"};
    std::vector<std::optional<std::string>> first;
    for (const char* name : fields) {
        // These first answers are what makes the object read its sources; without them the changed
        // files would be the first thing it sees.
        first.push_back(field(info, name));
    }
    // Changed or gone after the first read: the later fields still describe the first state.
    const std::string& root = m_Scratch.path();
    writeFile(root + "/etc/os-release", "ID=changed\nNAME=Changed\n");
    writeFile(root + "/etc/hostname", "changed\n");
    ::unlink((root + "/proc/cpuinfo").c_str());
    writeFile(root + "/sys/class/dmi/id/sys_vendor", "Changed\n");
    ::unlink((root + "/etc/machine-id").c_str());
    for (std::size_t i = 0; i < std::size(fields); ++i) {
        EXPECT_EQ(field(info, fields[i]), first[i]) << fields[i];
    }
    // These fields were not asked for before the change. os-release now says NAME=Changed and
    // cpuinfo is gone, so the old answers show that the whole source is kept, not just the values
    // already handed out.
    EXPECT_EQ(field(info, "os.name"), "Fixture Linux");
    EXPECT_EQ(field(info, "cpu.count"), "2");
    EXPECT_EQ(field(info, "machine.virtual"), "false");
}

TEST_F(FixtureRoot, AnUnreadableSourceIsToldOnceWithItsReason) {
    // Declared before the SystemInfo object, whose callback holds a reference to it.
    std::vector<std::tuple<std::string, std::string, std::string>> told;
    const SystemInfo info(m_Scratch.path(), [&](std::string_view name, const std::string& path,
                                                const std::string& reason) {
        // The name arrives as a view, so its text is copied for use after the call.
        told.emplace_back(std::string(name), path, reason);
    });
    ::unlink((m_Scratch.path() + "/etc/machine-id").c_str());
    // The repeated names check that a second question brings no second report. The missing
    // machine-id file brings none at all, since absence is no reading error, so five questions
    // leave a single entry.
    for (const char* name : {"hw.serial", "hw.serial", "machine.id", "machine.id", "hw.vendor"}) {
        field(info, name);
    }
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(std::get<0>(told[0]), "hw.serial");
    EXPECT_EQ(std::get<1>(told[0]), m_Scratch.path() + "/sys/class/dmi/id/product_serial");
    EXPECT_EQ(std::get<2>(told[0]), "Is a directory");
}

// Puts a link to a device, a named pipe and an oversized file in place of ordinary sources. The
// test must also finish quickly, since a plain read of the pipe would wait for a writer.
TEST_F(FixtureRoot, WhatIsNotASmallRegularFileIsRefusedAtOnce) {
    // An image may hold anything at these paths: a FIFO would block, a huge file would be
    // read whole. A link to a device of the host names nothing inside the image.
    const std::string& root = m_Scratch.path();
    ::unlink((root + "/etc/machine-id").c_str());
    ASSERT_EQ(::symlink("/dev/zero", (root + "/etc/machine-id").c_str()), 0);
    ::unlink((root + "/etc/debian_version").c_str());
    ASSERT_EQ(::mkfifo((root + "/etc/debian_version").c_str(), 0644), 0);
    // Growing the file this way gives it a size of 1 GiB, with a hole after the few bytes it held,
    // so the test needs hardly any disk space.
    ASSERT_EQ(::truncate((root + "/etc/hostname").c_str(), 1LL << 30), 0);
    std::vector<std::pair<std::string, std::string>> told;
    const SystemInfo info(
        root, [&](std::string_view name, const std::string&, const std::string& reason) {
            told.emplace_back(std::string(name), reason);
        });
    for (const char* name : {"machine.id", "os.debian_version", "hostname"}) {
        EXPECT_EQ(field(info, name), std::nullopt) << name;
    }
    // The reports come in the order of the questions. The linked machine.id is missing from them:
    // its field fails like that of an absent file, without a report.
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"os.debian_version", "Operation not supported"}, {"hostname", "File too large"}};
    EXPECT_EQ(told, expected);
}

TEST(VirtualMachine, FromTheHypervisorFlagOrTheDmiPlatform) {
    // One row per machine: the cpuinfo text, the DMI files by name with their text, and the
    // answer. An expected nullopt means that the field fails, which is not the same as "false".
    struct Case {
        const char* name;
        const char* cpuinfo;  // null: no proc/cpuinfo
        std::vector<std::pair<std::string, std::string>> dmi;
        std::optional<std::string> expected;
    };
    // The flag must be a whole word, so hypervisor_x and xhypervisor do not count. A telling DMI
    // name is enough even when cpuinfo is there without the flag. A cpuinfo without a flags line
    // still gives "false"; only when both sources are absent is there no answer.
    const Case cases[] = {
        {"flag", "processor\t: 0\nflags\t\t: fpu vme hypervisor lahf_lm\n", {}, "true"},
        {"flag last", "flags\t: fpu hypervisor\n", {}, "true"},
        {"a longer word is no flag", "flags\t: fpu hypervisor_x xhypervisor\n", {}, "false"},
        {"bare metal", "flags\t: fpu vme\n", {{"sys_vendor", "Dell Inc.\n"}}, "false"},
        {"hidden flag, QEMU tables", "flags\t: fpu\n", {{"sys_vendor", "QEMU\n"}}, "true"},
        {"DMI only", nullptr, {{"product_name", "VirtualBox\n"}}, "true"},
        {"Hyper-V",
         nullptr,
         {{"sys_vendor", "Microsoft Corporation\n"}, {"product_name", "Virtual Machine\n"}},
         "true"},
        {"no flags line (arm)", "processor\t: 0\nFeatures\t: fp asimd\n", {}, "false"},
        {"nothing to tell", nullptr, {}, std::nullopt}};
    for (const Case& c : cases) {
        ScratchDir scratch;
        // Every root gets one file that has no say in the answer, so the last row describes a real
        // root that merely lacks both sources.
        writeFile(scratch.path() + "/etc/hostname", "h\n");
        if (c.cpuinfo != nullptr) {
            writeFile(scratch.path() + "/proc/cpuinfo", c.cpuinfo);
        }
        for (const auto& [file, text] : c.dmi) {
            writeFile(scratch.path() + "/sys/class/dmi/id/" + file, text);
        }
        EXPECT_EQ(field(SystemInfo(scratch.path()), "machine.virtual"), c.expected) << c.name;
    }
}

TEST(EmptyRoot, EveryFieldFailsWithoutACrash) {
    ScratchDir scratch;
    // The folder below the scratch directory is not created, so even the root itself does not
    // exist.
    const SystemInfo info(scratch.path() + "/nothing");
    for (const char* name :
         {"hostname", "os.id", "kernel.release", "machine", "hw.vendor", "cpu.model", "cpu.count",
          "memory.total", "machine.id", "os.debian_version", "machine.virtual"}) {
        EXPECT_EQ(field(info, name), std::nullopt) << name;
    }
}

// For the root "/" the expected values come from the kernel by a system call. The host name must
// match it too, even where a name file on the machine says something else.
TEST(RunningSystem, KernelFieldsComeFromUname) {
    utsname names;
    ASSERT_EQ(::uname(&names), 0);
    const SystemInfo info("/");
    EXPECT_EQ(field(info, "hostname"), std::string(names.nodename));
    EXPECT_EQ(field(info, "kernel.release"), std::string(names.release));
    EXPECT_EQ(field(info, "machine"), std::string(names.machine));
}

// Goes through the loaded library instead of the class: the host is listed first, and its code
// then serves as the key for the field questions.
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
    EXPECT_EQ(info.get(L"fixture-host", L"machine.id"), L"0123456789abcdef0123456789abcdef");
    // Another root is not the machine that scans it, whatever its proc and sys folders hold.
    for (const wchar_t* host : {L"memory.total", L"hw.vendor", L"kernel.release", L"cpu.count",
                                L"machine", L"machine.virtual"}) {
        EXPECT_EQ(info.get(L"fixture-host", host).front(), L'[') << host;
    }
}

// Through the binary: the machine id's column is empty and one information record says why;
// the host's fields are empty under a root, which one record says.
TEST_F(FixtureRoot, ScanRecordsTheUnreadableSourceOnce) {
    testsupport::AppDir app;
    app.copyPlugin(std::string(RAVLON_PLUGIN_DIR) + "/libsystem.so");
    app.writeFile("ravlon.xml", testsupport::configuration({"system",
                                                            {{"root", m_Scratch.path()}},
                                                            "system.host",
                                                            "system.info",
                                                            "System",
                                                            {{"C1", "hostname"},
                                                             {"C2", "hw.serial"},
                                                             {"C3", "hw.vendor"},
                                                             {"C4", "machine.id"},
                                                             {"C5", "os.id"}}}));
    ::unlink((m_Scratch.path() + "/etc/machine-id").c_str());
    // Writing a file below this path turns machine-id into a directory, which cannot be read as a
    // file even by root. The plain file has to be removed first, because a path cannot be both.
    writeFile(m_Scratch.path() + "/etc/machine-id/inner", "x\n");
    const testsupport::RunResult run = app.run({"-l", "high"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // The hw.vendor cell is empty although the fixture has a readable sys_vendor file: a scan with
    // another root does not report DMI data. os.id comes from a file of the image itself and is
    // still filled.
    for (const char* cell : {"<C1 isKey=\"true\">fixture-host</C1>", "<C2></C2>", "<C3></C3>",
                             "<C4></C4>", "<C5>later</C5>"}) {
        EXPECT_NE(run.out.find(cell), std::string::npos) << cell << "\n" << run.out;
    }
    const std::string unreadable = "unable to read " + m_Scratch.path() +
                                   "/etc/machine-id for the field machine.id: Is a directory";
    // The count must be exactly one, so neither a missing nor a repeated record passes.
    EXPECT_EQ(testsupport::recordCount(run.err, unreadable, 'I'), 1) << run.err;
    const std::string image = "the root " + m_Scratch.path() +
                              " is not the running system: its kernel, machine, virtual, DMI, "
                              "processor and memory fields are left empty";
    EXPECT_EQ(testsupport::recordCount(run.err, image, 'I'), 1) << run.err;
    // product_serial is a directory here as well, yet it may not appear in the log, since the DMI
    // fields are already covered by the record about the root.
    EXPECT_EQ(run.err.find("product_serial"), std::string::npos) << run.err;
}

// The shipped configuration reports the machine's identity in each of the three formats.
TEST(ShippedConfiguration, SystemTableCarriesTheIdentity) {
    std::string machineId;
    std::string virtualMachine;
    // Asks the running system within the test process; its answers are the expected values for the
    // report that the binary prints.
    const SystemInfo running("/");
    if (!running.getField("machine.id", machineId) || machineId.empty() ||
        !running.getField("machine.virtual", virtualMachine)) {
        GTEST_SKIP() << "this machine has no machine id or no processor description";
    }
    const std::string ravlon = std::string(RAVLON_BINARY_DIR) + "/ravlon";
    // The empty string adds no option and selects the default output. The text goes into a shell
    // command, where only the path of the binary is quoted.
    for (const char* format : {"", "-m", "-p"}) {
        int status = -1;
        const std::string report = DpkgTest::run("'" + ravlon + "' " + format, &status);
        EXPECT_EQ(status, 0) << format;
        EXPECT_NE(report.find(machineId), std::string::npos) << format;
        // Element names are checked in the default output alone; for the other two formats it is
        // enough that the machine id appears somewhere.
        if (*format == '\0') {
            EXPECT_NE(report.find("<MachineId>" + machineId + "</MachineId>"), std::string::npos);
            EXPECT_NE(report.find("<Virtual>" + virtualMachine + "</Virtual>"), std::string::npos);
            std::string point;
            // Only some systems have this file, so the column is compared just where the field can
            // be read.
            if (running.getField("os.debian_version", point)) {
                EXPECT_NE(report.find("<DebianVersion>" + point + "</DebianVersion>"),
                          std::string::npos);
            }
        }
    }
}

}  // namespace
