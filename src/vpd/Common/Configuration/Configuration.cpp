#include "Common/Configuration/Configuration.h"

#include <qor/ErrorManager.h>
#include <qor/File.h>
#include <qor/Process.h>
#include <qor/QorCfg.h>
#include <qor/XmlQorParser.h>

#include <memory>

namespace Configuration {

static_assert(Result::PropertiesUnreadable == QorCfg::Unreadable &&
                  Result::PropertiesKeyAbsent == QorCfg::KeyAbsent,
              "the properties reader's codes reach the exit status unchanged");

namespace {

const char* const initializeScope = "Configuration::initialize(CommandLine&)";
const char* const prepareScope = "Configuration::prepareConfiguration(CommandLine &)";
const char* const tableGroupScope = "Configuration::getTableGroupConfiguration(Node *)";
const char* const dataProvidersScope = "Configuration::getDataProvidersConfiguration(Node *)";
const char* const pluginsScope = "Configuration::getPluginsConfiguration(Node *)";

const wchar_t defaultConfigurationKey[] = L"dalvex.default_config_file";

// The first child of node named exactly name, or null (also when the children cannot be listed;
// then *o_Error holds the listing's code).
Node* findChild(const Node* node, const wchar_t* name, long* o_Error) {
    const Node::NodeList* children = nullptr;
    *o_Error = node->getChildren(&children);
    if (*o_Error != 0) {
        return nullptr;
    }
    for (Node* child : *children) {
        if (child->getName().compareTo(name) == 0) {
            return child;
        }
    }
    return nullptr;
}

}  // namespace

Configuration* Configuration::m_Instance = nullptr;

long Configuration::initialize(CommandLine& commandLine) {
    Trace trace(Tracer::getInstance(1), initializeScope);
    if (m_Instance != nullptr) {
        return 0;
    }
    m_Instance = new Configuration();
    const long result = m_Instance->prepareConfiguration(commandLine);
    if (result != 0) {
        TRACE_ERROR(trace) << "Unable to prepare the configuration object";
        delete m_Instance;
        m_Instance = nullptr;
        ErrorManager::addFunction(initializeScope);
    }
    return result;
}

long Configuration::cleanup() {
    Trace trace(Tracer::getInstance(1), "Configuration::cleanup()");
    delete m_Instance;
    m_Instance = nullptr;
    return 0;
}

Configuration::Configuration()
    : m_OutputType(XML), m_TableGroup(nullptr), m_DataProviders(nullptr), m_Plugins(nullptr) {
    Trace trace(Tracer::getInstance(1), "Configuration::Configuration()");
}

Configuration::~Configuration() {
    Trace trace(Tracer::getInstance(1), "Configuration::~Configuration()");
    delete m_TableGroup;
    delete m_DataProviders;
    delete m_Plugins;
}

long Configuration::prepareConfiguration(CommandLine& commandLine) {
    Trace trace(Tracer::getInstance(1), prepareScope);

    const int propertiesError = QorCfg::getError();
    if (propertiesError != 0) {
        TRACE_ERROR(trace) << "unable to read configuration file ( err = " << propertiesError
                           << " ) ";
        ErrorManager::addFunction(prepareScope);
        return propertiesError;
    }

    long result = 0;
    bool errorStartsHere = false;
    std::unique_ptr<ParseNodeSink> sink;
    std::unique_ptr<XmlQorParser> parser;
    do {
        const wchar_t* programWord = commandLine.getParameter(0);
        const String programPath(programWord != nullptr ? programWord : L"");
        TRACE_INFO(trace) << "the commandline parm 0 is " << programPath;
        m_ApplicationPath =
            File(Process::getCurrentProcessFullPath(programPath), nullptr).getParent();
        TRACE_INFO(trace) << "the application path is " << m_ApplicationPath;

        result = commandLine.parse();
        if (result != 0) {
            TRACE_ERROR(trace) << "Unable to parse the command";
            break;
        }
        TRACE_INFO(trace) << "command line successfully parsed";

        if (commandLine.getOption(L"-o") == 0) {
            // Present, so the validator has seen to its value.
            static_cast<void>(commandLine.getValue(L"-o", m_OutputFile));
            TRACE_INFO(trace) << "output file (-o) provided: " << m_OutputFile;
        }

        const wchar_t* sectionName = L"Xml";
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

        if (commandLine.getOption(L"-c") == 0) {
            static_cast<void>(commandLine.getValue(L"-c", m_ConfigurationFile));
            TRACE_INFO(trace) << "configuration file (-c) provided: " << m_ConfigurationFile;
        } else {
            TRACE_INFO(trace) << "configuration file not provided via (-c) option";
            TRACE_INFO(trace) << "reading default value (" << defaultConfigurationKey << ") "
                              << "from file "
                              << "Qor.properties";
            m_ConfigurationFile = QorCfg::getKey(defaultConfigurationKey);
            const int keyError = QorCfg::getError();
            if (keyError != 0) {
                TRACE_ERROR(trace)
                    << "no default configuration file (" << defaultConfigurationKey << ") "
                    << "available from file "
                    << "Qor.properties"
                    << " "
                    << "( err = " << keyError << " )";
                result = keyError;
                break;
            }
            m_ConfigurationFile.insertSubstring(0, m_ApplicationPath);
            TRACE_INFO(trace) << "default configuration is " << m_ConfigurationFile;
        }

        const File configurationFile(m_ConfigurationFile, nullptr);
        if (!configurationFile.exists()) {
            TRACE_ERROR(trace) << "the configuration file " << m_ConfigurationFile
                               << " does not exists";
            result = FileMissing;
            QOR_SET_ERROR(result, prepareScope);
            errorStartsHere = true;
            break;
        }
        if (!configurationFile.canRead()) {
            TRACE_ERROR(trace) << "the configuration file " << m_ConfigurationFile
                               << " cannot be read";
            result = FileUnreadable;
            QOR_SET_ERROR(result, prepareScope);
            errorStartsHere = true;
            break;
        }

        sink.reset(new ParseNodeSink());
        parser.reset(new XmlQorParser(m_ConfigurationFile, *sink));
        std::unique_ptr<Node> document(sink->getNode(ParseNodeSink::DocumentElement));
        if (document == nullptr || parser->getError() != 0) {
            TRACE_ERROR(trace) << "parser cannot get configuration from file "
                               << m_ConfigurationFile << " due to a parse error.";
            TRACE_ERROR(trace) << "parse error at " << parser->getErrorText();
            result = DocumentUnparsable;
            QOR_SET_ERROR(result, prepareScope);
            errorStartsHere = true;
            break;
        }

        TRACE_INFO(trace) << "reading plugins configuration";
        result = getPluginsConfiguration(document.get());
        if (result != 0) {
            TRACE_ERROR(trace) << "Unable to read plugins configuration";
            QOR_SET_ERROR(result, prepareScope);
            errorStartsHere = true;
            break;
        }
        TRACE_INFO(trace) << "reading data-providers configuration";
        result = getDataProvidersConfiguration(document.get());
        if (result != 0) {
            TRACE_ERROR(trace) << "Unable to read data-providers configuration";
            QOR_SET_ERROR(result, prepareScope);
            errorStartsHere = true;
            break;
        }

        switch (m_OutputType) {
            case XML:
                TRACE_INFO(trace) << "reading configuration for Xml output";
                result = getXmlConfiguration(document.get());
                if (result != 0) {
                    TRACE_ERROR(trace) << "Unable to read configuration for Xml output";
                }
                break;
            case MIF:
                TRACE_INFO(trace) << "reading configuration for Mif output";
                result = getMifConfiguration(document.get());
                if (result != 0) {
                    TRACE_ERROR(trace) << "Unable to read configuration for Mif output";
                }
                break;
            case PIF:
                TRACE_INFO(trace) << "reading configuration for Pif output";
                result = getPifConfiguration(document.get());
                if (result != 0) {
                    TRACE_ERROR(trace) << "Unable to read configuration for Pif output";
                }
                break;
            default:
                TRACE_ERROR(trace) << "the required output has no configuration defined ";
                result = NoSectionReader;
                QOR_SET_ERROR(result, prepareScope);
                errorStartsHere = true;
                break;
        }
    } while (false);

    parser.reset();
    sink.reset();
    if (result != 0) {
        TRACE_ERROR(trace) << "Failure reading configuration (err=" << result << ").";
        if (!errorStartsHere) {
            ErrorManager::addFunction(prepareScope);
        }
    }
    return result;
}

long Configuration::getXmlConfiguration(const Node* i_VpdNode) {
    static const char* const scope = "Configuration::getXmlConfiguration(Node *)";
    Trace trace(Tracer::getInstance(1), scope);
    return getSectionConfiguration(trace, scope, i_VpdNode, L"Xml");
}

long Configuration::getMifConfiguration(const Node* i_VpdNode) {
    static const char* const scope = "Configuration::getMifConfiguration(Node *)";
    Trace trace(Tracer::getInstance(1), scope);
    return getSectionConfiguration(trace, scope, i_VpdNode, L"Mif");
}

long Configuration::getPifConfiguration(const Node* i_VpdNode) {
    static const char* const scope = "Configuration::getPifConfiguration(Node *)";
    Trace trace(Tracer::getInstance(1), scope);
    return getSectionConfiguration(trace, scope, i_VpdNode, L"Pif");
}

long Configuration::getSectionConfiguration(const Trace& trace, const char* scope,
                                            const Node* i_VpdNode, const wchar_t* i_SectionName) {
    const Node* section = getConfigurationNode(i_VpdNode, i_SectionName);
    if (section == nullptr) {
        TRACE_ERROR(trace) << "The configuration section <" << i_SectionName
                           << "> has not been found";
        QOR_SET_ERROR(SectionMissing, scope);
        return SectionMissing;
    }
    const long result = getTableGroupConfiguration(section);
    if (result != 0) {
        ErrorManager::addFunction(scope);
    }
    return result;
}

long Configuration::getTableGroupConfiguration(const Node* i_Node) {
    Trace trace(Tracer::getInstance(1), tableGroupScope);
    long listError = 0;
    Node* tableGroup = findChild(i_Node, L"TableGroup", &listError);
    if (listError != 0) {
        ErrorManager::addFunction(tableGroupScope);
        return listError;
    }
    if (tableGroup == nullptr) {
        TRACE_ERROR(trace) << "No "
                           << "TableGroup"
                           << " tag found";
        QOR_SET_ERROR(NoTableGroup, tableGroupScope);
        return NoTableGroup;
    }
    TRACE_INFO(trace) << "TableGroup"
                      << " has been found";
    m_TableGroup = new TableGroup(tableGroup);

    // An incomplete table would leave the scan without columns or links: refuse it now.
    for (int i = 0; i < m_TableGroup->getCount(); ++i) {
        const Table* table = m_TableGroup->getAt(i);
        if (!table->isValid()) {
            TRACE_ERROR(trace) << "invalid table " << table->getName()
                               << ": it needs exactly one Columns and one DataProviderLinks "
                                  "element";
            QOR_SET_ERROR(InvalidTable, tableGroupScope);
            return InvalidTable;
        }
    }
    return 0;
}

long Configuration::getDataProvidersConfiguration(const Node* i_VpdNode) {
    Trace trace(Tracer::getInstance(1), dataProvidersScope);
    long listError = 0;
    Node* dataProviders = findChild(i_VpdNode, L"DataProviders", &listError);
    if (listError != 0) {
        ErrorManager::addFunction(dataProvidersScope);
        return listError;
    }
    if (dataProviders == nullptr) {
        TRACE_ERROR(trace) << "No "
                           << "DataProviders"
                           << " tag found";
        QOR_SET_ERROR(NoDataProviders, dataProvidersScope);
        return NoDataProviders;
    }
    TRACE_INFO(trace) << "DataProviders"
                      << " has been found";
    m_DataProviders = new DataProviders(dataProviders);
    return 0;
}

long Configuration::getPluginsConfiguration(const Node* i_VpdNode) {
    Trace trace(Tracer::getInstance(1), pluginsScope);
    long listError = 0;
    Node* plugins = findChild(i_VpdNode, L"Plugins", &listError);
    if (listError != 0) {
        ErrorManager::addFunction(pluginsScope);
        return listError;
    }
    if (plugins != nullptr) {
        TRACE_INFO(trace) << "Plugins"
                          << " has been found";
        m_Plugins = new Plugins(plugins);
    }
    return 0;
}

const Node* Configuration::getConfigurationNode(const Node* i_VpdNode,
                                                const wchar_t* i_ConfigurationName) {
    long listError = 0;
    return findChild(i_VpdNode, i_ConfigurationName, &listError);
}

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
