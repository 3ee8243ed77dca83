// Configuration::Configuration: the process-wide configuration singleton. initialize finds,
// parses and reads the configuration document and keeps only the section of the chosen
// output type.
#pragma once

#include "Common/Configuration/DataProviders.h"
#include "Common/Configuration/Plugins.h"
#include "Common/Configuration/TableGroup.h"
#include "Common/Result.h"
#include "main/CommandLine.h"

#include <qor/ErrorManager.h>
#include <qor/Node.h>
#include <qor/String.h>
#include <qor/Trace.h>

#include <cstdint>
#include <memory>

namespace Configuration {

enum OutputType : std::int32_t { XML = 0, MIF = 1, PIF = 2 };

class Configuration {
public:
    [[nodiscard]] static long initialize(CommandLine& commandLine);
    static long cleanup();
    static const Configuration* getInstance() { return m_Instance; }

    const Plugin* getPlugin(const String& name) const;
    const String& getApplicationPath() const { return m_ApplicationPath; }
    const String& getOutputFile() const { return m_OutputFile; }
    const String& getConfigurationFile() const { return m_ConfigurationFile; }
    OutputType getOutputType() const { return m_OutputType; }
    const TableGroup* getTableGroup() const { return m_TableGroup.get(); }
    const DataProviders* getDataProviders() const { return m_DataProviders.get(); }
    const Plugins* getPlugins() const { return m_Plugins.get(); }

    virtual ~Configuration();
    Configuration(const Configuration&) = delete;
    Configuration& operator=(const Configuration&) = delete;

private:
    Configuration();
    [[nodiscard]] long prepareConfiguration(CommandLine& commandLine);
    // The two halves of prepareConfiguration, in its trace scope and error context: the
    // command line and the file to read, then the document.
    [[nodiscard]] long locateConfiguration(CommandLine& commandLine, const Trace& trace,
                                           ErrorScope& errors);
    [[nodiscard]] long readConfiguration(const Trace& trace, ErrorScope& errors);
    [[nodiscard]] long getPluginsConfiguration(const Node* i_VpdNode);
    [[nodiscard]] long getDataProvidersConfiguration(const Node* i_VpdNode);
    [[nodiscard]] long getXmlConfiguration(const Node* i_VpdNode);
    [[nodiscard]] long getMifConfiguration(const Node* i_VpdNode);
    [[nodiscard]] long getPifConfiguration(const Node* i_VpdNode);
    // The body shared by the three section readers, in the caller's trace scope.
    [[nodiscard]] long getSectionConfiguration(const Trace& trace, const Node* i_VpdNode,
                                               const wchar_t* i_SectionName);
    [[nodiscard]] long getTableGroupConfiguration(const Node* i_Node);
    const Node* getConfigurationNode(const Node* i_VpdNode, const wchar_t* i_ConfigurationName);

    String m_ApplicationPath;
    String m_OutputFile;
    OutputType m_OutputType;
    String m_ConfigurationFile;
    std::unique_ptr<TableGroup> m_TableGroup;
    std::unique_ptr<DataProviders> m_DataProviders;
    std::unique_ptr<Plugins> m_Plugins;

    static Configuration* m_Instance;
};

}  // namespace Configuration
