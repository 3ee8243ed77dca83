// Scans of one shipped plug-in through the binary: a configuration of one plug-in, one data
// provider and one table (in the XML section), and the trace records a run wrote.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace testsupport {

struct OnePluginScan {
    std::string plugin;
    std::vector<std::pair<std::string, std::string>> properties;
    std::string listOperand;
    std::string infoOperand;
    std::string table;
    // Column name and infoName; the first column is the key.
    std::vector<std::pair<std::string, std::string>> columns;
};

// The configuration document; values are written as given (no XML escaping).
inline std::string configuration(const OnePluginScan& scan) {
    std::string document = "<Ravlon><Plugins><Plugin name=\"" + scan.plugin + "\" version=\"1\">";
    for (const auto& [name, value] : scan.properties) {
        document += "<Attribute name=\"" + name + "\" value=\"" + value + "\"/>";
    }
    document +=
        "</Plugin></Plugins><DataProviders><DataProvider platform=\"*\" name=\"P\" "
        "listOperand=\"" +
        scan.listOperand + "\" infoOperand=\"" + scan.infoOperand +
        "\" type=\"\" failOnError=\"true\"/></DataProviders><Xml><TableGroup><Table "
        "name=\"" +
        scan.table + "\" version=\"1\" id=\"1\" class=\"c\"><Columns>";
    int id = 0;
    for (const auto& [name, infoName] : scan.columns) {
        const std::string number = std::to_string(++id);
        document += "<Column name=\"" + name + "\" id=\"" + number + "\" infoName=\"" + infoName +
                    "\" isKey=\"" + (id == 1 ? "true" : "false") +
                    "\" type=\"String(64)\" value=\"\"/>";
    }
    return document +
           "</Columns><DataProviderLinks><DataProviderLink name=\"P\"/>"
           "</DataProviderLinks></Table></TableGroup></Xml></Ravlon>";
}

// How many trace lines of the level letter (E, W, I) hold text.
inline int recordCount(const std::string& trace, const std::string& text, char level) {
    int count = 0;
    const std::string marker = std::string(" ") + level + " ";
    for (std::size_t at = trace.find(text); at != std::string::npos;
         at = trace.find(text, at + 1)) {
        const std::size_t line = trace.rfind('\n', at) + 1;
        count += trace.substr(line, at - line).find(marker) != std::string::npos ? 1 : 0;
    }
    return count;
}

}  // namespace testsupport
