// What the configuration element classes are made of: ElementList, the ordered and owned
// elements of one kind that a container element holds, and readAttributes, which copies an
// element's attributes into its fields.
#pragma once

#include <qor/Node.h>
#include <qor/String.h>

#include <cassert>
#include <initializer_list>
#include <memory>
#include <vector>

namespace Configuration {

// Calls visit(child) for each child of node, in document order, whose name is exactly name.
template <class Visit>
void forEachChildNamed(const Node* node, const wchar_t* name, Visit visit) {
    const Node::NodeList* children = nullptr;
    if (!node->hasChildren() || node->getChildren(&children) != 0) {
        return;
    }
    for (Node* child : *children) {
        if (child->getName().compareTo(name) == 0) {
            visit(child);
        }
    }
}

// An attribute name and the field its value goes to.
struct AttributeField {
    const wchar_t* name;
    String* field;
};

// Copies the named attributes of node into their fields (an absent one leaves its field as it
// is), when elementName is null or the node's name.
void readAttributes(const Node* node, const wchar_t* elementName,
                    std::initializer_list<AttributeField> fields);

// The Item elements of a container, in document order; they are deleted in that order too.
template <class Item>
class ElementList {
public:
    virtual ~ElementList() {
        for (std::unique_ptr<Item>& item : m_Items) {
            item.reset();
        }
    }
    ElementList(const ElementList&) = delete;
    ElementList& operator=(const ElementList&) = delete;

    int getCount() const { return static_cast<int>(m_Items.size()); }
    // 0 <= i < getCount().
    const Item* getAt(int i) const {
        assert(i >= 0 && i < getCount());
        return m_Items[static_cast<std::size_t>(i)].get();
    }

protected:
    ElementList() = default;

    // An Item from each child named itemName, when node (not null) is named containerName
    // (or containerName is null); keep(item) decides which of them the list holds.
    template <class Keep>
    void build(const Node* node, const wchar_t* containerName, const wchar_t* itemName, Keep keep) {
        assert(node != nullptr);
        if (containerName != nullptr && node->getName().compareTo(containerName) != 0) {
            return;
        }
        forEachChildNamed(node, itemName, [this, &keep](Node* child) {
            auto item = std::make_unique<Item>(child);
            if (keep(*item)) {
                m_Items.push_back(std::move(item));
            }
        });
    }
    void build(const Node* node, const wchar_t* containerName, const wchar_t* itemName) {
        build(node, containerName, itemName, [](const Item&) { return true; });
    }

private:
    std::vector<std::unique_ptr<Item>> m_Items;
};

}  // namespace Configuration
