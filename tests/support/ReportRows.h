// The rows of a table in an XML report as the end-to-end tests compare them.
#pragma once

#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace testsupport {

inline std::string unescaped(std::string text) {
    // The ampersand entity comes last so that text is decoded once: "&amp;lt;" becomes "&lt;" and
    // not "<".
    static const std::pair<std::string, std::string> Entities[] = {
        {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&apos;", "'"}, {"&amp;", "&"}};
    for (const auto& [entity, character] : Entities) {
        for (std::size_t at = text.find(entity); at != std::string::npos;
             at = text.find(entity, at + 1)) {
            text.replace(at, entity.size(), character);
        }
    }
    return text;
}

// The rows of a table in an XML report, one value element a line: element name to text.
inline std::vector<std::map<std::string, std::string>> rows(const std::string& report,
                                                            const std::string& table) {
    std::vector<std::map<std::string, std::string>> found;
    const std::string open = "<" + table + " version=\"1.0\">";
    const std::string close = "</" + table + ">";
    for (std::size_t at = report.find(open); at != std::string::npos;
         at = report.find(open, at + 1)) {
        const std::size_t end = report.find(close, at);
        std::map<std::string, std::string> row;
        // The opening tag's line is part of this text but adds no value, as it has no "</". If the
        // closing tag is missing, the row runs to the end of the report.
        std::istringstream lines(report.substr(at, end - at));
        std::string line;
        while (std::getline(lines, line)) {
            const std::size_t name = line.find('<');
            const std::size_t value = line.find('>') + 1;
            const std::size_t valueEnd = line.find("</");
            // A line with just a closing tag has "</" before its '>', so valueEnd < value and it
            // is skipped.
            if (name != std::string::npos && valueEnd != std::string::npos && valueEnd >= value) {
                const std::size_t nameEnd = line.find_first_of(" >", name);
                // For <Name type="x">a</Name> the name ends at the space, which gives row["Name"]
                // = "a". A repeated element name replaces the earlier value.
                row[line.substr(name + 1, nameEnd - name - 1)] =
                    unescaped(line.substr(value, valueEnd - value));
            }
        }
        found.push_back(row);
    }
    return found;
}

}  // namespace testsupport
