// The configuration classes built from parsed documents: filtering, order, first-of rules,
// ignored elements and attributes, and table validity.
#include "Common/Configuration/DataProviders.h"
#include "Common/Configuration/Plugins.h"
#include "Common/Configuration/TableGroup.h"

#include <qor/XmlQorParser.h>

#include <gtest/gtest.h>

#include <cctype>
#include <memory>
#include <string>
#include <vector>

namespace {

using Configuration::Column;
using Configuration::Columns;
using Configuration::DataProvider;
using Configuration::DataProviders;
using Configuration::Plugin;
using Configuration::Plugins;
using Configuration::Table;
using Configuration::TableGroup;

// Parses the text and hands the root element to the caller, who owns it. The parser does its work
// in the constructor, so the error can be read at once. The checks are EXPECT because ASSERT
// cannot be used in a function that returns a value; after a failure the caller may get a null
// node.
std::unique_ptr<Node> parse(const std::string& text) {
    ParseNodeSink sink;
    XmlQorParser parser(text.data(), text.size(), String("model.xml"), sink);
    EXPECT_EQ(parser.getError(), 0) << parser.getErrorText().toUtf8();
    std::unique_ptr<Node> document(sink.getNode(ParseNodeSink::DocumentElement));
    EXPECT_TRUE(document);
    return document;
}

std::vector<std::wstring> providerNames(const DataProviders& providers) {
    std::vector<std::wstring> names;
    for (int i = 0; i < providers.getCount(); ++i) {
        names.push_back(providers.getAt(i)->getName().wstr());
    }
    return names;
}

TEST(DocumentModel, PlatformFilterKeepsTheBuildPlatformAndStarInOrder) {
    const std::string build = RAVLON_PLATFORM;
    std::string lower = build;
    // tolower is undefined for negative values other than EOF, hence the cast to unsigned char.
    for (char& c : lower) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    struct Case {
        std::string platformAttribute;  // the attribute as written, empty for none
        bool kept;
    };
    // The comparison is exact: another case, a blank in front or a second star is enough to drop a
    // provider. The list assumes that the build platform is not LINUX and has an upper-case
    // letter, as the lower-case entry would otherwise be equal to it.
    const std::vector<Case> cases = {
        {"platform=\"" + build + "\"", true},
        {"platform=\"" + lower + "\"", false},
        {"platform=\"*\"", true},
        {"platform=\"LINUX\"", false},
        {"platform=\"\"", false},
        {"", false},
        {"platform=\" " + build + "\"", false},
        {"platform=\"**\"", false},
        {"platform=\"" + build + "\"", true},
    };
    std::string text = "<DataProviders>";
    std::vector<std::wstring> expected;
    // The names come from the position, so the comparison at the end shows which providers are
    // left and in which order: here p0, p2 and p8.
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const std::string name = "p" + std::to_string(i);
        text += "<DataProvider name=\"" + name + "\" " + cases[i].platformAttribute + "/>";
        if (cases[i].kept) {
            expected.push_back(std::wstring(name.begin(), name.end()));
        }
    }
    text += "</DataProviders>";
    const std::unique_ptr<Node> node = parse(text);
    const DataProviders providers(node.get());
    EXPECT_EQ(providerNames(providers), expected);
}

TEST(DocumentModel, SameNameOnTwoPlatformsLeavesTheBuildPlatformsProvider) {
    // The filter looks at the platform and not at the name, so the provider for AIX goes although
    // it stands first. The listOperand tells which of the two is left; this needs a build platform
    // other than AIX.
    const std::unique_ptr<Node> node = parse(
        "<DataProviders><DataProvider name=\"p\" platform=\"AIX\" listOperand=\"aix\"/>"
        "<DataProvider name=\"p\" platform=\"" RAVLON_PLATFORM
        "\" listOperand=\"ours\"/>"
        "</DataProviders>");
    const DataProviders providers(node.get());
    ASSERT_EQ(providers.getCount(), 1);
    EXPECT_EQ(providers.getAt(0)->getListOperand().wstr(), L"ours");
}

