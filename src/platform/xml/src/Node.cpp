#include <qor/Node.h>

Node::~Node() {
    // Iterative, so that a deep tree cannot exhaust the stack.
    NodeList pending;
    pending.swap(m_Children);
    while (!pending.empty()) {
        Node* node = pending.back();
        pending.pop_back();
        pending.insert(pending.end(), node->m_Children.begin(), node->m_Children.end());
        node->m_Children.clear();
        delete node;
    }
}

long Node::getChildren(const NodeList** o_Children) const {
    *o_Children = &m_Children;
    return 0;
}
