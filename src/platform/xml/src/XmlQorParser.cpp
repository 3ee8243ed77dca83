#include <qor/XmlQorParser.h>

#include "XercesRuntime.h"

#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/parsers/SAX2XMLReaderImpl.hpp>
#include <xercesc/sax/InputSource.hpp>
#include <xercesc/sax/Locator.hpp>
#include <xercesc/sax/SAXParseException.hpp>
#include <xercesc/sax2/Attributes.hpp>
#include <xercesc/sax2/DefaultHandler.hpp>
#include <xercesc/util/BinInputStream.hpp>
#include <xercesc/util/OutOfMemoryException.hpp>
#include <xercesc/util/SecurityManager.hpp>
#include <xercesc/util/XMLEntityResolver.hpp>
#include <xercesc/util/XMLException.hpp>
#include <xercesc/util/XMLResourceIdentifier.hpp>
#include <xercesc/util/XMLUni.hpp>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

using xercesc::XMLUni;

namespace {

typedef std::basic_string<XMLCh> XmlText;

// Bound on expansions of declared entities. Documents never declare any (a document type
// declaration is refused), so this only backs that refusal up.
const XMLSize_t entityExpansionLimit = 1000;

// UTF-16 from Xerces to the UTF-32 of String: surrogate pairs are joined, a surrogate without
// its partner becomes U+FFFD.
String toString(const XMLCh* text) {
    std::wstring wide;
    if (text == nullptr) {
        return String(std::move(wide));
    }
    const std::size_t length = std::char_traits<XMLCh>::length(text);
    wide.reserve(length);
    for (std::size_t i = 0; i < length; ++i) {
        char32_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF) {
            if (i + 1 < length && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
                c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
                ++i;
            } else {
                c = 0xFFFD;
            }
        } else if (c >= 0xDC00 && c <= 0xDFFF) {
            c = 0xFFFD;
        }
        wide.push_back(static_cast<wchar_t>(c));
    }
    return String(std::move(wide));
}

XmlText toXmlText(const String& text) {
    XmlText utf16;
    utf16.reserve(text.length());
    for (wchar_t w : text.wstr()) {
        const char32_t c = static_cast<char32_t>(w);
        if (c >= 0x10000 && c <= 0x10FFFF) {
            utf16.push_back(static_cast<XMLCh>(0xD800 + ((c - 0x10000) >> 10)));
            utf16.push_back(static_cast<XMLCh>(0xDC00 + ((c - 0x10000) & 0x3FF)));
        } else if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
            utf16.push_back(0xFFFD);
        } else {
            utf16.push_back(static_cast<XMLCh>(c));
        }
    }
    return utf16;
}

String errnoText(const wchar_t* what, int error) {
    String text(what);
    text.concat(std::strerror(error));
    return text;
}

// Why and where the parse stopped; thrown out of the handlers to end the parse at once.
struct Refusal {
    long long line;
    long long column;
    String message;
};

// Builds the Node tree from the SAX2 events and turns every refusal and error into a Refusal.
class TreeBuilder : public xercesc::DefaultHandler, public xercesc::XMLEntityResolver {
public:
    TreeBuilder() = default;
    TreeBuilder(const TreeBuilder&) = delete;
    TreeBuilder& operator=(const TreeBuilder&) = delete;

    Node* takeDocumentElement() { return m_DocumentElement.release(); }
    long long line() const {
        return m_Locator != nullptr ? static_cast<long long>(m_Locator->getLineNumber()) : 0;
    }
    long long column() const {
        return m_Locator != nullptr ? static_cast<long long>(m_Locator->getColumnNumber()) : 0;
    }

    void setDocumentLocator(const xercesc::Locator* const locator) override { m_Locator = locator; }

    void startElement(const XMLCh* const, const XMLCh* const, const XMLCh* const qname,
                      const xercesc::Attributes& attributes) override {
        if (static_cast<int>(m_OpenElements.size()) >= XmlQorParser::maxDepth) {
            refuse(L"elements are nested deeper than 256 levels");
        }
        std::unique_ptr<Node> node(new Node(toString(qname)));
        node->setLine(line());
        StringMap& map = node->getAttributes();
        const XMLSize_t count = attributes.getLength();
        map.reserve(static_cast<int>(count));
        for (XMLSize_t i = 0; i < count; ++i) {
            map.appendEntry(toString(attributes.getQName(i)), toString(attributes.getValue(i)));
        }
        Node* element = node.get();
        if (m_OpenElements.empty()) {
            m_DocumentElement = std::move(node);
        } else {
            m_OpenElements.back()->addChild(element);
            node.release();
        }
        m_OpenElements.push_back(element);
    }

