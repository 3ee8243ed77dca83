// Helpers of the configuration containers: building owned elements from child nodes and
// deleting them in document order.
#pragma once

#include <qor/Node.h>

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

// Appends an Item built from each child of node named itemName, when node is named
// containerName.
template <class Item>
void buildChildElements(const Node* node, const wchar_t* containerName, const wchar_t* itemName,
                        std::vector<Item*>& items) {
    if (node->getName().compareTo(containerName) != 0) {
        return;
    }
    forEachChildNamed(node, itemName, [&items](Node* child) { items.push_back(new Item(child)); });
}

// Deletes the elements from first to last, then releases the sequence.
template <class Item>
void deleteElements(std::vector<Item*>& items) {
    for (Item* item : items) {
        delete item;
    }
    std::vector<Item*>().swap(items);
}

}  // namespace Configuration
