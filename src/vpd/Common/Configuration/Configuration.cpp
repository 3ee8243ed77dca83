/*
 * Creates the single Configuration object and fills it in two steps: the command line and the
 * properties decide which document to read and which output type applies, then the parsed document
 * yields the plugins, the data providers and the table group of that type's section. Control runs
 * from initialize through prepareConfiguration to locateConfiguration and readConfiguration, and
 * the first non-zero code stops the work and travels back to the caller. m_OutputType links the
 * two steps: it selects the section reader and decides whether table and column names are checked.
 * After a failed initialize or a cleanup, m_Instance is null again.
 */
#include "Common/Configuration/Configuration.h"

#include <qor/ErrorManager.h>
#include <qor/File.h>
#include <qor/Process.h>
#include <qor/QorCfg.h>
#include <qor/Trust.h>
#include <qor/XmlQorParser.h>

#include <memory>
#include <string>

namespace Configuration {

// prepareConfiguration and locateConfiguration hand on QorCfg's error numbers untranslated, so
// these values have to match.
static_assert(Result::PropertiesUnreadable == QorCfg::Unreadable &&
                  Result::PropertiesKeyAbsent == QorCfg::KeyAbsent,
              "the properties reader's codes reach the exit status unchanged");

namespace {

const char InitializeScope[] = "Configuration::initialize(CommandLine&)";
const char PrepareScope[] = "Configuration::prepareConfiguration(CommandLine &)";
const char TableGroupScope[] = "Configuration::getTableGroupConfiguration(Node *)";
const char DataProvidersScope[] = "Configuration::getDataProvidersConfiguration(Node *)";
const char PluginsScope[] = "Configuration::getPluginsConfiguration(Node *)";

const wchar_t DefaultConfigurationKey[] = L"dalvex.default_config_file";

// The first child of node named exactly name, or null (also when the children cannot be listed;
// then *o_Error holds the listing's code).
Node* findChild(const Node* node, const wchar_t* name, long* o_Error) {
    // A null result has two meanings, told apart by *o_Error: zero says the child is absent,
    // another value says the children could not be listed.
    const Node::NodeList* children = nullptr;
    *o_Error = node->getChildren(&children);
    if (*o_Error != 0) {
        return nullptr;
    }
    // The first match wins, so a second child of the same name is ignored without a message.
    for (Node* child : *children) {
        if (child->getName().compareTo(name) == 0) {
            return child;
        }
    }
    return nullptr;
}

// These are the XML name start ranges without the colon. The gaps matter: 0xD7 and 0xF7, the
// multiplication and division signs, lie between ranges and are refused.
bool isNameStart(wchar_t c) {
    return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z') || c == L'_' ||
           (c >= 0xC0 && c <= 0xD6) || (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0x2FF) ||
           (c >= 0x370 && c <= 0x37D) || (c >= 0x37F && c <= 0x1FFF) || c == 0x200C ||
           c == 0x200D || (c >= 0x2070 && c <= 0x218F) || (c >= 0x2C00 && c <= 0x2FEF) ||
           (c >= 0x3001 && c <= 0xD7FF) || (c >= 0xF900 && c <= 0xFDCF) ||
           (c >= 0xFDF0 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0xEFFFF);
}

// Adds what may follow the first character but not lead: "v2.1" is a name, while "2nd" fails on
// its first digit.
bool isNameCharacter(wchar_t c) {
    return isNameStart(c) || c == L'-' || c == L'.' || (c >= L'0' && c <= L'9') || c == 0xB7 ||
           (c >= 0x300 && c <= 0x36F) || c == 0x203F || c == 0x2040;
}

// True when name can stand as an element name of an XML report: an XML name without a colon,
// since a colon would make it a prefix that no namespace declares.
bool isElementName(const String& name) {
    const std::wstring& text = name.wstr();
    // The empty test comes first, so an empty name is refused before any character is looked at.
    if (text.empty() || !isNameStart(text[0])) {
        return false;
    }
    for (const wchar_t c : text) {
        if (!isNameCharacter(c)) {
            return false;
        }
    }
    return true;
}

// The refusal's text when the table's name or a column's name cannot be an element name, for
// example: invalid element name "Ver&sion" of a column of table Software at line 12: ...; empty
// when every name can.
String nameRefusal(const Table& table) {
    // name, line and owner describe the candidate in hand and change together, so the text built
    // at the end fits the name that failed. The caller must have checked isValid, because columns
    // is used without a null test.
    const String* name = &table.getName();
    long long line = table.getLine();
    String owner(L"table");
    const Columns* columns = table.getColumns();
    // The condition tests the name in hand before the next column replaces it, so the table's own
    // name goes first and a bad name ends the loop while still in hand. For table Software with
    // columns Name and Ver&sion, i = 0 loads Name, i = 1 loads Ver&sion, and the next test stops
    // there.
    for (int i = 0; isElementName(*name) && i < columns->getCount(); ++i) {
        name = &columns->getAt(i)->getName();
        line = columns->getAt(i)->getLine();
        owner = String(L"a column of table ").concat(table.getName());
    }
    // The loop also ends when the columns run out, so the last name is tested again to tell the
    // two endings apart.
    if (isElementName(*name)) {
        return String();
    }
    String text(L"invalid element name \"");
    text.concat(*name).concat(L"\" of ").concat(owner);
    // A line of 0 means the position is unknown, and the text then leaves it out.
    if (line > 0) {
        text.concat(L" at line ").concat(String(std::to_wstring(line)));
    }
    return text.concat(L": it cannot name an element of the XML report");
}

// Looks for the child of node named name: 0 with *o_Child (null when absent), or the listing's
// failure, passed on.
long findSection(const Node* node, const wchar_t* name, const Trace& trace, ErrorScope& errors,
                 Node** o_Child) {
    long listError = 0;
    *o_Child = findChild(node, name, &listError);
    // Only a failed listing is an error here. An absent child returns 0 with a null *o_Child, and
    // the caller decides: getPluginsConfiguration accepts it, readRequiredSection refuses it.
    if (listError != 0) {
        return errors.pass(listError);
    }
    if (*o_Child != nullptr) {
        TRACE_INFO(trace) << name << " has been found";
    }
    return 0;
}

// The section that must be there, made into its element: "No <name> tag found" and missing
// without it.
template <class Element>
long readRequiredSection(const Node* node, const wchar_t* name, long missing, const Trace& trace,
                         ErrorScope& errors, std::unique_ptr<Element>& o_Element) {
    Node* section = nullptr;
    const long found = findSection(node, name, trace, errors, &section);
    // findSection has already passed this code to errors, so it is returned as it is.
    if (found != 0) {
        return found;
    }
    if (section == nullptr) {
        TRACE_ERROR(trace) << "No " << name << " tag found";
        return QOR_FAIL(errors, missing);
    }
    // o_Element is replaced only here; the failure paths above leave it untouched.
    o_Element = std::make_unique<Element>(section);
    return 0;
}

}  // namespace

// Owned by this class: initialize sets it, and cleanup or a failed initialize deletes it. Callers
// of getInstance only borrow it.
Configuration* Configuration::m_Instance = nullptr;

long Configuration::initialize(CommandLine& commandLine) {
    Trace trace(Tracer::getInstance(Tracer::System), InitializeScope);
    ErrorScope errors(trace);
    // A repeated call succeeds at once and ignores its commandLine; the existing configuration
    // stays until cleanup.
    if (m_Instance != nullptr) {
        return 0;
    }
    // The pointer is set before the object is filled, so while prepareConfiguration runs
    // getInstance already returns it, with sections that may still be null.
    m_Instance = new Configuration();
    const long result = m_Instance->prepareConfiguration(commandLine);
    if (result != 0) {
        TRACE_ERROR(trace) << "Unable to prepare the configuration object";
        // Deleting the object and clearing the pointer keeps a half-read configuration from being
        // handed out, and lets a later initialize start afresh.
        delete m_Instance;
        m_Instance = nullptr;
    }
    return errors.pass(result);
}

// Deleting null does nothing, so this may be called twice or without initialize. Pointers obtained
// through getInstance, sections included, are invalid afterwards.
long Configuration::cleanup() {
    Trace trace(Tracer::getInstance(Tracer::System), "Configuration::cleanup()");
    delete m_Instance;
    m_Instance = nullptr;
    return 0;
}

// XML holds only until locateConfiguration sets the type from the options; the three section
// pointers start out null.
Configuration::Configuration() : m_OutputType(XML) {
    Trace trace(Tracer::getInstance(Tracer::System), "Configuration::Configuration()");
}

Configuration::~Configuration() {
    Trace trace(Tracer::getInstance(Tracer::System), "Configuration::~Configuration()");
    // In this order, inside the destructor's trace scope.
    m_TableGroup.reset();
    // Left to the compiler, the members would go after the body and in reverse order of
    // declaration, plugins first.
    m_DataProviders.reset();
    m_Plugins.reset();
}

long Configuration::prepareConfiguration(CommandLine& commandLine) {
    Trace trace(Tracer::getInstance(Tracer::System), PrepareScope);
    ErrorScope errors(trace);

    // A properties failure ends the preparation before the command line is parsed, so it does so
    // even when -c would have named the document.
    const int propertiesError = QorCfg::getError();
    if (propertiesError != 0) {
        if (!QorCfg::getRefusal().empty()) {
            TRACE_ERROR(trace) << QorCfg::getRefusal();
        }
        TRACE_ERROR(trace) << "unable to read configuration file ( err = " << propertiesError
                           << " ) ";
        return errors.pass(propertiesError);
    }

    // The order is fixed: readConfiguration needs the m_ConfigurationFile and m_OutputType that
    // this call sets.
    long result = locateConfiguration(commandLine, trace, errors);
    if (result == 0) {
        result = readConfiguration(trace, errors);
    }
    if (result != 0) {
        TRACE_ERROR(trace) << "Failure reading configuration (err=" << result << ").";
    }
    // Both halves have recorded the code in the shared errors already, so it is not passed again.
    return result;
}

// Sets the application path, output file, output type and configuration file in that order, then
// checks the file before the parser opens it.
long Configuration::locateConfiguration(CommandLine& commandLine, const Trace& trace,
                                        ErrorScope& errors) {
    const wchar_t* programWord = commandLine.getParameter(0);
    // A null parameter 0 becomes an empty string, so a String is never built from null.
    const String programPath(programWord != nullptr ? programWord : L"");
    TRACE_INFO(trace) << "the commandline parm 0 is " << programPath;
    // The directory of the running program; the default configuration file's name is completed
    // with it below.
    m_ApplicationPath = File(Process::getCurrentProcessFullPath(programPath), nullptr).getParent();
    TRACE_INFO(trace) << "the application path is " << m_ApplicationPath;

    // The options are queried only after parse has succeeded; parameter 0 above is read before it.
    const long parsed = commandLine.parse();
    if (parsed != 0) {
        TRACE_ERROR(trace) << "Unable to parse the command";
        return errors.pass(parsed);
    }
    TRACE_INFO(trace) << "command line successfully parsed";

    // getOption returns 0 when the option is present, so these tests read the other way round from
    // a boolean.
    if (commandLine.getOption(L"-o") == 0) {
        // Present, so the validator has seen to its value.
        static_cast<void>(commandLine.getValue(L"-o", m_OutputFile));
        TRACE_INFO(trace) << "output file (-o) provided: " << m_OutputFile;
    }

    const wchar_t* sectionName = L"Xml";
    // -m is tested before -p, so MIF wins if both are given, and neither means XML. sectionName
    // serves only the trace here; readConfiguration chooses the section again from m_OutputType.
    if (commandLine.getOption(L"-m") == 0) {
        m_OutputType = MIF;
        sectionName = L"Mif";
    } else if (commandLine.getOption(L"-p") == 0) {
        m_OutputType = PIF;
        sectionName = L"Pif";
    } else {
        m_OutputType = XML;
    }
    TRACE_INFO(trace) << "the " << sectionName << " output type will be used";

    // A name given with -c is used as it stands; only the default from the properties gets the
    // application path in front.
    if (commandLine.getOption(L"-c") == 0) {
        static_cast<void>(commandLine.getValue(L"-c", m_ConfigurationFile));
        TRACE_INFO(trace) << "configuration file (-c) provided: " << m_ConfigurationFile;
    } else {
        TRACE_INFO(trace) << "configuration file not provided via (-c) option";
        TRACE_INFO(trace) << "reading default value (" << DefaultConfigurationKey << ") "
                          << "from file "
                          << "Qor.properties";
        m_ConfigurationFile = QorCfg::getKey(DefaultConfigurationKey);
        // getKey reports failure through getError, so the code is fetched before the value is
        // used.
        const int keyError = QorCfg::getError();
        if (keyError != 0) {
            TRACE_ERROR(trace) << "no default configuration file (" << DefaultConfigurationKey
                               << ") "
                               << "available from file "
                               << "Qor.properties"
                               << " "
                               << "( err = " << keyError << " )";
            return errors.pass(keyError);
        }
        // The path is put in front as plain text and no separator is added here: application path
        // /opt/app and value /cfg.xml give /opt/app/cfg.xml. Even a value that is already absolute
        // gets the prefix.
        m_ConfigurationFile.insertSubstring(0, m_ApplicationPath);
        TRACE_INFO(trace) << "default configuration is " << m_ConfigurationFile;
    }

    const File configurationFile(m_ConfigurationFile, nullptr);
    // Tested first so that a missing file gets its own code instead of FileUnreadable.
    if (!configurationFile.exists()) {
        TRACE_ERROR(trace) << "the configuration file " << m_ConfigurationFile
                           << " does not exists";
        return QOR_FAIL(errors, FileMissing);
    }
    // A FIFO would stall the run and a device feed the parser without end.
    const bool notAFile = !configurationFile.isFile();
    // The length is asked only of a regular file, and the limit is inclusive: a document of
    // exactly MaxDocumentSize bytes passes.
    const bool tooLarge = !notAFile && configurationFile.length() > XmlQorParser::MaxDocumentSize;
    // Three causes share the code FileUnreadable. A second trace line names the wrong file type or
    // the size; without it, canRead was what failed.
    if (!configurationFile.canRead() || notAFile || tooLarge) {
        TRACE_ERROR(trace) << "the configuration file " << m_ConfigurationFile << " cannot be read";
        if (notAFile) {
            TRACE_ERROR(trace) << "the configuration file " << m_ConfigurationFile
                               << " is not a regular file";
        } else if (tooLarge) {
            TRACE_ERROR(trace) << "the configuration file " << m_ConfigurationFile
                               << " is larger than " << XmlQorParser::MaxDocumentSize << " bytes";
        }
        return QOR_FAIL(errors, FileUnreadable);
    }
    // A root run reads no document that others could have written: through one, a user would
    // choose what root reads into its report.
    if (Trust::isRoot()) {
        std::string resolved;
        const std::string reason = Trust::check(m_ConfigurationFile.toPath(), resolved);
        // An empty reason means the file was accepted; otherwise the text is the cause shown in
        // the trace.
        if (!reason.empty()) {
            TRACE_ERROR(trace) << "configuration file " << m_ConfigurationFile
                               << " is not used: " << reason;
            return QOR_FAIL(errors, Result::Untrusted);
        }
    }
    return 0;
}

// Plugins are read first, then data providers, then the output type's section, and the first
// failure skips the rest. Only the plugins may be absent.
long Configuration::readConfiguration(const Trace& trace, ErrorScope& errors) {
    ParseNodeSink sink;
    const XmlQorParser parser(m_ConfigurationFile, sink);
    // document deletes the tree when this method returns, while the elements built from it live on
    // in the members, so they must not keep pointers to nodes.
    const std::unique_ptr<Node> document(sink.getNode(ParseNodeSink::DocumentElement));
    // Both tests count: a tree that arrives together with a parser error is refused as well.
    if (document == nullptr || parser.getError() != 0) {
        TRACE_ERROR(trace) << "parser cannot get configuration from file " << m_ConfigurationFile
                           << " due to a parse error.";
        TRACE_ERROR(trace) << "parse error at " << parser.getErrorText();
        return QOR_FAIL(errors, DocumentUnparsable);
    }

    TRACE_INFO(trace) << "reading plugins configuration";
    long result = getPluginsConfiguration(document.get());
    if (result != 0) {
        TRACE_ERROR(trace) << "Unable to read plugins configuration";
        return QOR_FAIL(errors, result);
    }
    TRACE_INFO(trace) << "reading data-providers configuration";
    result = getDataProvidersConfiguration(document.get());
    if (result != 0) {
        TRACE_ERROR(trace) << "Unable to read data-providers configuration";
        return QOR_FAIL(errors, result);
    }

    long (Configuration::*readSection)(const Node*) = nullptr;
    const char* sectionName = nullptr;
    switch (m_OutputType) {
        case XML:
            readSection = &Configuration::getXmlConfiguration;
            sectionName = "Xml";
            break;
        case MIF:
            readSection = &Configuration::getMifConfiguration;
            sectionName = "Mif";
            break;
        case PIF:
            readSection = &Configuration::getPifConfiguration;
            sectionName = "Pif";
            break;
    }
    if (readSection == nullptr) {
        TRACE_ERROR(trace) << "the required output has no configuration defined ";
        return QOR_FAIL(errors, NoSectionReader);
    }
    TRACE_INFO(trace) << "reading configuration for " << sectionName << " output";
    result = (this->*readSection)(document.get());
    if (result != 0) {
        TRACE_ERROR(trace) << "Unable to read configuration for " << sectionName << " output";
    }
    return errors.pass(result);
}

// This and the next two readers share one signature so that readSection can point to any of them;
// each adds only its own trace scope and section name.
long Configuration::getXmlConfiguration(const Node* i_VpdNode) {
    Trace trace(Tracer::getInstance(Tracer::System), "Configuration::getXmlConfiguration(Node *)");
    return getSectionConfiguration(trace, i_VpdNode, L"Xml");
}

long Configuration::getMifConfiguration(const Node* i_VpdNode) {
    Trace trace(Tracer::getInstance(Tracer::System), "Configuration::getMifConfiguration(Node *)");
    return getSectionConfiguration(trace, i_VpdNode, L"Mif");
}

long Configuration::getPifConfiguration(const Node* i_VpdNode) {
    Trace trace(Tracer::getInstance(Tracer::System), "Configuration::getPifConfiguration(Node *)");
    return getSectionConfiguration(trace, i_VpdNode, L"Pif");
}

long Configuration::getSectionConfiguration(const Trace& trace, const Node* i_VpdNode,
                                            const wchar_t* i_SectionName) {
    ErrorScope errors(trace);
    // The section is sought among the direct children of the document element, not deeper in the
    // tree.
    const Node* section = getConfigurationNode(i_VpdNode, i_SectionName);
    if (section == nullptr) {
        TRACE_ERROR(trace) << "The configuration section <" << i_SectionName
                           << "> has not been found";
        return QOR_FAIL(errors, SectionMissing);
    }
    return errors.pass(getTableGroupConfiguration(section));
}

// i_Node is the output type's section, not the document element, so each output type has its own
// TableGroup.
long Configuration::getTableGroupConfiguration(const Node* i_Node) {
    Trace trace(Tracer::getInstance(Tracer::System), TableGroupScope);
    ErrorScope errors(trace);
    const long found =
        readRequiredSection(i_Node, L"TableGroup", NoTableGroup, trace, errors, m_TableGroup);
    if (found != 0) {
        return found;
    }

    // An incomplete table would leave the scan without columns or links: refuse it now.
    for (int i = 0; i < m_TableGroup->getCount(); ++i) {
        const Table* table = m_TableGroup->getAt(i);
        if (!table->isValid()) {
            TRACE_ERROR(trace) << "invalid table " << table->getName()
                               << ": it needs exactly one Columns and one DataProviderLinks "
                                  "element";
            // m_TableGroup stays filled after a refusal; initialize then deletes the whole object,
            // so the refused group does not outlive the failure.
            return QOR_FAIL(errors, InvalidTable);
        }
        // The names become element names of an XML report, which must stay well-formed.
        if (m_OutputType == XML) {
            // Runs after isValid because nameRefusal relies on the table having its columns. MIF
            // and PIF runs skip this check.
            const String refusal = nameRefusal(*table);
            if (!refusal.isEmpty()) {
                TRACE_ERROR(trace) << refusal;
                return QOR_FAIL(errors, InvalidElementName);
            }
        }
    }
    return 0;
}

// A result of 0 promises the section, not a provider in it: DataProviders leaves out entries for
// other platforms, so the list can be empty.
long Configuration::getDataProvidersConfiguration(const Node* i_VpdNode) {
    Trace trace(Tracer::getInstance(Tracer::System), DataProvidersScope);
    ErrorScope errors(trace);
    return readRequiredSection(i_VpdNode, L"DataProviders", NoDataProviders, trace, errors,
                               m_DataProviders);
}

long Configuration::getPluginsConfiguration(const Node* i_VpdNode) {
    Trace trace(Tracer::getInstance(Tracer::System), PluginsScope);
    ErrorScope errors(trace);
    Node* plugins = nullptr;
    const long found = findSection(i_VpdNode, L"Plugins", trace, errors, &plugins);
    // Without a Plugins element the result is still 0 and m_Plugins stays null, a state that
    // getPlugin allows for.
    if (found == 0 && plugins != nullptr) {
        m_Plugins = std::make_unique<Plugins>(plugins);
    }
    return found;
}

const Node* Configuration::getConfigurationNode(const Node* i_VpdNode,
                                                const wchar_t* i_ConfigurationName) {
    // The listing's code is dropped here, so children that cannot be listed look like an absent
    // section and end as SectionMissing.
    long listError = 0;
    return findChild(i_VpdNode, i_ConfigurationName, &listError);
}

// Walks the list from the start, so the first of several plugins with the same name is returned.
// Null means no match or no Plugins section; a returned plugin still belongs to m_Plugins.
const Plugin* Configuration::getPlugin(const String& name) const {
    if (m_Plugins == nullptr) {
        return nullptr;
    }
    for (int i = 0; i < m_Plugins->getCount(); ++i) {
        const Plugin* plugin = m_Plugins->getAt(i);
        if (plugin->getName() == name) {
            return plugin;
        }
    }
    return nullptr;
}

}  // namespace Configuration
