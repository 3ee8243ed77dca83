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

// Never refuses a row, so the reason parameter stays unnamed. A key column Code holding a&b is
// kept as "*Code=a&b", which lets one string check the name, the value and the key flag.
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

// Reads from memory; "r.xml" is just the label that errors begin with, and the expected positions
// in the tests rely on it.
bool read(const std::string& document, Collector& collector, std::string& error) {
    return Export::readReport(document.data(), document.size(), "r.xml", collector, error);
}

const char Header[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<VelbrinQorRegistryScan>\n";

TEST(ReportReader, GivesEveryValueAsTheDocumentHoldsIt) {
    // The carriage return is written as &#13; because an XML parser turns a literal one into a
    // line feed. The other rows cover CDATA, kept white space, an empty key, characters of two and
    // four bytes, and an empty element.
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
    // isKey="false" counts as no key, hence no star before the name.
    EXPECT_THAT(collector.rows[3].cells, ElementsAre("Code=1"));
    EXPECT_EQ(collector.rows[3].version, "2");
    // A row without a version attribute is accepted and gives an empty version.
    EXPECT_EQ(collector.rows[4].version, "");
    // Layout checks are skipped only for a row shaped like the one before it.
    EXPECT_FALSE(collector.rows[0].sameLayout);
    // This row and the next repeat table T, version 1.0, with the same two columns.
    EXPECT_TRUE(collector.rows[1].sameLayout);
    EXPECT_TRUE(collector.rows[2].sameLayout);
    EXPECT_FALSE(collector.rows[3].sameLayout);
    // The last row is of table T again, but it follows a row of table U and has no version. Just
    // the row directly before is compared, not the last one of the same table.
    EXPECT_FALSE(collector.rows[4].sameLayout);
}

TEST(ReportReader, RefusesWhatIsNotAReportAtItsLine) {
    // message may stand anywhere in the error, while where must be its beginning. An empty message
    // matches any text, so those cases check the position alone.
    struct Case {
        const char* what;
        std::string document;
        const char* message;
        const char* where;
    };
    const std::string h = Header;
    // Lines count from the start of the document: the header fills 1 and 2, <T> stands on 3, and
    // what follows its line feed is on 4. The empty input has no line to name, so just the file
    // label is checked.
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
        // A new collector and error for each case, so no text left from the case before can
        // satisfy a check.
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
            // seen goes to 1 for A, which is accepted, and to 2 for B, which is refused.
            return ++seen < 2;
        }
        int seen = 0;
    } refuser;
    const std::string document =
        std::string(Header) + "<A/>\n<B/>\n<C/>\n</VelbrinQorRegistryScan>";
    std::string error;
    EXPECT_FALSE(Export::readReport(document.data(), document.size(), "r.xml", refuser, error));
    // Still 2 at the end: the row C was never handed over.
    EXPECT_EQ(refuser.seen, 2);
    EXPECT_THAT(error, HasSubstr("r.xml:4:"));
    EXPECT_THAT(error, HasSubstr("no B"));
}

TEST(ReportReader, NamesAFileThatCannotBeOpened) {
    Collector collector;
    std::string error;
    // This overload opens the file itself. No line has been read when that fails, so the position
    // is 0:0.
    EXPECT_FALSE(Export::readReport("/nonexistent/report.xml", collector, error));
    EXPECT_THAT(error, HasSubstr("/nonexistent/report.xml:0:0: cannot open the file"));
}

TEST(Licenses, SplitsOnCommasAndAndKeepsEachNameOnce) {
    // Names are trimmed, the empty piece between two commas is dropped, and the second MIT is left
    // out while the order of first appearance stays.
    EXPECT_THAT(Export::splitLicenses(" GPL-2.0-or-later, MIT AND Zlib,, public-domain ,MIT"),
                ElementsAre("GPL-2.0-or-later", "MIT", "Zlib", "public-domain"));
    EXPECT_TRUE(Export::splitLicenses("").empty());
    // The word "with" does not split, so an exception stays with its licence.
    EXPECT_THAT(Export::splitLicenses("GPL-2+ with OpenSSL exception"),
                ElementsAre("GPL-2+ with OpenSSL exception"));
}

using Form = Export::Licence::Form;

}  // namespace

namespace Export {
// googletest finds PrintTo by argument-dependent lookup, so it must stand in the namespace of
// Licence; this is why the unnamed namespace is closed before it and opened again after it. The
// form is printed as its number.
void PrintTo(const Licence& licence, std::ostream* out) {
    *out << static_cast<int>(licence.form) << ":" << licence.text;
}
}  // namespace Export

