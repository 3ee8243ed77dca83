// A scan of the built binary in a private application directory with the test plug-ins, and
// readers for what it leaves: the report, the trace (standard error at -l high) and the
// plug-ins' call log.
#pragma once

#include "AppDir.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace scan {

// One "key=value" plug-in property list for the Plugins section.
inline std::string pluginSettings(const std::string& name,
                                  const std::vector<std::pair<std::string, std::string>>& pairs) {
    std::string text = "<Plugin name=\"" + name + "\" version=\"1\">";
    for (const auto& pair : pairs) {
        text += "<Attribute name=\"" + pair.first + "\" value=\"" + pair.second + "\"/>";
    }
    return text + "</Plugin>\n";
}

inline std::string provider(const std::string& name, const std::string& list,
                            const std::string& info, const std::string& more = std::string()) {
    return "<DataProvider platform=\"*\" name=\"" + name + "\" listOperand=\"" + list +
           "\" infoOperand=\"" + info + "\"" + more + "/>\n";
}

// columns: the Column elements; links: the names of the linked providers.
inline std::string table(const std::string& name, const std::string& version,
                         const std::string& columns, const std::vector<std::string>& links) {
    std::string text = "<Table name=\"" + name + "\" version=\"" + version +
                       "\" id=\"1\" class=\"c\"><Columns>" + columns +
                       "</Columns><DataProviderLinks>";
    for (const std::string& link : links) {
        text += "<DataProviderLink name=\"" + link + "\"/>";
    }
    return text + "</DataProviderLinks></Table>\n";
}

inline std::string column(const std::string& name, const std::string& attributes) {
    return "<Column name=\"" + name + "\" " + attributes + "/>";
}

inline std::string document(const std::string& plugins, const std::string& providers,
                            const std::string& tables) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Scan>\n<Plugins>\n" + plugins +
           "</Plugins>\n<DataProviders>\n" + providers + "</DataProviders>\n<Xml><TableGroup>\n" +
           tables + "</TableGroup></Xml>\n</Scan>\n";
}

// The XML report: rows are written with their table's name and version, one line per column.
inline std::string report(const std::string& rows) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<VelbrinQorRegistryScan>\n\n" + rows +
           "\n</VelbrinQorRegistryScan>\n";
}

inline std::string row(const std::string& table, const std::string& version,
                       const std::vector<std::string>& columnLines) {
    std::string text = "\t<" + table + " version=\"" + version + "\">\n";
    for (const std::string& line : columnLines) {
        text += "\t\t" + line + "\n";
    }
    return text + "\t</" + table + ">\n\n";
}

inline std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    std::istringstream stream(text);
    std::string line;
    while (std::getline(stream, line)) {
        result.push_back(line);
    }
    return result;
}

// Index of the first line at or after from that contains text, or -1.
inline int find(const std::vector<std::string>& all, const std::string& text, int from = 0) {
    for (int i = from; i < static_cast<int>(all.size()); ++i) {
        if (all[static_cast<std::size_t>(i)].find(text) != std::string::npos) {
            return i;
        }
    }
    return -1;
}

inline int count(const std::vector<std::string>& all, const std::string& text) {
    int n = 0;
    for (const std::string& line : all) {
        n += line.find(text) != std::string::npos ? 1 : 0;
    }
    return n;
}

// True when the texts occur in this order, each on a later line than the one before.
inline ::testing::AssertionResult inOrder(const std::vector<std::string>& all,
                                          const std::vector<std::string>& texts) {
    int at = 0;
    for (const std::string& text : texts) {
        const int found = find(all, text, at);
        if (found < 0) {
            return ::testing::AssertionFailure() << "\"" << text << "\" missing or out of order";
        }
        at = found + 1;
    }
    return ::testing::AssertionSuccess();
}

// Every expression a plug-in handed out was disposed of exactly once, before its cleanup.
inline ::testing::AssertionResult everyExpressionDisposedOnce(const std::vector<std::string>& log) {
    std::map<std::string, int> live;  // "plugin: expression" -> obtained minus disposed
    int obtained = 0;
    for (const std::string& line : log) {
        const std::size_t colon = line.find(": ");
        if (colon == std::string::npos) {
            continue;
        }
        const std::string plugin = line.substr(0, colon);
        std::istringstream words(line.substr(colon + 2));
        std::string call;
        std::string name;
        std::string detail;
        words >> call >> name >> detail;
        if (call == "getExpression" && detail == "result=0") {
            ++live[plugin + ": " + name];
            ++obtained;
        } else if (call == "disposeExpression") {
            if (--live[plugin + ": " + name] < 0) {
                return ::testing::AssertionFailure() << plugin << " " << name << " disposed twice";
            }
        } else if (call == "cleanup" && name != "live=0") {
            return ::testing::AssertionFailure() << plugin << " cleaned up with " << name;
        }
    }
    for (const auto& entry : live) {
        if (entry.second != 0) {
            return ::testing::AssertionFailure() << entry.first << " never disposed";
        }
    }
    return ::testing::AssertionSuccess() << obtained << " expressions disposed";
}

class ScanTest : public ::testing::Test {
protected:
    // Runs with -l high and the call log; extra words follow.
    testsupport::RunResult runScan(const std::string& configuration,
                                   const std::vector<std::string>& extraArgs = {}) {
        m_App.writeFile("ravlon.xml", configuration);
        testsupport::RunOptions options;
        options.args = {"-l", "high"};
        options.args.insert(options.args.end(), extraArgs.begin(), extraArgs.end());
        options.env.emplace_back("RAVLON_TEST_PLUGIN_LOG", callLogPath());
        m_App.removeFile("calls.log");
        testsupport::RunResult result = m_App.run(options);
        EXPECT_FALSE(result.timedOut);
        EXPECT_EQ(result.signal, 0) << result.err;
        return result;
    }
    std::string callLogPath() const { return m_App.file("calls.log"); }
    std::vector<std::string> callLog() const {
        return lines(testsupport::AppDir::readFile(callLogPath()));
    }

    testsupport::AppDir m_App;
};

}  // namespace scan