    void endElement(const XMLCh* const, const XMLCh* const, const XMLCh* const) override {
        m_OpenElements.pop_back();
    }

    void startDTD(const XMLCh* const, const XMLCh* const, const XMLCh* const) override {
        refuse(L"a document type declaration is not accepted");
    }

    // Every external entity, DTD subset and schema the scanner asks for comes here.
    xercesc::InputSource* resolveEntity(xercesc::XMLResourceIdentifier* identifier) override {
        refuseEntity(identifier != nullptr ? identifier->getSystemId() : nullptr);
    }
    xercesc::InputSource* resolveEntity(const XMLCh* const, const XMLCh* const systemId) override {
        refuseEntity(systemId);
    }

    void warning(const xercesc::SAXParseException&) override {}
    void error(const xercesc::SAXParseException& e) override { throw refusalOf(e); }
    void fatalError(const xercesc::SAXParseException& e) override { throw refusalOf(e); }

private:
    [[noreturn]] void refuse(const wchar_t* message) const {
        throw Refusal{line(), column(), String(message)};
    }

    [[noreturn]] void refuseEntity(const XMLCh* systemId) const {
        String message(L"an external entity is not accepted: ");
        message.concat(toString(systemId));
        throw Refusal{line(), column(), message};
    }

    static Refusal refusalOf(const xercesc::SAXParseException& e) {
        return Refusal{static_cast<long long>(e.getLineNumber()),
                       static_cast<long long>(e.getColumnNumber()), toString(e.getMessage())};
    }

    const xercesc::Locator* m_Locator = nullptr;
    std::unique_ptr<Node> m_DocumentElement;
    // Not owned: every open element is owned by its parent or by m_DocumentElement.
    std::vector<Node*> m_OpenElements;
};

// Reads a file descriptor as it is (no path handling by the parser) and keeps the first
// read error, so that the failure names it instead of an early end of the document.
class DescriptorStream : public xercesc::BinInputStream {
public:
    DescriptorStream(int descriptor, int& readError)
        : m_Descriptor(descriptor), m_ReadError(readError) {}

    XMLFilePos curPos() const override { return m_Position; }

    XMLSize_t readBytes(XMLByte* const toFill, const XMLSize_t maxToRead) override {
        for (;;) {
            const ssize_t count = ::read(m_Descriptor, toFill, maxToRead);
            if (count >= 0) {
                m_Position += static_cast<XMLFilePos>(count);
                return static_cast<XMLSize_t>(count);
            }
            if (errno != EINTR) {
                m_ReadError = errno;
                return 0;
            }
        }
    }

    const XMLCh* getContentType() const override { return nullptr; }

private:
    int m_Descriptor;
    int& m_ReadError;
    XMLFilePos m_Position = 0;
};

class DescriptorInputSource : public xercesc::InputSource {
public:
    DescriptorInputSource(int descriptor, const XMLCh* systemId, int& readError)
        : xercesc::InputSource(systemId), m_Descriptor(descriptor), m_ReadError(readError) {}

    xercesc::BinInputStream* makeStream() const override {
        return new DescriptorStream(m_Descriptor, m_ReadError);
    }

private:
    int m_Descriptor;
    int& m_ReadError;
};

int clampToInt(long long value) {
    return value > INT_MAX ? INT_MAX : static_cast<int>(value);
}

}  // namespace

namespace qorxml {

class DocumentSource {
public:
    virtual ~DocumentSource() = default;
    virtual xercesc::InputSource& input() = 0;
    // The errno of a failed read, or 0.
    virtual int readError() const { return 0; }
};

}  // namespace qorxml

namespace {

class MemorySource : public qorxml::DocumentSource {
public:
    MemorySource(const char* data, std::size_t length, const String& systemId)
        : m_SystemId(toXmlText(systemId)),
          m_Input(reinterpret_cast<const XMLByte*>(data), length, m_SystemId.c_str(), false) {}
    xercesc::InputSource& input() override { return m_Input; }

private:
    XmlText m_SystemId;
    xercesc::MemBufInputSource m_Input;
};

class FileSource : public qorxml::DocumentSource {
public:
    // Takes ownership of descriptor.
    FileSource(int descriptor, const String& path)
        : m_Descriptor(descriptor),
          m_SystemId(toXmlText(path)),
          m_Input(descriptor, m_SystemId.c_str(), m_ReadError) {}
    ~FileSource() override { ::close(m_Descriptor); }
    FileSource(const FileSource&) = delete;
    FileSource& operator=(const FileSource&) = delete;

