// XmlEventParser: the XML front end as a stream of events, for documents too large to hold as
// a tree. It has the hardening of XmlQorParser: a DOCTYPE is refused, nothing external is ever
// opened or fetched, entity expansion is bounded and nesting deeper than 256 elements is
// refused; every error and fatal error ends the parse. Names, attribute values and text come
// as UTF-8 (a surrogate without its partner becomes U+FFFD); namespaces are not processed;
// comments and processing instructions are dropped.
#pragma once

#include <qor/Export.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace qorxml {
class DocumentSource;
}

struct XmlAttribute {
    std::string_view name;
    std::string_view value;
};

// What the parse calls for each event. The views are valid during the call only. Each call
// returns true to go on, or false to refuse the document at that point (refuse() says why).
class QOR_EXPORT XmlEventHandler {
public:
    XmlEventHandler() = default;
    XmlEventHandler(const XmlEventHandler&) = delete;
    XmlEventHandler& operator=(const XmlEventHandler&) = delete;
    virtual ~XmlEventHandler();

    virtual bool startElement(std::string_view name, const XmlAttribute* attributes,
                              std::size_t count) = 0;
    virtual bool endElement(std::string_view name) = 0;
    // Character data, in one or more pieces; the white space between elements included.
    virtual bool characters(std::string_view text) = 0;

    const std::string& getRefusal() const { return m_Refusal; }

protected:
    // Keeps why the document is refused; returns false for `return refuse(...)`.
    bool refuse(std::string message);

private:
    std::string m_Refusal;
};

class QOR_EXPORT XmlEventParser {
public:
    // Each parses one document into handler and returns true when it was read to its end
    // without error. name stands for the document in messages. parseDescriptor reads the
    // descriptor as it is and leaves it open; parseFile opens nothing but the file.
    bool parseDescriptor(int descriptor, const std::string& name, XmlEventHandler& handler);
    bool parseFile(const std::string& path, XmlEventHandler& handler);
    bool parseMemory(const char* data, std::size_t length, const std::string& name,
                     XmlEventHandler& handler);

    // Where and why the last parse failed (empty after success): "name:line:column: message",
    // line and column 0 when the document could not be opened or read.
    const std::string& getErrorText() const { return m_ErrorText; }
    long long getErrorLine() const { return m_ErrorLine; }

private:
    bool parse(qorxml::DocumentSource& source, const std::string& name, XmlEventHandler& handler);
    void fail(const std::string& name, long long line, long long column,
              const std::string& message);

    long long m_ErrorLine = 0;
    std::string m_ErrorText;
};
