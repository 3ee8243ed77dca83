// Loading the configuration singleton: locating the document, choosing the section, the
// failure codes with their trace records and error context, and the singleton's lifecycle.
#include "Common/Configuration/Configuration.h"
#include "main/CommandLine.h"

#include <qor/ErrorManager.h>
#include <qor/QorCfg.h>
#include <qor/Trace.h>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "TempDir.h"

namespace {

using Configuration::OutputType;
// The alias is needed because the class has the same name as its namespace, and it keeps the calls
// on the singleton short.
typedef Configuration::Configuration Loaded;

// Some parts are doubled on purpose, so the tests can tell the first one from a later one: two
// plug-ins named a with the values first and second, a second Plugins element holding late, and a
// second Xml section holding second-xml. The tables carry the name of their section, so a wrong
// choice of section shows up in the table name.
const char* const ThreeSections = R"(<Ravlon>
  <Plugins>
    <Plugin name="a" version="1"><Attribute name="k" value="first"/></Plugin>
    <Plugin name="a"><Attribute name="k" value="second"/></Plugin>
  </Plugins>
  <Plugins><Plugin name="late"/></Plugins>
  <DataProviders><DataProvider platform="*" name="dp"/></DataProviders>
  <Xml><TableGroup><Table name="xml-table"><Columns/><DataProviderLinks/></Table></TableGroup></Xml>
  <Mif><Note/><TableGroup><Table name="mif-table"><Columns/><DataProviderLinks/></Table></TableGroup>
  </Mif>
  <Pif><TableGroup><Table name="pif-table"><Columns/><DataProviderLinks/></Table></TableGroup></Pif>
  <Xml><TableGroup><Table name="second-xml"><Columns/><DataProviderLinks/></Table></TableGroup></Xml>
</Ravlon>)";

// This is about the least that loads for the default output: an empty DataProviders and one valid
// table. It has no Plugins, Mif or Pif, so the options -m and -p fail on it.
const char* const XmlOnly = R"(<Ravlon>
  <DataProviders/>
  <Xml><TableGroup><Table name="t"><Columns/><DataProviderLinks/></Table></TableGroup></Xml>
</Ravlon>)";

// Gives the folder of the running test program with its trailing slash, so /a/b/test becomes
// /a/b/. That is the form the tests expect from the application path, and a file name can be
// appended directly.
std::string applicationDirectory() {
    char buffer[PATH_MAX];
    // readlink adds no terminating null, so the string is built from the returned length. A
    // failure gives -1 and so an empty path; rfind then returns npos, npos + 1 wraps to 0, and the
    // result is empty.
    const ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    std::string path(buffer, length > 0 ? static_cast<std::size_t>(length) : 0);
    return path.substr(0, path.rfind('/') + 1);
}

// The argument words and the CommandLine over them (which does not copy them).
class Words {
public:
    // The order of the three steps matters: all words first, then the pointers to them, then the
    // CommandLine over the pointers. A pointer taken while words are still being added could
    // dangle once the vector grows and moves its strings.
    explicit Words(const std::vector<std::string>& args) {
        m_Words.push_back(L"ravlon");
        for (const std::string& arg : args) {
            // Widens one char at a time, which is right for ASCII arguments but would split a
            // UTF-8 sequence into separate characters.
            m_Words.emplace_back(arg.begin(), arg.end());
        }
        // The loop goes by reference, since a pointer into a copy would be dead after its turn.
        // &word[0] is writable and null-terminated, as an argv-style array needs.
        for (std::wstring& word : m_Words) {
            m_Pointers.push_back(&word[0]);
        }
        m_CommandLine.reset(
            new CommandLine(static_cast<int>(m_Pointers.size()), m_Pointers.data()));
    }
    CommandLine& commandLine() { return *m_CommandLine; }

private:
    // Members are destroyed in reverse order, so the CommandLine goes before the pointers and
    // words it refers to. Keep this order of declaration.
    std::vector<std::wstring> m_Words;
    std::vector<wchar_t*> m_Pointers;
    std::unique_ptr<CommandLine> m_CommandLine;
};

