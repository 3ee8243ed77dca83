/*
 * Checks how a report reaches its file and what happens when that fails. The first tests call
 * writeTableGroup() on a format with a writer they opened themselves, and look at the returned
 * code, the error path and the file left behind. The others go through the OutputWriter singleton,
 * which takes format and output path from the configuration, so each of them first builds a
 * ConfiguredRun and then calls initialize(). Errors, trace, configuration and the singleton are
 * shared by the whole process; the tests therefore clear the error before the call they examine
 * and clean up at the end.
 */
#include "Common/Configuration/Configuration.h"
#include "OutputWriter/OutputWriter.h"
#include "OutputWriter/XmlWriter.h"
#include "ReportTestSupport.h"
#include "main/CommandLine.h"

#include <qor/ErrorManager.h>
#include <qor/QorCfg.h>
#include <qor/Trace.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

using OutputWriter::Writer;
using reporttest::Attached;
using reporttest::readFile;
using reporttest::ScratchDirectory;
using reporttest::writeFile;

namespace {

// Compared with the entries of the error path as a whole, so it must match the scope name in the
// writer's code letter for letter.
const char* const WriteTableGroupScope = "OutputWriter::writeTableGroup(Data::Table::TableGroup &)";

// Error records of component 1 on standard error while alive.
class CapturedErrorTrace {
public:
    CapturedErrorTrace() {
        Tracer::initialize(Tracer::StandardError, nullptr);
        Tracer::getInstance(Tracer::System)->setLevel(Tracer::Error);
        // The capture redirects standard error itself, so records the tracer writes from here on
        // are caught.
        testing::internal::CaptureStderr();
    }
    ~CapturedErrorTrace() { Tracer::cleanup(); }
    // This also ends the capture and gives standard error back. The destructor does not do so, so
    // a test has to call it exactly once.
    std::string text() { return testing::internal::GetCapturedStderr(); }
};

// Fails after a table has been written completely, so that the document is already begun when
// writeTableGroup() learns of the error. The code -7 is set as the error and also returned, which
// lets a test see that it is passed on unchanged.
class FailingTableWriter : public OutputWriter::XmlWriter {
public:
    explicit FailingTableWriter(Writer* writer) { m_Writer = writer; }
    long onTableWrite(const Data::Table& table, Writer& writer) override {
        EXPECT_EQ(XmlWriter::onTableWrite(table, writer), 0);
        QOR_SET_ERROR(-7, "FailingTableWriter::onTableWrite()");
        return -7;
    }
};

bool contains(const std::vector<std::string>& path, const char* function) {
    return std::find(path.begin(), path.end(), function) != path.end();
}

}  // namespace

TEST(WriteTableGroup, UnwritableOutputFailsWithNameAndReason) {
    reporttest::Group group;
    group.add(L"Software", {{L"Code", L"1", L"String", L"", true}}, {{L"a"}});
    // /dev/full can be opened but refuses every write for lack of space, so the error arises while
    // writing and not in open(). The lambda uses EXPECT_EQ because an ASSERT returns without a
    // value, which does not compile in a function that returns a pointer.
    Attached<OutputWriter::XmlWriter> format([] {
        auto* writer = new Writer(String(L"/dev/full"));
        writer->setEncoding(Writer::UTF8);
        EXPECT_EQ(writer->open(), 0);
        return writer;
    }());
    ErrorManager::clear();
    CapturedErrorTrace trace;
    // The system's reason is expected only in the trace; the caller gets the writer's own code
    // -1502.
    EXPECT_EQ(format.writeTableGroup(group.group()), -1502);
    const std::string records = trace.text();
    EXPECT_NE(records.find("Unable to write the report to /dev/full: No space left on device"),
              std::string::npos)
        << records;
    EXPECT_NE(records.find("The output writer was not able to generate the output (err = -1502)"),
              std::string::npos)
        << records;
    EXPECT_EQ(ErrorManager::getCode(), -1502);
    EXPECT_TRUE(contains(ErrorManager::getPath(), WriteTableGroupScope));
}

TEST(WriteTableGroup, DocumentCutShortIsNotCommitted) {
    ScratchDirectory directory;
    const std::string target = directory.file("report.xml");
    // The earlier content shows whether the target is touched at all by a report that fails.
    writeFile(target, "previous report");
    reporttest::Group group;
    group.add(L"Software", {{L"Code", L"1", L"String", L"", true}}, {{L"a"}});
    group.add(L"Other", {{L"Code", L"1", L"String", L"", true}}, {{L"b"}});
    {
        auto* writer = new Writer(String(target.c_str()));
        writer->setEncoding(Writer::UTF8);
        ASSERT_EQ(writer->open(), 0);
        // The block ends the format's life before the file is examined, so anything its
        // destruction did to the target or left beside it would show below.
        FailingTableWriter format(writer);
        ErrorManager::clear();
        EXPECT_EQ(format.writeTableGroup(group.group()), -7);
        EXPECT_TRUE(contains(ErrorManager::getPath(), WriteTableGroupScope));
    }
    EXPECT_EQ(readFile(target), "previous report");
    // The target must be the only entry: no partly written file may remain next to it.
    EXPECT_EQ(directory.entries(), std::vector<std::string>{"report.xml"});
}

