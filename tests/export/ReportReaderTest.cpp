// The report reader: values exactly as the XML holds them, and every document that is not a
// ravlon report refused with its line.
#include "Licenses.h"
#include "Report.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

struct ReadRow {
    std::string table;
    std::string version;
    std::vector<std::string> cells;  // "name=value", "*" before the name of a key column
    bool sameLayout;
};

class Collector : public Export::RowSink {
public:
    bool row(const Export::Row& row, std::string&) override {
        ReadRow read{row.table(), row.version(), {}, row.sameLayoutAsPrevious()};
        for (const Export::Column& column : row) {
            read.cells.push_back((column.isKey ? "*" : "") + column.name + "=" + column.value);
        }
        rows.push_back(read);
        return true;
    }
    std::vector<ReadRow> rows;
};

bool read(const std::string& document, Collector& collector, std::string& error) {
    return Export::readReport(document.data(), document.size(), "r.xml", collector, error);
}

const char Header[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<VelbrinQorRegistryScan>\n";

TEST(ReportReader, GivesEveryValueAsTheDocumentHoldsIt) {
    const std::string document =
        std::string(Header) +
        "<T version=\"1.0\"><Code isKey=\"true\">a&amp;b</Code><V>x&lt;y&#13;z</V></T>\n"
        "<T version=\"1.0\"><Code isKey=\"true\"><![CDATA[<c>]]></Code><V>\t two\nlines </V></T>\n"
        "<T version=\"1.0\"><Code isKey=\"true\"></Code><V>\xC3\xA9 \xF0\x9F\x98\x80</V></T>\n"
        "<U version=\"2\"><Code isKey=\"false\">1</Code></U>\n"
        "<T><Code isKey=\"true\">d</Code><V/></T>\n"
        "</VelbrinQorRegistryScan>\n";
    Collector collector;
    std::string error;
    ASSERT_TRUE(read(document, collector, error)) << error;
    ASSERT_EQ(collector.rows.size(), 5u);
    EXPECT_THAT(collector.rows[0].cells, ElementsAre("*Code=a&b", "V=x<y\rz"));
    EXPECT_THAT(collector.rows[1].cells, ElementsAre("*Code=<c>", "V=\t two\nlines "));
    EXPECT_THAT(collector.rows[2].cells, ElementsAre("*Code=", "V=\xC3\xA9 \xF0\x9F\x98\x80"));
    EXPECT_THAT(collector.rows[3].cells, ElementsAre("Code=1"));
    EXPECT_EQ(collector.rows[3].version, "2");
    EXPECT_EQ(collector.rows[4].version, "");
    // Layout checks are skipped only for a row shaped like the one before it.
    EXPECT_FALSE(collector.rows[0].sameLayout);
    EXPECT_TRUE(collector.rows[1].sameLayout);
    EXPECT_TRUE(collector.rows[2].sameLayout);
    EXPECT_FALSE(collector.rows[3].sameLayout);
    EXPECT_FALSE(collector.rows[4].sameLayout);
}

TEST(ReportReader, RefusesWhatIsNotAReportAtItsLine) {
    struct Case {
        const char* what;
        std::string document;
        const char* message;
        const char* where;
    };
    const std::string h = Header;
    const Case cases[] = {
        {"cut short", h + "<T><C>1</C>\n<T>", "", "r.xml:4:"},
        {"another document element", "<?xml version=\"1.0\"?>\n<Ravlon/>\n",
         "not a ravlon report: the document element is <Ravlon>", "r.xml:2:"},
        {"document type declaration",
         "<?xml version=\"1.0\"?>\n<!DOCTYPE x [<!ENTITY e \"e\">]>\n<VelbrinQorRegistryScan/>",
         "a document type declaration is not accepted", "r.xml:2:"},
        {"element inside a column", h + "<T>\n<C><b>1</b></C></T>",
         "element <b> inside column <C> of table T", "r.xml:4:"},
        {"text beside the columns", h + "<T>\n<C>1</C>stray</T>",
         "text beside the columns of a row of table T", "r.xml:4:"},
        {"text between rows", h + "<T><C>1</C></T>\nstray<T/>", "text between rows", "r.xml:4:"},
        {"a column twice", h + "<T><C>1</C>\n<C>2</C></T>", "column <C> appears twice", "r.xml:4:"},
        {"empty input", "", "", "r.xml:"},
    };
    for (const Case& c : cases) {
        Collector collector;
        std::string error;
        EXPECT_FALSE(read(c.document, collector, error)) << c.what;
        EXPECT_THAT(error, HasSubstr(c.message)) << c.what;
        EXPECT_EQ(error.rfind(c.where, 0), 0u) << c.what << ": " << error;
    }
}

TEST(ReportReader, StopsAtTheRowThatItsSinkRefuses) {
    class Refuser : public Export::RowSink {
    public:
        bool row(const Export::Row& row, std::string& why) override {
            why = "no " + row.table();
            return ++seen < 2;
        }
        int seen = 0;
    } refuser;
    const std::string document =
        std::string(Header) + "<A/>\n<B/>\n<C/>\n</VelbrinQorRegistryScan>";
    std::string error;
    EXPECT_FALSE(Export::readReport(document.data(), document.size(), "r.xml", refuser, error));
    EXPECT_EQ(refuser.seen, 2);
    EXPECT_THAT(error, HasSubstr("r.xml:4:"));
    EXPECT_THAT(error, HasSubstr("no B"));
}

TEST(ReportReader, NamesAFileThatCannotBeOpened) {
    Collector collector;
    std::string error;
    EXPECT_FALSE(Export::readReport("/nonexistent/report.xml", collector, error));
    EXPECT_THAT(error, HasSubstr("/nonexistent/report.xml:0:0: cannot open the file"));
}

TEST(Licenses, SplitsOnCommasAndAndKeepsEachNameOnce) {
    EXPECT_THAT(Export::splitLicenses(" GPL-2.0-or-later, MIT AND Zlib,, public-domain ,MIT"),
                ElementsAre("GPL-2.0-or-later", "MIT", "Zlib", "public-domain"));
    EXPECT_TRUE(Export::splitLicenses("").empty());
    EXPECT_THAT(Export::splitLicenses("GPL-2+ with OpenSSL exception"),
                ElementsAre("GPL-2+ with OpenSSL exception"));
}

TEST(Licenses, TakeEachSourcesFormOfTheColumn) {
    struct Case {
        const char* purl;
        const char* license;
        const char* expressionColumn;  // nullptr: the row has no LicenseExpression column
        const char* column;
        const char* expression;
        std::vector<std::string_view> names;
    };
    const Case cases[] = {
        // dpkg: a list, each entry an id or a name
        {"pkg:deb/debian/a@1",
         "GPL-2.0-or-later, MIT",
         nullptr,
         "License",
         "",
         {"GPL-2.0-or-later", "MIT"}},
        {"", "public-domain", nullptr, "License", "", {"public-domain"}},
        // rpm: one string, an SPDX expression or an old-style name
        {"pkg:rpm/a@1", "MIT AND Apache-2.0", nullptr, "License", "MIT AND Apache-2.0", {}},
        {"pkg:rpm/a@1",
         "(MIT OR Apache-2.0) AND BSD-3-Clause",
         nullptr,
         "License",
         "(MIT OR Apache-2.0) AND BSD-3-Clause",
         {}},
        {"pkg:rpm/a@1", " MIT ", nullptr, "License", "", {"MIT"}},
        {"pkg:rpm/a@1", "GPLv2+ and MIT", nullptr, "License", "", {"GPLv2+ and MIT"}},
        {"pkg:rpm/a@1", "GPL-2.0-or-later, MIT", nullptr, "License", "", {"GPL-2.0-or-later, MIT"}},
        // python: License-Expression first, else the free text whole
        {"pkg:pypi/a@1",
         "BSD License, see LICENSE",
         "",
         "License",
         "",
         {"BSD License, see LICENSE"}},
        {"pkg:pypi/a@1",
         "Copyright 2024\nPermission is granted",
         "MIT OR Apache-2.0",
         "LicenseExpression",
         "MIT OR Apache-2.0",
         {}},
        {"", "", "Apache-2.0", "LicenseExpression", "", {"Apache-2.0"}},
        {"pkg:pypi/a@1", "MIT", "mit", "LicenseExpression", "", {"mit"}},
        // nothing to say
        {"pkg:rpm/a@1", " ", nullptr, "", "", {}},
        {"pkg:pypi/a@1", "", "", "", "", {}},
    };
    for (const Case& c : cases) {
        const Export::Licenses licenses =
            Export::licensesOf(c.purl, c.license, c.expressionColumn ? c.expressionColumn : "",
                               c.expressionColumn != nullptr);
        EXPECT_EQ(licenses.column, c.column) << c.license;
        EXPECT_EQ(licenses.expression, c.expression) << c.license;
        EXPECT_EQ(licenses.names, c.names) << c.license;
    }
}

TEST(Licenses, AcceptOnlyListedIdsJoinedByAndOrInParentheses) {
    for (const char* valid : {"MIT", "MIT OR Apache-2.0", "(MIT)", "((MIT OR 0BSD)AND Zlib)",
                              "GPL-2.0 AND\tMIT", "(MIT OR Apache-2.0) AND (BSD-2-Clause)"}) {
        EXPECT_TRUE(Export::isSpdxExpression(valid)) << valid;
    }
    for (const char* invalid :
         {"", " ", "MIT and Apache-2.0", "MIT AND", "OR MIT", "MIT Apache-2.0", "(MIT", "MIT)",
          ")MIT(", "()", "MIT AND ()", "GPL-2.0+", "GPL-2.0-or-later WITH Classpath-exception-2.0",
          "LicenseRef-Own", "MIT AND AND Zlib", "AND", "mit", "MIT, Zlib"}) {
        EXPECT_FALSE(Export::isSpdxExpression(invalid)) << invalid;
    }
}

TEST(Licenses, KnowsTheSpdxIdentifiersExactlyAsListed) {
    for (const char* id :
         {"MIT", "0BSD", "GPL-2.0-or-later", "GPL-2.0", "Zlib", "zlib-acknowledgement"}) {
        EXPECT_TRUE(Export::isSpdxLicenseId(id)) << id;
    }
    for (const char* name : {"mit", "Expat", "GPL-2+", "public-domain", "", "MIT "}) {
        EXPECT_FALSE(Export::isSpdxLicenseId(name)) << name;
    }
}

}  // namespace
