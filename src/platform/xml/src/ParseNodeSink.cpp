/*
 * Holds the tree between parser and caller: setDocumentElement takes ownership, getNode gives it
 * up, the destructor deletes what remains.
 */
#include <qor/XmlQorParser.h>

ParseNodeSink::~ParseNodeSink() {
    delete m_Document;
}

Node* ParseNodeSink::getNode(int selector) {
    if (selector != DocumentElement) {
        return nullptr;
    }
    Node* document = m_Document;
    m_Document = nullptr;
    return document;
}

void ParseNodeSink::setDocumentElement(Node* node) {
    delete m_Document;
    m_Document = node;
}
