/*
 * Runs the tracer from configuration to output and inspects the text that was written. The usual
 * path is a properties file in a temporary directory, a Trace bound to a component's tracer, a few
 * TRACE_ records, then Tracer::cleanup before the trace file is read back. Levels run from 0, off,
 * through 1 for errors and 2 for warnings to 3 for information, and a record passes when its level
 * is not above the tracer's. Tracers are global, so every test in the fixture ends with a cleanup,
 * even when an assertion stops it early.
 */
#include <qor/ErrorManager.h>
#include <qor/Trace.h>

#include <gtest/gtest.h>

#include <clocale>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "TempDir.h"

namespace {

using testsupport::readFile;
using testsupport::TempDir;

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    std::istringstream in(text);
    // A newline at the end of the text produces no extra empty line, so the size equals the number
    // of records written.
    for (std::string line; std::getline(in, line);) {
        result.push_back(line);
    }
    return result;
}

// Local time with milliseconds: '#' stands for a digit.
bool startsWithTimestamp(const std::string& line) {
    // The pattern is 24 characters long including its final space, which is the offset where the
    // tests expect the level letter.
    const std::string shape = "####-##-## ##:##:##.### ";
    if (line.size() < shape.size()) {
        return false;
    }
    for (std::size_t i = 0; i < shape.size(); ++i) {
        const bool digit = line[i] >= '0' && line[i] <= '9';
        // At a '#' the line needs a digit; at any other position it needs exactly the pattern's
        // character.
        if (shape[i] == '#' ? !digit : line[i] != shape[i]) {
            return false;
        }
    }
    return true;
}

class TraceTest : public testing::Test {
protected:
    // Runs before m_Dir is destroyed, so tracing has ended by the time the directory is removed.
    void TearDown() override { Tracer::cleanup(); }

    // Initialises tracing from a properties file with the given content; returns the trace file.
    std::string traceToFile(const std::string& properties) {
        // The string returned by write lives until the end of this full expression, so the pointer
        // stays valid throughout initialize.
        Tracer::initialize(Tracer::FromProperties,
                           m_Dir.write("QorTrace.properties", properties).c_str());
        return m_Dir.file("ravlon.trace");
    }

    TempDir m_Dir;
};

TEST_F(TraceTest, LevelFiltersRecordsAndLinesCarryTimeLevelScopeAndPosition) {
    // Level 2 admits the error and the warning and drops the information record, which leaves two
    // lines.
    const std::string traceFile = traceToFile("trace.level = 2\n");
    Trace trace(Tracer::getInstance(Tracer::System), "startVpdManager()");
    TRACE_ERROR(trace) << "failed (err = " << -1805L << ")";
    TRACE_WARNING(trace) << L"caf\u00e9 " << String(L"\U0001F600") << ' ' << 7u;
    TRACE_INFO(trace) << "not written";
    Tracer::cleanup();

    const std::vector<std::string> written = lines(readFile(traceFile));
    ASSERT_EQ(written.size(), 2u);
    EXPECT_TRUE(startsWithTimestamp(written[0])) << written[0];
    const std::string prefix = "E startVpdManager() TraceTest.cpp:";
    ASSERT_EQ(written[0].compare(24, prefix.size(), prefix), 0) << written[0];
    // What remains starts with the source line number, followed by a space and the message. stoi
    // below stops at that space, so the test need not know the number.
    const std::string position = written[0].substr(24 + prefix.size());
    EXPECT_EQ(position.substr(position.find(' ')), " failed (err = -1805)") << written[0];
    EXPECT_GT(std::stoi(position), 0);
    // Wide text reaches the file as UTF-8, characters outside the BMP included.
    EXPECT_NE(written[1].find(" W startVpdManager() TraceTest.cpp:"), std::string::npos)
        << written[1];
    EXPECT_NE(written[1].find("caf\xc3\xa9 \xf0\x9f\x98\x80 7"), std::string::npos) << written[1];
}

TEST_F(TraceTest, ComponentsShareTheSinkAndKeepTheirOwnLevels) {
    const std::string traceFile = traceToFile("trace.level=3\n");
    Tracer::getInstance(2)->setLevel(1);
    Tracer::getInstance(5)->setLevel(0);
    // Component 7 has no tracer of its own, so setting a level on what the lookup returns has no
    // effect and it stays off.
    Tracer::getInstance(7)->setLevel(3);
    EXPECT_EQ(Tracer::getInstance(Tracer::System)->getLevel(), 3);
    EXPECT_EQ(Tracer::getInstance(7)->getLevel(), 0);

    Trace one(Tracer::getInstance(Tracer::System), "one()");
    Trace two(Tracer::getInstance(2), "two()");
    Trace five(Tracer::getInstance(5), "five()");
    Trace other(Tracer::getInstance(7), "other()");
    TRACE_INFO(one) << "a";
    TRACE_INFO(two) << "b";
    TRACE_ERROR(two) << "c";
    TRACE_ERROR(five) << "d";
    TRACE_ERROR(other) << "e";
    Tracer::cleanup();

    const std::vector<std::string> written = lines(readFile(traceFile));
    // Only "a" and "c" are written: "b" is information against level 1, component 5 is at level 0,
    // and component 7 is off.
    ASSERT_EQ(written.size(), 2u);
    EXPECT_NE(written[0].find(" I one() "), std::string::npos);
    EXPECT_NE(written[1].find(" E two() "), std::string::npos);
}