namespace {

const char MinimalConfiguration[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<Ravlon><Plugins/><DataProviders/>"
    "<Xml><TableGroup/></Xml><Mif><TableGroup/></Mif><Pif><TableGroup/></Pif></Ravlon>\n";

// The configuration singleton for the given command line words, cleaned up at the end.
class ConfiguredRun {
public:
    explicit ConfiguredRun(const std::vector<std::string>& words) {
        // The file has to exist before initialize() is called at the end, since the -c option
        // names it.
        reporttest::writeFile(m_Directory.file("ravlon.xml"), MinimalConfiguration);
        QorCfg::initializeFromText("", 0);
        m_Words = {L"ravlon", L"-c", toWide(m_Directory.file("ravlon.xml"))};
        for (const std::string& word : words) {
            m_Words.push_back(toWide(word));
        }
        // The pointers are taken only after the last word was added, because a growing vector may
        // move its strings and leave earlier pointers dangling. Words, pointers and command line
        // are members so that they live as long as the run.
        for (std::wstring& word : m_Words) {
            m_Arguments.push_back(&word[0]);
        }
        m_CommandLine.reset(
            new CommandLine(static_cast<int>(m_Arguments.size()), m_Arguments.data()));
        m_Result = Configuration::Configuration::initialize(*m_CommandLine);
    }
    ~ConfiguredRun() {
        // Cleaned up in the reverse order of their setup. This also runs when a test has already
        // called cleanup() for the writer or never got as far as initialize().
        OutputWriter::OutputWriter::cleanup();
        Configuration::Configuration::cleanup();
        QorCfg::cleanup();
    }
    long result() const { return m_Result; }

private:
    static std::wstring toWide(const std::string& text) { return String(text.c_str()).wstr(); }

    // Declared first and thus destroyed last, after the command line that refers to files in it.
    ScratchDirectory m_Directory;
    std::vector<std::wstring> m_Words;
    std::vector<wchar_t*> m_Arguments;
    std::unique_ptr<CommandLine> m_CommandLine;
    // A constructor cannot return the code, so tests have to check result() before they go on.
    long m_Result = 0;
};

}  // namespace

TEST(OutputWriterSingleton, ChoosesTheFormatAndEncodingOfTheOutputType) {
    // Under the C locale the ANSI form of U+00E9 is '?', its UTF-8 form C3 A9.
    const struct {
        const char* option;
        const char* firstLine;
        const char* row;
    } cases[] = {
        {nullptr, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n", "\t\t<Name>caf\xC3\xA9</Name>\n"},
        {"-m", "Start Component\n", "\t\t{\"caf?\"}\n"},
        {"-p", "", "\n*    Start of PIF document\n*    Start of T\n0,caf\xC3\xA9\n"},
    };
    reporttest::Group group;
    group.add(L"T", {{L"Name", L"1", L"String", L"", false}}, {{L"caf\u00e9"}});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.option != nullptr ? c.option : "default");
        ScratchDirectory directory;
        const std::string output = directory.file("report");
        std::vector<std::string> words = {"-o", output};
        if (c.option != nullptr) {
            words.push_back(c.option);
        }
        ConfiguredRun run(words);
        ASSERT_EQ(run.result(), 0);
        ASSERT_EQ(OutputWriter::OutputWriter::initialize(), 0);
        OutputWriter::OutputWriter* writer = OutputWriter::OutputWriter::getInstance();
        ASSERT_NE(writer, nullptr);
        // A second call succeeds without replacing the instance, so pointers already handed out
        // stay valid.
        EXPECT_EQ(OutputWriter::OutputWriter::initialize(), 0);
        EXPECT_EQ(OutputWriter::OutputWriter::getInstance(), writer);
        EXPECT_EQ(writer->writeTableGroup(group.group()), 0);
        EXPECT_EQ(OutputWriter::OutputWriter::cleanup(), 0);
        EXPECT_EQ(OutputWriter::OutputWriter::getInstance(), nullptr);
        const std::string document = readFile(output);
        // rfind with position 0 can match only at the start, so this tests for a prefix.
        EXPECT_EQ(document.rfind(c.firstLine, 0), 0u) << document;
        EXPECT_NE(document.find(c.row), std::string::npos) << document;
    }
}

TEST(OutputWriterSingleton, OutputThatCannotBeOpenedKeepsTheFormatWithoutWriter) {
    ConfiguredRun run({"-o", "/nonexistent-directory/report.xml"});
    ASSERT_EQ(run.result(), 0);
    ErrorManager::clear();
    EXPECT_EQ(OutputWriter::OutputWriter::initialize(), -1501);
    // The instance exists although initialize() failed, so cleanup() is still needed after an
    // error.
    EXPECT_NE(OutputWriter::OutputWriter::getInstance(), nullptr);
    EXPECT_EQ(ErrorManager::getCode(), -1501);
    EXPECT_TRUE(contains(ErrorManager::getPath(), "OutputWriter::initialize()"));
    EXPECT_EQ(OutputWriter::OutputWriter::cleanup(), 0);
    EXPECT_EQ(OutputWriter::OutputWriter::getInstance(), nullptr);
}

TEST(OutputWriterSingleton, CleanupWithoutWriteLeavesThePreviousReport) {
    ScratchDirectory directory;
    const std::string output = directory.file("report.xml");
    writeFile(output, "previous report");
    {
        // Nothing is written in this block; the destructor of the run does the cleanup, as after a
        // scan that failed before its report.
        ConfiguredRun failedScan({"-o", output});
        ASSERT_EQ(failedScan.result(), 0);
        ASSERT_EQ(OutputWriter::OutputWriter::initialize(), 0);
    }
    EXPECT_EQ(readFile(output), "previous report");
    EXPECT_EQ(directory.entries(), std::vector<std::string>{"report.xml"});
}
