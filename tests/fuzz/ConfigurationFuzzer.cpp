// A configuration document from memory: the XML front end parses it (or refuses it cleanly),
// then the document model is built from every element of the tree and every accessor is read.
// A good parse hands over a tree, a failed one none and says where it failed; the containers
// hold one entry per child of the right name.
#include "FuzzCheck.h"

#include "Common/Configuration/DataProviders.h"
#include "Common/Configuration/Plugins.h"
#include "Common/Configuration/TableGroup.h"

#include <qor/Node.h>
#include <qor/String.h>
#include <qor/XmlQorParser.h>

#include <cstddef>
#include <cstdint>
#include <memory>

namespace {

// Reads every character, so that the sanitizers see each byte of the text.
volatile unsigned long g_Checksum = 0;

void read(const String& text) {
    unsigned long sum = 0;
    for (wchar_t c : text.wstr()) {
        sum += static_cast<unsigned long>(c);
    }
    g_Checksum = g_Checksum + sum;
}

int childrenNamed(const Node* node, const wchar_t* name) {
    const Node::NodeList* children = nullptr;
    if (!node->hasChildren() || node->getChildren(&children) != 0) {
        return 0;
    }
    int count = 0;
    for (const Node* child : *children) {
        count += child->getName().compareTo(name) == 0 ? 1 : 0;
    }
    return count;
}

// The entries a container built from node must hold: one per child named item, when node
// itself is named container; none otherwise.
int expectedCount(const Node* node, const wchar_t* container, const wchar_t* item) {
    return node->getName().compareTo(container) == 0 ? childrenNamed(node, item) : 0;
}

void readTable(const Configuration::Table& table, const Node* node) {
    read(table.getName());
    read(table.getVersion());
    read(table.getId());
    read(table.getClass());
    const bool complete =
        childrenNamed(node, L"Columns") == 1 && childrenNamed(node, L"DataProviderLinks") == 1;
    FUZZ_CHECK(table.isValid() == complete,
               "a table is valid exactly with one Columns and one DataProviderLinks child");
    if (const Configuration::Columns* columns = table.getColumns()) {
        for (int i = 0; i < columns->getCount(); ++i) {
            const Configuration::Column* column = columns->getAt(i);
            read(column->getName());
            read(column->getInfoName());
            read(column->getIsKey());
            read(column->getType());
            read(column->getValue());
            read(column->getId());
        }
    }
    if (const Configuration::DataProviderLinks* links = table.getDataProviderLinks()) {
        for (int i = 0; i < links->getCount(); ++i) {
            read(links->getAt(i)->getName());
        }
    }
}

void readTableGroup(const Node* node) {
    const Configuration::TableGroup group(const_cast<Node*>(node));
    FUZZ_CHECK(group.getCount() == expectedCount(node, L"TableGroup", L"Table"),
               "one table per Table child");
    const Node::NodeList* children = nullptr;
    if (group.getCount() == 0 || node->getChildren(&children) != 0) {
        return;
    }
    int index = 0;
    for (const Node* child : *children) {
        if (child->getName().compareTo(L"Table") == 0) {
            readTable(*group.getAt(index++), child);
        }
    }
}

void readDataProviders(const Node* node) {
    const Configuration::DataProviders providers(const_cast<Node*>(node));
    FUZZ_CHECK(providers.getCount() <= expectedCount(node, L"DataProviders", L"DataProvider"),
               "no more providers than DataProvider children");
    for (int i = 0; i < providers.getCount(); ++i) {
        const Configuration::DataProvider* provider = providers.getAt(i);
        read(provider->getPlatform());
        read(provider->getListOperand());
        read(provider->getInfoOperand());
        read(provider->getType());
        read(provider->getName());
        read(provider->getFailOnError());
        FUZZ_CHECK(provider->getPlatform() == String(L"" RAVLON_PLATFORM) ||
                       provider->getPlatform() == String(L"*"),
                   "a provider of another platform was kept");
    }
}

void readPlugins(const Node* node) {
    const Configuration::Plugins plugins(const_cast<Node*>(node));
    FUZZ_CHECK(plugins.getCount() == expectedCount(node, L"Plugins", L"Plugin"),
               "one plug-in per Plugin child");
    for (int i = 0; i < plugins.getCount(); ++i) {
        const Configuration::Plugin* plugin = plugins.getAt(i);
        read(plugin->getName());
        read(plugin->getVersion());
        for (int a = 0; a < plugin->getAttributeCount(); ++a) {
            read(plugin->getAttributeAt(a)->getName());
            read(plugin->getAttributeAt(a)->getValue());
        }
    }
}

// The document element, its sections and so on: each may be any of the containers.
void readElements(const Node* node) {
    read(node->getName());
    readTableGroup(node);
    readDataProviders(node);
    readPlugins(node);
    const Node::NodeList* children = nullptr;
    if (node->hasChildren() && node->getChildren(&children) == 0) {
        for (const Node* child : *children) {
            readElements(child);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    ParseNodeSink sink;
    const XmlQorParser parser(reinterpret_cast<const char*>(data), size, L"fuzz.xml", sink);
    FUZZ_CHECK(sink.getNode(0) == nullptr, "only selector 4 hands over a node");
    std::unique_ptr<Node> document(sink.getNode(ParseNodeSink::DocumentElement));
    if (parser.getError() != 0) {
        FUZZ_CHECK(document == nullptr, "a failed parse leaves no tree");
        FUZZ_CHECK(!parser.getErrorText().isEmpty(), "a failed parse says why");
        return 0;
    }
    FUZZ_CHECK(document != nullptr, "a good parse hands over the document element");
    FUZZ_CHECK(parser.getErrorText().isEmpty(), "a good parse has no error text");
    FUZZ_CHECK(sink.getNode(ParseNodeSink::DocumentElement) == nullptr,
               "the document element is handed over once");
    readElements(document.get());
    return 0;
}
