// Node: one element of a parsed XML document, owning its children.
#pragma once

#include <qor/Export.h>
#include <qor/String.h>
#include <qor/StringMap.h>

#include <vector>

class QOR_EXPORT Node {
public:
    typedef std::vector<Node*> NodeList;

    explicit Node(const String& name) : m_Name(name) {}
    Node(const Node&) = delete;
    Node& operator=(const Node&) = delete;
    // Deletes the whole subtree.
    virtual ~Node();

    const String& getName() const { return m_Name; }
    // The line of the document where the element starts; 0 where it is not known.
    long long getLine() const { return m_Line; }
    void setLine(long long line) { m_Line = line; }
    const StringMap& getAttributes() const { return m_Attributes; }
    StringMap& getAttributes() { return m_Attributes; }
    bool hasChildren() const { return !m_Children.empty(); }
    // Sets *o_Children to the child list (document order) and returns 0.
    [[nodiscard]] long getChildren(const NodeList** o_Children) const;
    // Takes ownership of child.
    void addChild(Node* child) { m_Children.push_back(child); }

private:
    String m_Name;
    long long m_Line = 0;
    StringMap m_Attributes;
    NodeList m_Children;
};