// The configuration, the properties and the error context are shared by the whole process, so
// SetUp and TearDown put them back around each test. A test normally writes a document, calls
// load, and then looks at the result, the singleton and m_Trace.
class ConfigurationLoading : public ::testing::Test {
protected:
    // Tracing goes to standard error because load captures that stream. The level is set to
    // Information so that the progress records the tests look for are written, and not just the
    // failures.
    static void SetUpTestSuite() {
        Tracer::initialize(Tracer::StandardError, nullptr);
        Tracer::getInstance(Tracer::System)->setLevel(Tracer::Information);
    }
    static void TearDownTestSuite() { Tracer::cleanup(); }

    // The temporary folder is opened to other users because UnreadableDocumentIsRefused may load
    // from it under another user id; there the file's own mode has to be the cause of the refusal,
    // not the folder's.
    void SetUp() override {
        ::chmod(m_Dir.c_str(), 0755);
        // Gives the default key a value, so a test that cares about the properties replaces them
        // by its own call.
        useProperties("dalvex.default_config_file=ravlon.xml\n");
        ErrorManager::clear();
    }
    // Also runs after a failed ASSERT has left a configuration behind, which would otherwise make
    // the next test's load keep that old one. Cleaning up when nothing is loaded is harmless and
    // returns 0.
    void TearDown() override {
        Loaded::cleanup();
        QorCfg::cleanup();
    }

    static void useProperties(const std::string& text) {
        QorCfg::initializeFromText(text.data(), text.size());
    }
    std::string write(const std::string& name, const std::string& content) const {
        return m_Temp.write(name, content);
    }
    // Loads with the given words after the program word; keeps the trace in m_Trace.
    long load(const std::vector<std::string>& args) {
        // The words end with this call while the tests read paths and file names from the
        // singleton later, so they rely on the configuration holding its own copies.
        Words words(args);
        ::testing::internal::CaptureStderr();
        const long result = Loaded::initialize(words.commandLine());
        // The capture has to be ended before load returns, because gtest allows one capture of a
        // stream at a time. Each load replaces m_Trace, so the checks see the latest load alone.
        m_Trace = ::testing::internal::GetCapturedStderr();
        return result;
    }
    // The trace holds the texts in this order.
    void expectTraceInOrder(const std::vector<std::string>& texts) const {
        // The search goes on behind the previous match, so other records may stand between the
        // texts, but a text listed twice has to occur twice. A text that occurs only before an
        // earlier match counts as missing.
        std::size_t from = 0;
        for (const std::string& text : texts) {
            const std::size_t at = m_Trace.find(text, from);
            // ASSERT leaves this function and not the calling test, which goes on with its
            // remaining checks.
            ASSERT_NE(at, std::string::npos) << "missing \"" << text << "\" in\n" << m_Trace;
            from = at + text.size();
        }
    }

    const testsupport::TempDir m_Temp{"ravlon-cfgload"};
    // Initialised from m_Temp, so it has to be declared after it.
    const std::string m_Dir = m_Temp.path();
    std::string m_Trace;
};