TEST_F(TraceTest, FileSinkRotatesAtMaxSizeAndKeepsMaxFiles) {
    const std::string traceFile =
        traceToFile("# rotation\ntrace.level=3\ntrace.maxSize=65536\ntrace.maxFiles=2\n");
    Trace trace(Tracer::getInstance(Tracer::System), "Rotation::test()");
    const std::string padding(200, '.');
    // 1500 records of more than 200 bytes exceed 300000 bytes, while three files of 65536 hold
    // 196608, so the oldest records must be dropped.
    for (int i = 0; i < 1500; ++i) {
        TRACE_INFO(trace) << padding << " record number " << i;
    }
    Tracer::cleanup();

    for (const char* name : {"ravlon.trace", "ravlon.1.trace", "ravlon.2.trace"}) {
        const std::string path = m_Dir.file(name);
        ASSERT_TRUE(std::filesystem::exists(path)) << name;
        EXPECT_LE(std::filesystem::file_size(path), 65536u) << name;
    }
    // maxFiles counts the rotated files, not the current one: ravlon.trace plus numbers 1 and 2
    // remain. The newest record is always in the file without a number.
    EXPECT_FALSE(std::filesystem::exists(m_Dir.file("ravlon.3.trace")));
    EXPECT_NE(readFile(traceFile).find("record number 1499"), std::string::npos);
}

TEST_F(TraceTest, TraceFileIsRelativeToThePropertiesDirectory) {
    // The returned name is ignored because trace.file replaces the default ravlon.trace.
    traceToFile("trace.level=1\ntrace.file=custom.log\n");
    Trace trace(Tracer::getInstance(Tracer::System), "f()");
    TRACE_ERROR(trace) << "here";
    Tracer::cleanup();
    EXPECT_NE(readFile(m_Dir.file("custom.log")).find("here"), std::string::npos);
}

TEST_F(TraceTest, MissingUnreadableOrSilentPropertiesLeaveTracingOff) {
    const std::string inDirectory = m_Dir.path();
    const std::string missing = m_Dir.file("absent.properties");
    const std::string silent = m_Dir.write("silent.properties", "trace.level=0\n");
    const std::string garbage = m_Dir.write("garbage.properties", "trace.level=high\n");
    // The cases are a missing file, a directory, an explicit level 0, a level that is not a
    // number, and a null path.
    for (const char* path : {missing.c_str(), inDirectory.c_str(), silent.c_str(), garbage.c_str(),
                             static_cast<const char*>(nullptr)}) {
        // Attempts to raise the level first, so that a value left over from before initialize
        // would show up as something other than 0.
        Tracer::getInstance(Tracer::System)->setLevel(3);
        EXPECT_EQ(Tracer::initialize(Tracer::FromProperties, path), 0);
        EXPECT_EQ(Tracer::getInstance(Tracer::System)->getLevel(), 0) << (path ? path : "null");
        EXPECT_EQ(Tracer::getInstance(5)->getLevel(), 0);
    }
    EXPECT_FALSE(std::filesystem::exists(m_Dir.file("ravlon.trace")));
}

TEST_F(TraceTest, StandardErrorTracerWritesAtTheLevelSet) {
    Tracer::initialize(Tracer::StandardError, nullptr);
    Tracer::getInstance(Tracer::System)->setLevel(2);
    Trace trace(Tracer::getInstance(Tracer::System), "main()");
    // Capturing starts after the tracer is initialised, so its output must follow standard error
    // as it is at the time of writing.
    testing::internal::CaptureStderr();
    TRACE_WARNING(trace) << "to stderr";
    TRACE_INFO(trace) << "filtered";
    const std::string captured = testing::internal::GetCapturedStderr();
    EXPECT_NE(captured.find(" W main() TraceTest.cpp:"), std::string::npos) << captured;
    EXPECT_NE(captured.find("to stderr\n"), std::string::npos);
    EXPECT_EQ(captured.find("filtered"), std::string::npos);
}

TEST_F(TraceTest, CleanupIsSafeTwiceAndRecordsAfterItGoNowhere) {
    // This first call comes before any initialisation in the test and must be harmless as well.
    Tracer::cleanup();
    const std::string traceFile = traceToFile("trace.level=3\n");
    Tracer::cleanup();
    Tracer::cleanup();
    EXPECT_EQ(Tracer::getInstance(Tracer::System)->getLevel(), 0);
    // Even a tracer raised to level 3 after cleanup must not reach the old file. readFile returns
    // empty text for a file that cannot be opened, so the check holds either way.
    Tracer::getInstance(Tracer::System)->setLevel(3);
    Trace trace(Tracer::getInstance(Tracer::System), "late()");
    TRACE_ERROR(trace) << "after cleanup";
    EXPECT_EQ(readFile(traceFile).find("after cleanup"), std::string::npos);
}

TEST_F(TraceTest, DumpErrorStreamsTheErrorContext) {
    const std::string traceFile = traceToFile("trace.level=1\n");
    // setError records where the error arose and addFunction adds a function it passed through.
    // The expected text shows the source path cut down to its file name.
    ErrorManager::setError(-1604, "PluginLibrary::load()", "/src/PluginLibrary.cpp", 77);
    ErrorManager::addFunction("PluginManager::loadPlugins()");
    Trace trace(Tracer::getInstance(Tracer::System), "startVpdManager()");
    TRACE_ERROR(trace) << "scan failed: " << Trace::dumpError;
    Tracer::cleanup();
    // The error context is separate from tracing and outlives Tracer::cleanup, so it is cleared
    // here for later tests.
    ErrorManager::clear();
    EXPECT_NE(readFile(traceFile).find("scan failed: error -1604 in PluginLibrary::load() "
                                       "(PluginLibrary.cpp:77), passed through "
                                       "PluginManager::loadPlugins()"),
              std::string::npos);
}

}  // namespace
