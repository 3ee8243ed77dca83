// The shipped document spells its table group out once per report format, so that it reads as
// a whole; this holds the three copies equal, line for line.
#include "TempDir.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The text between <name> and </name>; empty when the section is missing or given twice.
std::string section(const std::string& document, const std::string& name) {
    const std::string open = "<" + name + ">";
    const std::string close = "</" + name + ">";
    const std::size_t start = document.find(open);
    const std::size_t end = document.find(close);
    if (start == std::string::npos || end == std::string::npos || end < start ||
        document.find(open, start + 1) != std::string::npos) {
        return {};
    }
    return document.substr(start + open.size(), end - start - open.size());
}

TEST(ShippedDocument, HoldsOneTableGroupForEveryFormat) {
    const std::string document = testsupport::readFile(RAVLON_SOURCE_DIR "/etc/ravlon.xml");
    const std::string xml = section(document, "Xml");
    ASSERT_NE(xml.find("<Table "), std::string::npos) << "no Xml section with tables";
    for (const char* format : {"Mif", "Pif"}) {
        EXPECT_EQ(section(document, format), xml)
            << "the " << format << " section differs from the Xml section: edit all three alike";
    }
}

}  // namespace