    xercesc::InputSource& input() override { return m_Input; }
    int readError() const override { return m_ReadError; }

private:
    int m_Descriptor;
    int m_ReadError = 0;
    XmlText m_SystemId;
    DescriptorInputSource m_Input;
};

void configureHardened(xercesc::SAX2XMLReaderImpl& reader, xercesc::SecurityManager& security) {
    reader.setFeature(XMLUni::fgSAX2CoreValidation, false);
    reader.setFeature(XMLUni::fgSAX2CoreNameSpaces, false);
    reader.setFeature(XMLUni::fgSAX2CoreNameSpacePrefixes, false);
    reader.setFeature(XMLUni::fgXercesDynamic, false);
    reader.setFeature(XMLUni::fgXercesSchema, false);
    reader.setFeature(XMLUni::fgXercesSchemaFullChecking, false);
    reader.setFeature(XMLUni::fgXercesLoadSchema, false);
    reader.setFeature(XMLUni::fgXercesIdentityConstraintChecking, false);
    reader.setFeature(XMLUni::fgXercesLoadExternalDTD, false);
    reader.setFeature(XMLUni::fgXercesSkipDTDValidation, true);
    reader.setFeature(XMLUni::fgXercesDisableDefaultEntityResolution, true);
    reader.setFeature(XMLUni::fgXercesCacheGrammarFromParse, false);
    reader.setFeature(XMLUni::fgXercesUseCachedGrammarInParse, false);
    reader.setFeature(XMLUni::fgXercesContinueAfterFatalError, false);
    security.setEntityExpansionLimit(entityExpansionLimit);
    reader.setProperty(XMLUni::fgXercesSecurityManager, &security);
}

}  // namespace

XmlQorParser::XmlQorParser(const String& fileName, ParseNodeSink& sink) {
    qorxml::ensureXercesRuntime();
    const int descriptor = ::open(fileName.toPath().c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) {
        fail(fileName, 0, 0, errnoText(L"cannot open the file: ", errno));
        return;
    }
    FileSource source(descriptor, fileName);
    parse(source, fileName, sink);
}

XmlQorParser::XmlQorParser(const char* data, std::size_t length, const String& systemId,
                           ParseNodeSink& sink) {
    qorxml::ensureXercesRuntime();
    MemorySource source(data, length, systemId);
    parse(source, systemId, sink);
}

XmlQorParser::~XmlQorParser() = default;

void XmlQorParser::parse(qorxml::DocumentSource& source, const String& name, ParseNodeSink& sink) {
    // Declared in this order so that the reader, which points at both, goes first.
    TreeBuilder builder;
    xercesc::SecurityManager security;
    std::unique_ptr<xercesc::SAX2XMLReaderImpl> reader;
    try {
        reader.reset(new xercesc::SAX2XMLReaderImpl());
        configureHardened(*reader, security);
        reader->setContentHandler(&builder);
        reader->setErrorHandler(&builder);
        reader->setLexicalHandler(&builder);
        reader->setDTDHandler(&builder);
        reader->setDeclarationHandler(&builder);
        reader->setXMLEntityResolver(&builder);
        reader->parse(source.input());
    } catch (const Refusal& refusal) {
        fail(name, refusal.line, refusal.column, refusal.message);
    } catch (const xercesc::OutOfMemoryException&) {
        fail(name, builder.line(), builder.column(), String(L"out of memory"));
    } catch (const xercesc::XMLException& e) {
        fail(name, builder.line(), builder.column(), toString(e.getMessage()));
    } catch (const xercesc::SAXException& e) {
        fail(name, builder.line(), builder.column(), toString(e.getMessage()));
    } catch (const std::bad_alloc&) {
        fail(name, builder.line(), builder.column(), String(L"out of memory"));
    }
    if (source.readError() != 0) {
        m_Error = 0;
        fail(name, 0, 0, errnoText(L"cannot read the file: ", source.readError()));
    }
    if (m_Error != 0) {
        return;
    }
    Node* documentElement = builder.takeDocumentElement();
    if (documentElement == nullptr) {
        fail(name, builder.line(), builder.column(), String(L"the document has no element"));
        return;
    }
    sink.setDocumentElement(documentElement);
}

void XmlQorParser::fail(const String& name, long long line, long long column,
                        const String& message) {
    if (m_Error != 0) {
        return;
    }
    m_Error = 1;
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
