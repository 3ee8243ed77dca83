// XmlQorParser and ParseNodeSink: the XML front end. The parser reads a whole document into
// the sink while it is constructed; getError() then tells whether it succeeded.
//
// The parse is hardened: a DOCTYPE is refused, nothing external (entity, DTD, schema, URL) is
// ever opened or fetched, entity expansion is bounded and nesting deeper than 256 elements is
// refused. Every error and fatal error fails the parse; a failed parse leaves no tree.
// Element and attribute names are kept as written (namespaces are not processed); text,
// comments and processing instructions are dropped.
#pragma once

#include <qor/Export.h>
#include <qor/Node.h>
#include <qor/String.h>

#include <cstddef>

namespace qorxml {
class DocumentSource;
}

class QOR_EXPORT ParseNodeSink {
public:
    enum { DocumentElement = 4 };

    ParseNodeSink() = default;
    ParseNodeSink(const ParseNodeSink&) = delete;
    ParseNodeSink& operator=(const ParseNodeSink&) = delete;
    ~ParseNodeSink();

    // With selector 4, hands over the document element (the caller deletes it); null for any
    // other selector, after a failed parse, or once handed over.
    Node* getNode(int selector);
    // Used by the parser.
    void setDocumentElement(Node* node);

private:
    Node* m_Document = nullptr;
};

class QOR_EXPORT XmlQorParser {
public:
    // Parses the file named fileName into sink. The file is read as a stream of bytes; nothing
    // else is ever opened. Anything but a regular file is refused unread (a FIFO never
    // stalls the parse).
    XmlQorParser(const String& fileName, ParseNodeSink& sink);
    // Parses a document held in memory (data need not be NUL-terminated); systemId names it
    // in messages.
    XmlQorParser(const char* data, std::size_t length, const String& systemId, ParseNodeSink& sink);
    ~XmlQorParser();

    // The number of errors met: 0 when the document was parsed without error. The parse stops
    // at the first error, so a failed parse reports 1.
    int getError() const { return m_Error; }
    // Where and why the parse failed (empty after success), e.g. "file.xml:3:14: message";
    // line and column are 0 when the file could not be opened or read.
    const String& getErrorText() const { return m_ErrorText; }
    int getErrorLine() const { return m_ErrorLine; }
    int getErrorColumn() const { return m_ErrorColumn; }

    // Deepest element nesting accepted.
    static const int MaxDepth = 256;
    // Longest configuration document the loader passes to the parser, in bytes (64 MiB).
    static const long long MaxDocumentSize = 67108864;

private:
    void parse(qorxml::DocumentSource& source, const String& name, ParseNodeSink& sink);
    void fail(const String& name, long long line, long long column, const String& message);

    int m_Error = 0;
    int m_ErrorLine = 0;
    int m_ErrorColumn = 0;
    String m_ErrorText;
};