TEST(DocumentModel, LeavesReadTheirAttributesAndIgnoreOthers) {
    // Attribute names are compared with their case: Name must not replace the value of name, nor
    // ID that of id further down. Unknown attributes are passed over without an error.
    const std::unique_ptr<Node> node = parse(
        "<DataProviders extra=\"1\">"
        "<DataProvider platform=\"*\" name=\"n\" listOperand=\"L\" infoOperand=\"I\" type=\"t\" "
        "failOnError=\"true\" Name=\"other\" unknown=\"u\"/>"
        "<DataProvider platform=\"*\"/>"
        "</DataProviders>");
    const DataProviders providers(node.get());
    ASSERT_EQ(providers.getCount(), 2);
    // The reference points into providers, so it is good as long as that object lives.
    const DataProvider& full = *providers.getAt(0);
    EXPECT_EQ(full.getPlatform().wstr(), L"*");
    EXPECT_EQ(full.getName().wstr(), L"n");
    EXPECT_EQ(full.getListOperand().wstr(), L"L");
    EXPECT_EQ(full.getInfoOperand().wstr(), L"I");
    EXPECT_EQ(full.getType().wstr(), L"t");
    EXPECT_EQ(full.getFailOnError().wstr(), L"true");
    // A provider without a name is still kept, as the filter asks for the platform alone. Its
    // missing attributes read as empty strings.
    const DataProvider& bare = *providers.getAt(1);
    EXPECT_TRUE(bare.getName().isEmpty());
    EXPECT_TRUE(bare.getListOperand().isEmpty());
    EXPECT_TRUE(bare.getFailOnError().isEmpty());

    const std::unique_ptr<Node> columns = parse(
        "<Columns><Column name=\"c\" id=\"7\" infoName=\"##NAME\" isKey=\"true\" type=\"string\" "
        "value=\"v\" ID=\"x\"/></Columns>");
    const Columns read(columns.get());
    ASSERT_EQ(read.getCount(), 1);
    const Column& column = *read.getAt(0);
    EXPECT_EQ(column.getName().wstr(), L"c");
    EXPECT_EQ(column.getId().wstr(), L"7");
    EXPECT_EQ(column.getInfoName().wstr(), L"##NAME");
    EXPECT_EQ(column.getIsKey().wstr(), L"true");
    EXPECT_EQ(column.getType().wstr(), L"string");
    EXPECT_EQ(column.getValue().wstr(), L"v");
}

TEST(DocumentModel, ElementOfAnotherNameGivesAnEmptyObject) {
    const std::unique_ptr<Node> node =
        parse("<columns><Column name=\"a\"/></columns>");  // case counts
    // The constructors check the name of the node they are given, so a wrong one leads to an empty
    // object and not to a failure. The lower-case columns is as foreign to Columns as it is to
    // TableGroup.
    EXPECT_EQ(Columns(node.get()).getCount(), 0);
    EXPECT_EQ(TableGroup(node.get()).getCount(), 0);
    const std::unique_ptr<Node> provider = parse("<Dataprovider platform=\"*\" name=\"x\"/>");
    // The node has a name attribute with the value x, so an empty name shows that the attributes
    // of a foreign element are not read.
    EXPECT_TRUE(Configuration::DataProvider(provider.get()).getName().isEmpty());
    EXPECT_TRUE(Configuration::Column(provider.get()).getName().isEmpty());
}

TEST(DocumentModel, ContainersKeepOrderAndSkipOtherChildren) {
    // Strange elements are mixed in at each level. The Columns inside Extra matters most: counted
    // as a child of the table it would be the second one and make the table invalid.
    const std::unique_ptr<Node> node = parse(
        "<TableGroup><Note/>"
        "<Table name=\"first\" version=\"1\" id=\"10\" class=\"C\" colour=\"red\">"
        "<Columns><Column name=\"b\"/><Comment/><Column name=\"a\"/><column name=\"no\"/>"
        "</Columns>"
        "<Extra><Columns><Column name=\"nested\"/></Columns></Extra>"
        "<DataProviderLinks><DataProviderLink name=\"y\"/><Link name=\"no\"/>"
        "<DataProviderLink name=\"x\"/></DataProviderLinks></Table>"
        "<table name=\"ignored\"/>"
        "<Table name=\"second\"><Columns><Other/></Columns><DataProviderLinks/></Table>"
        "</TableGroup>");
    const TableGroup group(node.get());
    ASSERT_EQ(group.getCount(), 2);
    const Table& first = *group.getAt(0);
    EXPECT_EQ(first.getName().wstr(), L"first");
    EXPECT_EQ(first.getVersion().wstr(), L"1");
    EXPECT_EQ(first.getId().wstr(), L"10");
    EXPECT_EQ(first.getClass().wstr(), L"C");
    ASSERT_TRUE(first.isValid());
    // Two columns are left of four children: Comment and the lower-case column are skipped. The
    // names run b, a, so the order is that of the document and not sorted.
    ASSERT_EQ(first.getColumns()->getCount(), 2);
    EXPECT_EQ(first.getColumns()->getAt(0)->getName().wstr(), L"b");
    EXPECT_EQ(first.getColumns()->getAt(1)->getName().wstr(), L"a");
    ASSERT_EQ(first.getDataProviderLinks()->getCount(), 2);
    EXPECT_EQ(first.getDataProviderLinks()->getAt(0)->getName().wstr(), L"y");
    EXPECT_EQ(first.getDataProviderLinks()->getAt(1)->getName().wstr(), L"x");

    const Table& second = *group.getAt(1);
    EXPECT_EQ(second.getName().wstr(), L"second");
    // Validity asks for the two elements and not for their content, so a table with no column and
    // no link is still valid.
    ASSERT_TRUE(second.isValid());
    EXPECT_EQ(second.getColumns()->getCount(), 0);
    EXPECT_EQ(second.getDataProviderLinks()->getCount(), 0);
}