TEST_F(ConfigurationLoading, OutputOptionChoosesTypeAndSection) {
    const std::string path = write("c.xml", ThreeSections);
    struct Case {
        std::vector<std::string> options;
        OutputType type;
        const wchar_t* table;
        const char* section;
    };
    const Case cases[] = {
        {{}, Configuration::XML, L"xml-table", "Xml"},
        {{"-m"}, Configuration::MIF, L"mif-table", "Mif"},
        {{"-p"}, Configuration::PIF, L"pif-table", "Pif"},
    };
    // The three loads read the same file, so the option alone decides on type and section; without
    // an option the type is XML.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.section);
        std::vector<std::string> args = {"-c", path};
        args.insert(args.end(), c.options.begin(), c.options.end());
        ASSERT_EQ(load(args), 0) << m_Trace;
        const Loaded* loaded = Loaded::getInstance();
        ASSERT_NE(loaded, nullptr);
        EXPECT_EQ(loaded->getOutputType(), c.type);
        // One table means that the second Xml section is not merged into the first, and the name
        // below shows that the first was taken.
        ASSERT_EQ(loaded->getTableGroup()->getCount(), 1);
        EXPECT_EQ(loaded->getTableGroup()->getAt(0)->getName().wstr(), c.table);
        EXPECT_EQ(loaded->getDataProviders()->getCount(), 1);
        EXPECT_TRUE(loaded->getOutputFile().isEmpty());
        // The order of these texts fixes the order of the work: command line, output type,
        // document, plug-ins, data providers, and the chosen section last.
        expectTraceInOrder({"the commandline parm 0 is ravlon",
                            "the application path is " + applicationDirectory(),
                            "command line successfully parsed",
                            std::string("the ") + c.section + " output type will be used",
                            "configuration file (-c) provided: " + path,
                            "reading plugins configuration", "Plugins has been found",
                            "reading data-providers configuration", "DataProviders has been found",
                            std::string("reading configuration for ") + c.section + " output",
                            "TableGroup has been found"});
        // Without this the next round's initialize would keep the loaded configuration, and the -m
        // case would still see the XML type.
        Loaded::cleanup();
        EXPECT_EQ(Loaded::getInstance(), nullptr);
    }
}

TEST_F(ConfigurationLoading, OutputFileAndPluginLookup) {
    const std::string path = write("c.xml", ThreeSections);
    ASSERT_EQ(load({"-c", path, "-o", "report.xml"}), 0) << m_Trace;
    const Loaded* loaded = Loaded::getInstance();
    EXPECT_EQ(loaded->getOutputFile().wstr(), L"report.xml");
    expectTraceInOrder({"output file (-o) provided: report.xml"});

    ASSERT_NE(loaded->getPlugins(), nullptr);
    // Both plug-ins named a are kept, while late stands in the second Plugins element, which is
    // not read. Its lookup below therefore gives null.
    EXPECT_EQ(loaded->getPlugins()->getCount(), 2);
    const Configuration::Plugin* plugin = loaded->getPlugin(String(L"a"));
    ASSERT_NE(plugin, nullptr);
    // With two plug-ins of the same name the lookup returns the earlier one. It also compares
    // case, so A finds nothing.
    EXPECT_EQ(plugin->getAttributeAt(0)->getValue().wstr(), L"first");
    EXPECT_EQ(loaded->getPlugin(String(L"late")), nullptr);
    EXPECT_EQ(loaded->getPlugin(String(L"A")), nullptr);
    // Drops the first configuration so that the next load really reads bare.xml; loaded must not
    // be used after this.
    Loaded::cleanup();

    ASSERT_EQ(load({"-c", write("bare.xml", XmlOnly)}), 0) << m_Trace;
    // Plugins is optional: without it the load succeeds, getPlugins gives null, and getPlugin has
    // to cope with that and give null too.
    EXPECT_EQ(Loaded::getInstance()->getPlugins(), nullptr);
    EXPECT_EQ(Loaded::getInstance()->getPlugin(String(L"a")), nullptr);
}