namespace {

TEST(Licenses, TakeEachSourcesFormOfTheColumn) {
    struct Case {
        const char* purl;
        const char* license;
        const char* expressionColumn;  // nullptr: the row has no LicenseExpression column
        // The column that the entries were taken from, empty when neither gives a licence.
        const char* column;
        std::vector<Export::Licence> entries;
    };
    // The package URL decides how License is read: the same "GPL-2.0-or-later, MIT" splits for a
    // deb package but stays one name for rpm, where a comma is no operator. In "public-domain,
    // Expat, MIT" Expat becomes MIT, so the MIT after it is a duplicate and two entries remain. A
    // filled LicenseExpression wins over License.
    const Case cases[] = {
        // dpkg: a list, each entry an id, an expression or a name
        {"pkg:deb/debian/a@1",
         "GPL-2.0-or-later, MIT, GPL-2+ with Libtool exception, Expat-like",
         nullptr,
         "License",
         {{Form::Id, "GPL-2.0-or-later"},
          {Form::Id, "MIT"},
          {Form::Expression, "GPL-2.0-or-later WITH Libtool-exception"},
          {Form::Name, "Expat-like"}}},
        {"",
         "public-domain, Expat, MIT",
         nullptr,
         "License",
         {{Form::Name, "public-domain"}, {Form::Id, "MIT"}}},
        // rpm: one string, an SPDX expression or an old-style name
        {"pkg:rpm/a@1",
         "MIT AND Apache-2.0",
         nullptr,
         "License",
         {{Form::Expression, "MIT AND Apache-2.0"}}},
        {"pkg:rpm/a@1",
         "(mit OR apache-2.0)AND  BSD-3-clause",
         nullptr,
         "License",
         {{Form::Expression, "(MIT OR Apache-2.0) AND BSD-3-Clause"}}},
        {"pkg:rpm/a@1", " MIT ", nullptr, "License", {{Form::Id, "MIT"}}},
        {"pkg:rpm/a@1", "GPLv2+ and MIT", nullptr, "License", {{Form::Name, "GPLv2+ and MIT"}}},
        {"pkg:rpm/a@1",
         "GPL-2.0-or-later, MIT",
         nullptr,
         "License",
         {{Form::Name, "GPL-2.0-or-later, MIT"}}},
        {"pkg:rpm/a@1",
         "GPL-2.0-or-later WITH GCC-exception-2.0 OR MPL-1.1+",
         nullptr,
         "License",
         {{Form::Expression, "GPL-2.0-or-later WITH GCC-exception-2.0 OR MPL-1.1+"}}},
        // python: License-Expression first, else the free text whole
        {"pkg:pypi/a@1",
         "BSD License, see LICENSE",
         "",
         "License",
         {{Form::Name, "BSD License, see LICENSE"}}},
        {"pkg:pypi/a@1",
         "Copyright 2024\nPermission is granted",
         "MIT OR Apache-2.0",
         "LicenseExpression",
         {{Form::Expression, "MIT OR Apache-2.0"}}},
        {"", "", "Apache-2.0", "LicenseExpression", {{Form::Id, "Apache-2.0"}}},
        {"pkg:pypi/a@1", "MIT", "mit", "LicenseExpression", {{Form::Id, "MIT"}}},
        // nothing to say
        {"pkg:rpm/a@1", " ", nullptr, "", {}},
        {"pkg:pypi/a@1", "", "", "", {}},
    };
    for (const Case& c : cases) {
        // A null pointer cannot stand for a string, so the last argument carries whether the
        // column exists. A missing column and an empty one both pass "", with false and true.
        const Export::Licenses licenses =
            Export::licensesOf(c.purl, c.license, c.expressionColumn ? c.expressionColumn : "",
                               c.expressionColumn != nullptr);
        EXPECT_EQ(licenses.column, c.column) << c.license;
        EXPECT_EQ(licenses.entries, c.entries) << c.license;
    }
}

TEST(Licenses, ListEntriesBecomeIdentifiersByTheCopyrightFormatsShortNames) {
    // For the GNU licences a plus becomes -or-later and its absence becomes -only, and a short
    // version gets its zero: GPL-2+ gives GPL-2.0-or-later. For others such as MPL-1.1+ the plus
    // is kept, which makes the result an expression. What has no exact match keeps its text as a
    // name.
    const std::pair<const char*, Export::Licence> cases[] = {
        {"GPL-2+", {Form::Id, "GPL-2.0-or-later"}},
        {"GPL-2.0+", {Form::Id, "GPL-2.0-or-later"}},
        {"LGPL-2.1", {Form::Id, "LGPL-2.1-only"}},
        {"GPL-2.0", {Form::Id, "GPL-2.0-only"}},
        {"AGPL-3+", {Form::Id, "AGPL-3.0-or-later"}},
        {"GFDL-1.3+", {Form::Id, "GFDL-1.3-or-later"}},
        {"BSD-1-clause", {Form::Id, "BSD-1-Clause"}},
        {"kazlib", {Form::Id, "Kazlib"}},
        {"Unicode-3.0", {Form::Id, "Unicode-3.0"}},
        {"Apache-2", {Form::Id, "Apache-2.0"}},
        {"CDDL-1", {Form::Id, "CDDL-1.0"}},
        {"GPL-2 with Linux-syscall-note exception",
         {Form::Expression, "GPL-2.0-only WITH Linux-syscall-note"}},
        {"expat", {Form::Id, "MIT"}},
        {"MPL-1.1+", {Form::Expression, "MPL-1.1+"}},
        {"Apache-2.0+", {Form::Expression, "Apache-2.0+"}},
        {"Apache-2+", {Form::Expression, "Apache-2.0+"}},
        {"GPL-3+ with Font exception",
         {Form::Expression, "GPL-3.0-or-later WITH Font-exception-2.0"}},
        {"GPL-3.0-only WITH Classpath-exception-2.0",
         {Form::Expression, "GPL-3.0-only WITH Classpath-exception-2.0"}},
        // No exact identifier, or more than one exception of that family: names.
        {"Artistic", {Form::Name, "Artistic"}},
        {"GPL-2+ with OpenSSL exception", {Form::Name, "GPL-2+ with OpenSSL exception"}},
        {"GPL-3+ with Bison exception", {Form::Name, "GPL-3+ with Bison exception"}},
        {"Artistic with Font exception", {Form::Name, "Artistic with Font exception"}},
        {"public-domain", {Form::Name, "public-domain"}},
        {"MIT-only", {Form::Name, "MIT-only"}},
    };
    for (const auto& [name, licence] : cases) {
        EXPECT_EQ(Export::licenceOf(name), licence) << name;
    }
}

TEST(Licenses, ExpressionsAreListedIdsWithPlusAndWithJoinedByAndOrInParentheses) {
    const std::pair<const char*, const char*> valid[] = {
        {"MIT OR Apache-2.0", "MIT OR Apache-2.0"},
        {"(MIT)", "(MIT)"},
        {"((MIT OR 0BSD)AND Zlib)", "((MIT OR 0BSD) AND Zlib)"},
        {"GPL-2.0 AND\tmit", "GPL-2.0 AND MIT"},
        {"Apache-2.0+ AND MIT", "Apache-2.0+ AND MIT"},
        {"gpl-2.0-or-later WITH classpath-exception-2.0",
         "GPL-2.0-or-later WITH Classpath-exception-2.0"},
        {"(MIT OR Apache-2.0) AND (BSD-2-Clause)", "(MIT OR Apache-2.0) AND (BSD-2-Clause)"},
    };
    for (const auto& [value, canonical] : valid) {
        const Export::Licence licence = Export::expressionOf(value);
        EXPECT_EQ(licence, (Export::Licence{Form::Expression, canonical})) << value;
    }
    // A lone identifier is an id, the deprecated ones with "+" too.
    EXPECT_EQ(Export::expressionOf("gpl-2.0+"), (Export::Licence{Form::Id, "GPL-2.0+"}));
    // Operators must be in upper case, and WITH joins one licence, not a group in parentheses,
    // with one exception. An exception identifier is no licence and a licence is no exception. An
    // identifier outside the list, LicenseRef-Own for example, spoils the whole text.
    for (const char* invalid : {"",
                                " ",
                                "MIT and Apache-2.0",
                                "MIT AND",
                                "OR MIT",
                                "MIT Apache-2.0",
                                "(MIT",
                                "MIT)",
                                ")MIT(",
                                "()",
                                "MIT AND ()",
                                "LicenseRef-Own",
                                "MIT AND AND Zlib",
                                "AND",
                                "MIT, Zlib",
                                "MIT WITH",
                                "WITH Classpath-exception-2.0",
                                "MIT WITH Zlib",
                                "Classpath-exception-2.0",
                                "(MIT) WITH Classpath-exception-2.0",
                                "MIT WITH Classpath-exception-2.0 WITH LLVM-exception",
                                "+",
                                "Artistic+"}) {
        // A text that is no expression is not an error: it comes back in the form of a name.
        EXPECT_EQ(Export::expressionOf(invalid).form, Form::Name) << invalid;
    }
}

TEST(Licenses, KnowTheSpdxIdentifiersWithoutRegardToCase) {
    // An empty result means that the identifier is unknown. The lookup does not trim, so "MIT "
    // fails, and it does not translate short names: Expat and GPL-2+ are left to licenceOf. The
    // spelling returned is the list's own, which may be lower case as in zlib-acknowledgement.
    const std::pair<const char*, const char*> licences[] = {
        {"MIT", "MIT"},
        {"mit", "MIT"},
        {"0bsd", "0BSD"},
        {"GPL-2.0", "GPL-2.0"},
        {"Zlib", "Zlib"},
        {"ZLIB-ACKNOWLEDGEMENT", "zlib-acknowledgement"},
        {"Expat", ""},
        {"GPL-2+", ""},
        {"", ""},
        {"MIT ", ""},
        {"Libtool-exception", ""}};
    for (const auto& [name, id] : licences) {
        EXPECT_EQ(Export::spdxLicenceId(name), id) << name;
    }
    // Exceptions have a lookup of their own: each of the two refuses identifiers of the other
    // kind.
    EXPECT_EQ(Export::spdxExceptionId("llvm-EXCEPTION"), "LLVM-exception");
    EXPECT_EQ(Export::spdxExceptionId("MIT"), "");
}

}  // namespace