TEST(DocumentModel, TableValidityNeedsExactlyOneColumnsAndOneLinks) {
    struct Case {
        const char* name;
        const char* body;
        bool valid;
    };
    // The first two cases differ in order alone, so order does not matter. The others have none or
    // two of an element; names in the wrong case count as none.
    const Case cases[] = {
        {"columns then links", "<Columns><Column name=\"c\"/></Columns><DataProviderLinks/>", true},
        {"links then columns", "<DataProviderLinks/><Columns><Column name=\"c\"/></Columns>", true},
        {"no columns", "<DataProviderLinks/>", false},
        {"no links", "<Columns/>", false},
        {"neither", "", false},
        {"two columns", "<Columns/><DataProviderLinks/><Columns/>", false},
        {"two links", "<DataProviderLinks/><Columns/><DataProviderLinks/>", false},
        {"wrong case only", "<columns/><dataProviderLinks/>", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::unique_ptr<Node> node =
            parse(std::string("<Table name=\"t\">") + c.body + "</Table>");
        const Table table(node.get());
        EXPECT_EQ(table.isValid(), c.valid);
        // The parts are looked at for valid tables alone, since an invalid one need not have them.
        // Both valid cases hold the single column c.
        if (c.valid) {
            ASSERT_NE(table.getColumns(), nullptr);
            ASSERT_NE(table.getDataProviderLinks(), nullptr);
            ASSERT_EQ(table.getColumns()->getCount(), 1);
            EXPECT_EQ(table.getColumns()->getAt(0)->getName().wstr(), L"c");
        }
    }
}

TEST(DocumentModel, PluginsHoldTheirAttributesInOrder) {
    // Setting and Other stand between the expected elements, so a count or index that included
    // them would be wrong: bare has to be plug-in 1 and depth attribute 1.
    const std::unique_ptr<Node> node = parse(
        "<Plugins><Plugin name=\"dpkg\" version=\"2\">"
        "<Attribute name=\"root\" value=\"/\"/><Setting name=\"no\"/>"
        "<Attribute name=\"depth\" value=\"\"/></Plugin>"
        "<Other/><Plugin name=\"bare\"/></Plugins>");
    const Plugins plugins(node.get());
    ASSERT_EQ(plugins.getCount(), 2);
    const Plugin& dpkg = *plugins.getAt(0);
    EXPECT_EQ(dpkg.getName().wstr(), L"dpkg");
    EXPECT_EQ(dpkg.getVersion().wstr(), L"2");
    ASSERT_EQ(dpkg.getAttributeCount(), 2);
    EXPECT_EQ(dpkg.getAttributeAt(0)->getName().wstr(), L"root");
    EXPECT_EQ(dpkg.getAttributeAt(0)->getValue().wstr(), L"/");
    EXPECT_EQ(dpkg.getAttributeAt(1)->getName().wstr(), L"depth");
    // An attribute with an empty value still counts as an attribute; it is kept with its name and
    // an empty string.
    EXPECT_TRUE(dpkg.getAttributeAt(1)->getValue().isEmpty());
    // A plug-in without attributes is kept too, with a count of 0.
    EXPECT_EQ(plugins.getAt(1)->getAttributeCount(), 0);
}

}  // namespace
