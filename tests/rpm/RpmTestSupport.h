// Helpers of the rpm tests: the fixture database and what the rpm tool prints for it.
#pragma once

#include "../dpkg/DpkgTestSupport.h"

#include <string>
#include <vector>

namespace RpmTest {

// The fixture tree made by make_fixtures.sh, and its database inside it.
inline std::string fixtureRoot() {
    return std::string(RPM_FIXTURES) + "/root";
}
const char FixtureDbPath[] = "/var/lib/rpm";

inline std::string quoted(const std::string& text) {
    std::string result = "'";
    for (const char c : text) {
        result += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return result + "'";
}

// What `rpm -qa --queryformat` prints with the formats, per package in rpm's order: one value
// per format. Unit and record separators keep values whole.
inline std::vector<std::vector<std::string>> rpmQuery(const std::string& root,
                                                      const std::string& dbpath,
                                                      const std::vector<std::string>& formats) {
    std::string format;
    for (const std::string& item : formats) {
        format += item + "\x1f";
    }
    const std::string output =
        DpkgTest::run("rpm -qa --root " + quoted(root) + " --dbpath " + quoted(dbpath) +
                      " --queryformat " + quoted(format + "\x1e") + " 2>/dev/null");
    std::vector<std::vector<std::string>> packages;
    std::size_t position = 0;
    while (position < output.size()) {
        const std::size_t end = output.find('\x1e', position);
        std::vector<std::string> values;
        std::size_t field = position;
        for (std::size_t unit = output.find('\x1f', field); unit < end;
             unit = output.find('\x1f', field)) {
            values.push_back(output.substr(field, unit - field));
            field = unit + 1;
        }
        packages.push_back(std::move(values));
        if (end == std::string::npos) {
            break;
        }
        position = end + 1;
    }
    return packages;
}

// The lines `rpm -qa` prints: the packages as rpm names them.
inline std::vector<std::string> rpmNames(const std::string& root, const std::string& dbpath) {
    const std::string output = DpkgTest::run("rpm -qa --root " + quoted(root) + " --dbpath " +
                                             quoted(dbpath) + " 2>/dev/null");
    std::vector<std::string> names;
    std::size_t position = 0;
    for (std::size_t end = output.find('\n'); end != std::string::npos;
         end = output.find('\n', position)) {
        names.push_back(output.substr(position, end - position));
        position = end + 1;
    }
    return names;
}

// The columns of the shipped RpmSoftware table that are rpm tags, as the table names them.
const std::vector<std::string> ShippedTags = {
    "NAME",   "VERSION", "RELEASE",     "EPOCH", "ARCH",      "SUMMARY",      "LICENSE",
    "VENDOR", "URL",     "INSTALLTIME", "SIZE",  "SOURCERPM", "SHA256HEADER", "PAYLOADDIGEST"};

}  // namespace RpmTest
