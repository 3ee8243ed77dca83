// The shipped configuration and plug-ins, run as `ravlon` with no arguments, against
// dpkg-query on this machine.
#include "DpkgTestSupport.h"
#include "Reference.h"

#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <set>
#include <sstream>
#include <string>

namespace {

const std::string RavlonPath = std::string(RAVLON_BINARY_DIR) + "/ravlon";

// The ampersand entity comes last in the table. Were it replaced first, "&amp;lt;" would turn into
// "&lt;" and then into "<", although the escaped text was "&lt;".
std::string unescape(std::string text) {
    static const std::pair<const char*, const char*> kEntities[] = {
        {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&apos;", "'"}, {"&amp;", "&"}};
    for (const auto& [entity, character] : kEntities) {
        // The search goes on behind the character just put in, so a new ampersand is not read
        // again: "&amp;amp;" gives "&amp;".
        for (std::size_t at = text.find(entity); at != std::string::npos;
             at = text.find(entity, at + 1)) {
            text.replace(at, std::strlen(entity), character);
        }
    }
    return text;
}

// The text between open and close after position from.
std::string element(const std::string& text, std::size_t from, const std::string& open,
                    const std::string& close) {
    // Gives an empty string when either mark is missing. The search does not stop at the end of a
    // row, so a row is expected to hold both of the elements asked for.
    const std::size_t begin = text.find(open, from);
    const std::size_t end = begin == std::string::npos ? begin : text.find(close, begin);
    if (end == std::string::npos) {
        return {};
    }
    return text.substr(begin + open.size(), end - begin - open.size());
}

class DefaultReport : public ::testing::Test {
protected:
    void SetUp() override {
        if (::access(RavlonPath.c_str(), X_OK) != 0) {
            GTEST_SKIP() << RavlonPath << " is not built";
        }
        if (!DpkgTest::haveDpkgQuery() || ::access("/var/lib/dpkg/status", R_OK) != 0) {
            REFERENCE_MISSING() << "no readable dpkg database";
        }
        // The doubled backslashes leave \t and \n for dpkg-query to expand. The state comes first
        // so that it can be cut off: "installed\tbash\t5.2" is stored as "bash\t5.2".
        std::istringstream listing(DpkgTest::run(
            "dpkg-query -W -f='${db:Status-Status}\\t${binary:Package}\\t${Version}\\n'"));
        std::string line;
        while (std::getline(listing, line)) {
            const std::size_t first = line.find('\t');
            if (line.substr(0, first) == "installed") {
                m_Installed.insert(line.substr(first + 1));
            }
        }
        // With an empty set, a report without rows would pass the comparisons.
        ASSERT_FALSE(m_Installed.empty());
    }

    // The command changes to the root directory first, so output has to be an absolute path. The
    // exit status is checked with EXPECT because ASSERT cannot be used in a function that returns
    // a value.
    std::string scan(const std::string& options, const std::string& output) {
        int status = -1;
        DpkgTest::run("cd / && '" + RavlonPath + "' " + options + " > '" + output + "'", &status);
        EXPECT_EQ(status, 0) << options;
        std::ifstream file(output, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(file), {});
    }

    DpkgTest::ScratchDir m_Scratch;
    // "code<TAB>version" of every installed package.
    std::set<std::string> m_Installed;
};

TEST_F(DefaultReport, XmlRowsAreTheInstalledPackages) {
    const std::string path = m_Scratch.path() + "/report.xml";
    const std::string report = scan("", path);
    // Well-formedness is checked where xmllint is installed; the other checks do not depend on it.
    if (std::system("xmllint --version >/dev/null 2>&1") == 0) {
        EXPECT_EQ(std::system(("xmllint --noout '" + path + "'").c_str()), 0);
    }
    std::set<std::string> rows;
    // The set merges equal rows, so a package printed twice shows in this count alone.
    std::size_t count = 0;
    const std::string rowStart = "<Software version=\"1.0\">";
    for (std::size_t at = report.find(rowStart); at != std::string::npos;
         at = report.find(rowStart, at + 1), ++count) {
        rows.insert(unescape(element(report, at, "<Name isKey=\"true\">", "</Name>")) + "\t" +
                    unescape(element(report, at, "<Version>", "</Version>")));
    }
    EXPECT_EQ(count, m_Installed.size());
    EXPECT_EQ(rows, m_Installed);
    EXPECT_NE(report.find("<System version=\"1.0\">"), std::string::npos);
}

TEST_F(DefaultReport, MifAndPifOfTheSameScan) {
    const std::string mif = scan("-m", m_Scratch.path() + "/report.mif");
    EXPECT_EQ(mif.rfind("Start Component\n", 0), 0u);
    EXPECT_NE(mif.find("\t\tName = \"Software\"\n"), std::string::npos);

    std::istringstream pif(scan("-p", m_Scratch.path() + "/report.pif"));
    // Only the Software table: one row per installed package.
    std::size_t rows = 0;
    std::string line;
    std::string table;
    while (std::getline(pif, line)) {
        if (line.rfind("*    Start of ", 0) == 0) {
            // 14 is the length of the "*    Start of " prefix, which leaves the table's name.
            table = line.substr(14);
        }
        // A row starts with digits and a comma: for "12,..." digits is 2. It is 0 when the line
        // starts with something else, and npos when the line is empty or all digits, so neither
        // counts.
        const std::size_t digits = line.find_first_not_of("0123456789");
        const bool row = digits > 0 && digits != std::string::npos && line[digits] == ',';
        rows += row && table == "Software" ? 1 : 0;
    }
    EXPECT_EQ(rows, m_Installed.size());
}

}  // namespace
