/*
 * Builds a Node tree from a document and passes it to a ParseNodeSink. Both constructors make a
 * source and call parse(), which runs parseHardened with a TreeBuilder. The builder owns the
 * growing tree until the parse has succeeded; only then does the sink receive it. Failures go
 * through fail(), which sets the values the getters return, so no parse error is thrown to the
 * caller.
 */
#include <qor/XmlQorParser.h>

#include "HardenedParse.h"

#include <qor/FileRead.h>
#include <qor/Utf16.h>

#include <xercesc/sax2/Attributes.hpp>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

using qorxml::XmlText;

namespace {

String toString(const XMLCh* text) {
    return String(text != nullptr ? Utf16::toWide(text) : std::wstring());
}

XmlText toXmlText(const String& text) {
    return Utf16::fromWide(text.wstr());
}

String errnoText(const wchar_t* what, int error) {
    String text(what);
    text.concat(std::strerror(error));
    return text;
}

// Builds the Node tree from the SAX2 events.
class TreeBuilder : public qorxml::HardenedHandler {
public:
    // Gives up ownership. A tree that is not taken is deleted with the builder, which is how a
    // failed parse discards its partial tree.
    Node* takeDocumentElement() { return m_DocumentElement.release(); }

    void startElement(const XMLCh* const, const XMLCh* const, const XMLCh* const qname,
                      const xercesc::Attributes& attributes) override {
        enterElement();
        // Owned here until it is attached, so an exception while the attributes are copied does
        // not leak it.
        std::unique_ptr<Node> node(new Node(toString(qname)));
        node->setLine(line());
        StringMap& map = node->getAttributes();
        const XMLSize_t count = attributes.getLength();
        map.reserve(static_cast<int>(count));
        for (XMLSize_t i = 0; i < count; ++i) {
            map.appendEntry(toString(attributes.getQName(i)), toString(attributes.getValue(i)));
        }
        // Taken before node is moved or released, as it is null afterwards.
        Node* element = node.get();
        // With no element open, this is the document element. For <a><b/><c/></a> the stack runs
        // a, a b, a, a c, a, empty, so b and c both become children of a, in that order.
        if (m_OpenElements.empty()) {
            m_DocumentElement = std::move(node);
        } else {
            m_OpenElements.back()->addChild(node.release());
        }
        m_OpenElements.push_back(element);
    }

    void endElement(const XMLCh* const, const XMLCh* const, const XMLCh* const) override {
        // Needs no check for an empty stack: the parser reports an end only for an element it has
        // started.
        m_OpenElements.pop_back();
        leaveElement();
    }

private:
    std::unique_ptr<Node> m_DocumentElement;
    // Not owned: every open element is owned by its parent or by m_DocumentElement.
    std::vector<Node*> m_OpenElements;
};

int clampToInt(long long value) {
    return value > INT_MAX ? INT_MAX : static_cast<int>(value);
}

}  // namespace

XmlQorParser::XmlQorParser(const String& fileName, ParseNodeSink& sink) {
    // O_NONBLOCK: a FIFO must not stall the run; only a regular file is parsed.
    const int descriptor =
        ::open(fileName.toPath().c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (descriptor < 0) {
        fail(fileName, 0, 0, errnoText(L"cannot open the file: ", errno));
        return;
    }
    std::size_t size = 0;
    // Tests the open descriptor, not the path, so the file checked is the very file read. No
    // source owns the descriptor yet, so this branch must close it itself.
    if (FileRead::checkRegular(descriptor, SIZE_MAX, size) != 0) {
        ::close(descriptor);
        fail(fileName, 0, 0, String(L"cannot open the file: it is not a regular file"));
        return;
    }
    // The source now owns the descriptor and closes it on every way out, exceptions included.
    std::unique_ptr<qorxml::DocumentSource> source =
        qorxml::descriptorSource(descriptor, true, toXmlText(fileName));
    parse(*source, fileName, sink);
}

XmlQorParser::XmlQorParser(const char* data, std::size_t length, const String& systemId,
                           ParseNodeSink& sink) {
    std::unique_ptr<qorxml::DocumentSource> source =
        qorxml::memorySource(data, length, toXmlText(systemId));
    parse(*source, systemId, sink);
}

XmlQorParser::~XmlQorParser() = default;

void XmlQorParser::parse(qorxml::DocumentSource& source, const String& name, ParseNodeSink& sink) {
    TreeBuilder builder;
    qorxml::ParseFailure failure;
    // The sink is not touched on this path. A failed read has no message of its own, so its text
    // comes from the errno.
    if (!qorxml::parseHardened(source, builder, failure)) {
        fail(name, failure.line, failure.column,
             failure.readError != 0 ? errnoText(L"cannot read the file: ", failure.readError)
                                    : toString(failure.message.c_str()));
        return;
    }
    Node* documentElement = builder.takeDocumentElement();
    if (documentElement == nullptr) {
        fail(name, builder.line(), builder.column(), String(L"the document has no element"));
        return;
    }
    // The sink becomes the owner and deletes any tree it still held.
    sink.setDocumentElement(documentElement);
}

void XmlQorParser::fail(const String& name, long long line, long long column,
                        const String& message) {
    // Keeps the first failure; a later one changes neither the count nor the text.
    if (m_Error != 0) {
        return;
    }
    m_Error = 1;
    // Clamped before the text is built, so that the message and the getters show the same numbers.
    m_ErrorLine = clampToInt(line);
    m_ErrorColumn = clampToInt(column);
    m_ErrorText = name;
    m_ErrorText.concat(L":");
    m_ErrorText.concat(String::valueOf(static_cast<long>(m_ErrorLine)));
    m_ErrorText.concat(L":");
    m_ErrorText.concat(String::valueOf(static_cast<long>(m_ErrorColumn)));
    m_ErrorText.concat(L": ");
    m_ErrorText.concat(message);
}
