/*
 * Covers three system-facing parts and one container: loading libraries and finding symbols,
 * locating the running program, changing its priority, and StringMap. Failures are reported
 * through return codes, with the loader's text available separately from getLastError. The process
 * tests act on real process-wide state: PATH is put back after use, whereas the niceness stays
 * raised for whatever runs later in the same process.
 */
#include <qor/DynamicLibrary.h>
#include <qor/Process.h>
#include <qor/StringMap.h>

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "TempDir.h"

namespace {

using testsupport::TempDir;

TEST(DynamicLibraryTest, FailedLoadKeepsTheLoaderMessage) {
    TempDir dir;
    const std::string notALibrary = dir.write("fake.so", "not an ELF file");
    for (const std::string& path : {dir.file("absent.so"), notALibrary}) {
        // The bogus address makes it visible that a failed load resets the pointer to null.
        DynamicLibrary* library = reinterpret_cast<DynamicLibrary*>(1);
        EXPECT_EQ(DynamicLibrary::load(String(path.c_str()), library), DynamicLibrary::LoadFailed);
        EXPECT_EQ(library, nullptr);
        EXPECT_NE(DynamicLibrary::getLastError().find(path), std::string::npos)
            << DynamicLibrary::getLastError();
    }
}

TEST(DynamicLibraryTest, ResolvesPresentSymbolsAndReportsMissingOnes) {
    DynamicLibrary* raw = nullptr;
    ASSERT_EQ(DynamicLibrary::load(String(L"libm.so.6"), raw), 0) << DynamicLibrary::getLastError();
    // load hands back a raw pointer that the caller owns; the smart pointer deletes it even if a
    // later assertion leaves the test.
    std::unique_ptr<DynamicLibrary> library(raw);
    EXPECT_EQ(library->getPath().wstr(), L"libm.so.6");

    void* address = nullptr;
    ASSERT_EQ(library->resolveSymbol("cos", address), 0);
    EXPECT_EQ(reinterpret_cast<double (*)(double)>(address)(0.0), 1.0);

    address = reinterpret_cast<void*>(1);
    EXPECT_EQ(library->resolveSymbol("createPlugin", address), DynamicLibrary::SymbolMissing);
    EXPECT_EQ(address, nullptr);
    EXPECT_NE(DynamicLibrary::getLastError().find("createPlugin"), std::string::npos);
}

TEST(ProcessTest, FullPathIsTheRunningExecutable) {
    // The word names no program, so the path must come from the running process and not from a
    // search.
    const String path = Process::getCurrentProcessFullPath(String("no-such-word"));
    EXPECT_EQ(path.toChar(), std::filesystem::canonical("/proc/self/exe").string());
}

TEST(ProcessTest, ProgramWordResolvesThroughPathAndSymbolicLinks) {
    TempDir dir;
    const std::string real = dir.write("real-tool", "#!/bin/sh\n");
    ASSERT_EQ(chmod(real.c_str(), 0755), 0);
    std::filesystem::create_directory(dir.file("bin"));
    std::filesystem::create_symlink(real, dir.file("bin/tool"));
    const std::string expected = std::filesystem::canonical(real).string();

    const char* saved = std::getenv("PATH");
    const std::string savedPath = saved != nullptr ? saved : "";
    // The search must get past a missing directory and the empty entry between the two colons
    // before it reaches bin. The symbolic link found there is then followed to real-tool.
    setenv("PATH", ("/nonexistent::" + dir.file("bin")).c_str(), 1);
    EXPECT_EQ(Process::resolveProgramWord(String("tool")).toChar(), expected);
    EXPECT_EQ(Process::resolveProgramWord(String("absent-tool")).toChar(), "");
    setenv("PATH", savedPath.c_str(), 1);

    // PATH is already restored, so a word containing a slash has to resolve without it.
    EXPECT_EQ(Process::resolveProgramWord(String(dir.file("bin/tool").c_str())).toChar(), expected);
    EXPECT_EQ(Process::resolveProgramWord(String("")).toChar(), "");
}

TEST(ProcessTest, PriorityChangeIsANiceIncrement) {
    // getpriority may return -1 as a valid niceness, so only errno, cleared beforehand, tells an
    // error apart.
    errno = 0;
    const int before = getpriority(PRIO_PROCESS, 0);
    ASSERT_EQ(errno, 0);
    EXPECT_EQ(Process::setCurrentProcessPriority(0), 0);
    EXPECT_EQ(getpriority(PRIO_PROCESS, 0), before);
    // 19 is the highest niceness on Linux, so from there a step of one could not be observed.
    if (before < 19) {
        EXPECT_EQ(Process::setCurrentProcessPriority(1), 0);
        EXPECT_EQ(getpriority(PRIO_PROCESS, 0), before + 1);
    }
    // An enormous increment saturates at the lowest priority instead of overflowing.
    EXPECT_EQ(Process::setCurrentProcessPriority(INT_MAX), 0);
    EXPECT_EQ(getpriority(PRIO_PROCESS, 0), 19);
}

TEST(StringMapTest, GetEntryCopiesOrLeavesTheValue) {
    StringMap map;
    map.setEntry(String(L"name"), String(L"first"));
    map.setEntry(String(L"platform"), String(L"*"));
    // Setting an existing key replaces its value, hence the count of 2. Keys are case-sensitive,
    // so "Name" below is missing and leaves value untouched.
    map.setEntry(String(L"name"), String(L"second"));
    EXPECT_EQ(map.getCount(), 2);

    String value(L"unchanged");
    EXPECT_EQ(map.getEntry(String(L"Name"), value), -1);
    EXPECT_EQ(value.wstr(), L"unchanged");
    EXPECT_EQ(map.getEntry(String(L"name"), value), 0);
    EXPECT_EQ(value.wstr(), L"second");
}

}  // namespace