TEST_F(ConfigurationLoading, FailuresGiveTheirCodeRecordAndErrorContext) {
    const std::string prepare = "Configuration::prepareConfiguration(CommandLine &)";
    const std::string initialize = "Configuration::initialize(CommandLine&)";
    const std::string tableGroup = "Configuration::getTableGroupConfiguration(Node *)";
    struct Case {
        // The name labels a failing case through SCOPED_TRACE. The options follow -c and the path,
        // and the records are those expected before the two closing ones that the loop adds.
        const char* name;
        const char* document;  // null: no file
        std::vector<std::string> options;
        long code;
        std::vector<std::string> records;
        std::vector<std::string> context;  // where it started, then the way out
    };
    // One path serves all cases, so it can stand in the expected records; the loop removes or
    // rewrites the file behind it.
    const std::string missingPath = m_Dir + "/c.xml";
    // Where a document has several faults, the code shows which check comes first: <Ravlon/> lacks
    // both DataProviders and a section and gives -1104, not -1102. The parse errors name the line,
    // so the wrong end tag in the second line gives :2:. The repeated option fails while the
    // command line is parsed and has no context to compare.
    const Case cases[] = {
        {"missing file",
         nullptr,
         {},
         -1805,
         {"the configuration file " + missingPath + " does not exists"},
         {prepare, initialize}},
        {"malformed",
         "<Ravlon>\n<Xml></Ravlon>\n",
         {},
         -1804,
         {"parser cannot get configuration from file " + missingPath + " due to a parse error.",
          "parse error at " + missingPath + ":2:"},
         {prepare, initialize}},
        {"document type declaration",
         "<!DOCTYPE Ravlon SYSTEM \"/etc/passwd\"><Ravlon/>",
         {},
         -1804,
         {"parse error at " + missingPath + ":1:"},
         {prepare, initialize}},
        {"no DataProviders and no section",
         "<Ravlon/>",
         {},
         -1104,
         {"No DataProviders tag found", "Unable to read data-providers configuration"},
         {prepare, initialize}},
        {"Pif section missing",
         XmlOnly,
         {"-p"},
         -1102,
         {"reading configuration for Pif output",
          "The configuration section <Pif> has not been found",
          "Unable to read configuration for Pif output"},
         {"Configuration::getPifConfiguration(Node *)", prepare, initialize}},
        {"Mif section missing",
         XmlOnly,
         {"-m"},
         -1102,
         {"The configuration section <Mif> has not been found"},
         {"Configuration::getMifConfiguration(Node *)", prepare, initialize}},
        {"no TableGroup",
         "<Ravlon><DataProviders/><Xml><Table/></Xml></Ravlon>",
         {},
         -1103,
         {"No TableGroup tag found", "Unable to read configuration for Xml output"},
         {tableGroup, "Configuration::getXmlConfiguration(Node *)", prepare, initialize}},
        {"invalid table",
         "<Ravlon><DataProviders/><Xml><TableGroup><Table name=\"ok\"><Columns/>"
         "<DataProviderLinks/></Table><Table name=\"broken\"><Columns/></Table>"
         "</TableGroup></Xml></Ravlon>",
         {},
         Configuration::InvalidTable,
         {"invalid table broken: it needs exactly one Columns and one DataProviderLinks element"},
         {tableGroup, "Configuration::getXmlConfiguration(Node *)", prepare, initialize}},
        {"option given twice",
         XmlOnly,
         {"-o", "a", "-o", "b"},
         -101,
         {"Unable to parse the command"},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the context of the previous case, which could otherwise pass for this one's.
        ErrorManager::clear();
        ::unlink(missingPath.c_str());
        // The old file is already gone at this point, so a null document leaves the path without a
        // file.
        if (c.document != nullptr) {
            write("c.xml", c.document);
        }
        std::vector<std::string> args = {"-c", missingPath};
        args.insert(args.end(), c.options.begin(), c.options.end());
        EXPECT_EQ(load(args), c.code);
        // A failed initialize leaves no instance, which is why the loop needs no cleanup between
        // the cases.
        EXPECT_EQ(Loaded::getInstance(), nullptr);
        std::vector<std::string> records = c.records;
        // These two records end the trace in all the cases here, whatever the cause, and come
        // after the specific ones.
        records.push_back("Failure reading configuration (err=" + std::to_string(c.code) + ").");
        records.push_back("Unable to prepare the configuration object");
        expectTraceInOrder(records);
        if (!c.context.empty()) {
            EXPECT_EQ(ErrorManager::getCode(), c.code);
            // The first entry is the function where the error arose and the rest is the way out,
            // innermost first. For the missing Mif section that is getMifConfiguration, then
            // prepareConfiguration and initialize.
            EXPECT_EQ(ErrorManager::getFunction(), c.context.front());
            EXPECT_EQ(ErrorManager::getPath(),
                      std::vector<std::string>(c.context.begin() + 1, c.context.end()));
        }
    }
}

TEST_F(ConfigurationLoading, InvalidTableCountsOnlyInTheChosenSection) {
    // The Xml table is valid, while the Mif table has two DataProviderLinks. The same file
    // therefore loads without an option and fails with -m.
    const std::string path = write("c.xml",
                                   "<Ravlon><DataProviders/>"
                                   "<Xml><TableGroup><Table name=\"x\"><Columns/>"
                                   "<DataProviderLinks/></Table></TableGroup></Xml>"
                                   "<Mif><TableGroup><Table name=\"m\"><DataProviderLinks/>"
                                   "<DataProviderLinks/><Columns/></Table></TableGroup></Mif>"
                                   "</Ravlon>");
    EXPECT_EQ(load({"-c", path}), 0) << m_Trace;
    // Needed for the second load to read the file at all; with an instance in place it would
    // return 0.
    Loaded::cleanup();
    EXPECT_EQ(load({"-c", path, "-m"}), Configuration::InvalidTable);
    expectTraceInOrder({"invalid table m: "});
}

TEST_F(ConfigurationLoading, AProviderForNoKnownPlatformIsAWarning) {
    // LINUX is accepted as a platform name and gets no record, while solaris in lower case, an
    // empty or missing platform and a star followed by a blank get one. The load still succeeds.
    const std::string path =
        write("p.xml",
              "<Ravlon><DataProviders>"
              "<DataProvider platform=\"*\" name=\"every\"/>"
              "<DataProvider platform=\"LINUX\" name=\"other\"/>"
              "<DataProvider platform=\"solaris\" name=\"lower\"/>"
              "<DataProvider platform=\"\" name=\"empty\"/>"
              "<DataProvider name=\"missing\"/>"
              "<DataProvider platform=\"* \" name=\"blank\"/>"
              "</DataProviders>"
              "<Xml><TableGroup><Table name=\"t\"><Columns/><DataProviderLinks/></Table>"
              "</TableGroup></Xml></Ravlon>");
    ASSERT_EQ(load({"-c", path}), 0) << m_Trace;
    // The tail starts with the closing quote of the platform, so it can follow any value: for
    // blank the record reads platform "* " is neither, with the blank visible.
    const std::string tail = "\" is neither * nor a platform name such as " RAVLON_PLATFORM;
    expectTraceInOrder({"data provider lower is left out: its platform \"solaris" + tail,
                        "data provider empty is left out: its platform \"" + tail,
                        "data provider missing is left out: its platform \"" + tail,
                        "data provider blank is left out: its platform \"* " + tail});
    EXPECT_EQ(m_Trace.find("data provider other"), std::string::npos) << m_Trace;
    EXPECT_EQ(m_Trace.find("data provider every"), std::string::npos) << m_Trace;
}

TEST_F(ConfigurationLoading, PropertiesErrorStopsBeforeAnythingElse) {
    // The folder does not exist, so this replaces the properties from SetUp by error 13.
    QorCfg::initializeFromFile((m_Dir + "/no/Qor.properties").c_str());
    ASSERT_EQ(QorCfg::getError(), 13);
    // The command line would not even parse.
    EXPECT_EQ(load({"-c", "x", "-c", "y"}), 13);
    EXPECT_EQ(Loaded::getInstance(), nullptr);
    expectTraceInOrder({"unable to read configuration file ( err = 13 ) ",
                        "Unable to prepare the configuration object"});
    // The missing records show that initialize stopped before it looked at the arguments and
    // before the step that reports a failure reading the configuration.
    EXPECT_EQ(m_Trace.find("the commandline parm 0"), std::string::npos) << m_Trace;
    EXPECT_EQ(m_Trace.find("Failure reading configuration"), std::string::npos) << m_Trace;
}

TEST_F(ConfigurationLoading, MissingDefaultKeyPassesThePropertiesCodeOn) {
    // The properties are readable but lack the default key, so the error arises at the lookup.
    // initialize returns its code 21 unchanged.
    useProperties("config_dir=/tmp\n");
    EXPECT_EQ(load({}), 21);
    EXPECT_EQ(Loaded::getInstance(), nullptr);
    expectTraceInOrder({"configuration file not provided via (-c) option",
                        "reading default value (dalvex.default_config_file) from file "
                        "Qor.properties",
                        "no default configuration file (dalvex.default_config_file) available "
                        "from file Qor.properties ( err = 21 )",
                        "Failure reading configuration (err=21).",
                        "Unable to prepare the configuration object"});
}

TEST_F(ConfigurationLoading, DefaultDocumentIsTheApplicationDirectoryFollowedByTheKey) {
    // The file has to lie beside the test program and not in the temporary folder, so the process
    // id keeps test runs in parallel apart.
    const std::string name = "cfgload-" + std::to_string(::getpid()) + ".xml";
    const std::string path = applicationDirectory() + name;
    // The stream is a temporary, closed at the end of the statement, so the text is on disk before
    // load reads it.
    std::ofstream(path) << XmlOnly;
    useProperties("dalvex.default_config_file = " + name + "\n");
    // The result is kept and checked after the file is removed, so a failing ASSERT does not leave
    // it beside the program.
    const long result = load({});
    ::unlink(path.c_str());
    ASSERT_EQ(result, 0) << m_Trace;
    EXPECT_EQ(Loaded::getInstance()->getApplicationPath().toUtf8(), applicationDirectory());
    EXPECT_EQ(Loaded::getInstance()->getConfigurationFile().toUtf8(), path);
    expectTraceInOrder({"default configuration is " + path});
}

TEST_F(ConfigurationLoading, RelativePathFromTheCommandLineIsUsedUnchanged) {
    write("rel.xml", XmlOnly);
    // The working directory belongs to the whole process, so it is restored before the result is
    // checked; a failed load then does not move the tests that follow.
    char previous[PATH_MAX];
    ASSERT_NE(::getcwd(previous, sizeof previous), nullptr);
    ASSERT_EQ(::chdir(m_Dir.c_str()), 0);
    const long result = load({"-c", "rel.xml"});
    ASSERT_EQ(::chdir(previous), 0);
    ASSERT_EQ(result, 0) << m_Trace;
    // Unlike the default document, a path given with -c does not get the application directory in
    // front.
    EXPECT_EQ(Loaded::getInstance()->getConfigurationFile().wstr(), L"rel.xml");
}

TEST_F(ConfigurationLoading, UnreadableDocumentIsRefused) {
    const std::string path = write("c.xml", XmlOnly);
    ::chmod(path.c_str(), 0);
    // An ordinary user is stopped by mode 0 directly, so the child process is needed just for
    // root.
    if (::geteuid() != 0) {
        EXPECT_EQ(load({"-c", path}), -1806);
        expectTraceInOrder({"the configuration file " + path + " cannot be read"});
        return;
    }
    // Root reads everything: try it as an unprivileged user in a child.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The group has to change first, because after setuid the process lacks the right to
        // change it.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) {
            ::_exit(2);
        }
        // The child has its own copy of m_Trace, so it checks the record itself and reports by
        // exit code: 0 for the expected refusal, 1 for another outcome, 2 when the user could not
        // be changed. It leaves by _exit, so it neither runs the remaining tests nor the
        // destructors of the fixture it shares with the parent.
        const long result = load({"-c", path});
        const bool recorded =
            m_Trace.find("the configuration file " + path + " cannot be read") != std::string::npos;
        ::_exit(result == -1806 && recorded ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // A child ended by a signal has no exit code, so this has to hold before the code is read.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(ConfigurationLoading, SecondInitializeKeepsTheFirstAndCleanupEmpties) {
    const std::string first = write("first.xml", ThreeSections);
    const std::string second = write("second.xml", XmlOnly);
    ASSERT_EQ(load({"-c", first}), 0) << m_Trace;
    const Loaded* loaded = Loaded::getInstance();
    // On its own this command line would fail with -1102, as the second document has no Mif
    // section. The 0 shows that initialize does not read it while an instance exists.
    EXPECT_EQ(load({"-c", second, "-m"}), 0);
    EXPECT_EQ(Loaded::getInstance(), loaded);
    EXPECT_EQ(loaded->getConfigurationFile().toUtf8(), first);
    EXPECT_EQ(loaded->getOutputType(), Configuration::XML);
    EXPECT_EQ(Loaded::cleanup(), 0);
    EXPECT_EQ(Loaded::getInstance(), nullptr);
    EXPECT_EQ(Loaded::cleanup(), 0);
}

}  // namespace
