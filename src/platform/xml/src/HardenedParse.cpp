/*
 * Runs a Xerces-C SAX2 parse over memory or a descriptor and turns a refusal, a parser error or a
 * failed read into one ParseFailure. A caller gets a DocumentSource from memorySource or
 * descriptorSource, which start the runtime first, and passes it with a HardenedHandler to
 * parseHardened. The reader pulls bytes through the source and calls the handler, which stops the
 * parse by throwing a Refusal. A failed read is not thrown: the stream reports an end of input and
 * leaves the errno in the source, where parseHardened looks afterwards.
 */
#include "HardenedParse.h"

#include "XercesRuntime.h"

#include <qor/XmlQorParser.h>

#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/parsers/SAX2XMLReaderImpl.hpp>
#include <xercesc/sax/SAXParseException.hpp>
#include <xercesc/util/BinInputStream.hpp>
#include <xercesc/util/OutOfMemoryException.hpp>
#include <xercesc/util/SecurityManager.hpp>
#include <xercesc/util/XMLException.hpp>
#include <xercesc/util/XMLResourceIdentifier.hpp>
#include <xercesc/util/XMLUni.hpp>

#include <unistd.h>

#include <cerrno>
#include <new>

using xercesc::XMLUni;

namespace qorxml {

namespace {

// Bound on expansions of declared entities. Documents never declare any (a document type
// declaration is refused), so this only backs that refusal up.
const XMLSize_t EntityExpansionLimit = 1000;

// Thrown out of the handlers to end the parse at once.
struct Refusal {
    long long line;
    long long column;
    // A copy, since the text of a Xerces-C exception goes away with the exception.
    XmlText message;
};

// Keeps the first read error, so that the failure names it instead of an early end of the
// document.
class DescriptorStream : public xercesc::BinInputStream {
public:
    DescriptorStream(int descriptor, int& readError)
        : m_Descriptor(descriptor), m_ReadError(readError) {}

    XMLFilePos curPos() const override { return m_Position; }

    // A result of 0 means end of input to Xerces-C, so a failed read looks like a document cut
    // short. Only m_ReadError tells the two apart. A read interrupted by a signal is tried again;
    // other errors, EAGAIN included, end the input.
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
    // Refers to the int in DescriptorSource, because the parser deletes the stream before
    // parseHardened asks for the error.
    int& m_ReadError;
    XMLFilePos m_Position = 0;
};

class DescriptorInputSource : public xercesc::InputSource {
public:
    DescriptorInputSource(int descriptor, const XMLCh* systemId, int& readError)
        : xercesc::InputSource(systemId), m_Descriptor(descriptor), m_ReadError(readError) {}

    // The parser owns and deletes the stream, which leaves the descriptor open; closing is up to
    // DescriptorSource. A second stream would go on from the current file position, not from the
    // start.
    xercesc::BinInputStream* makeStream() const override {
        return new DescriptorStream(m_Descriptor, m_ReadError);
    }

private:
    int m_Descriptor;
    int& m_ReadError;
};

class MemorySource : public DocumentSource {
public:
    MemorySource(const char* data, std::size_t length, const XmlText& systemId)
        : m_SystemId(systemId),
          m_Input(reinterpret_cast<const XMLByte*>(data), length, m_SystemId.c_str(), false) {}
    xercesc::InputSource& input() override { return m_Input; }

private:
    // Must stay declared before m_Input, whose initialiser uses its text.
    XmlText m_SystemId;
    xercesc::MemBufInputSource m_Input;
};

class DescriptorSource : public DocumentSource {
public:
    DescriptorSource(int descriptor, bool owned, const XmlText& systemId)
        : m_Descriptor(descriptor),
          m_Owned(owned),
          m_SystemId(systemId),
          m_Input(descriptor, m_SystemId.c_str(), m_ReadError) {}
    ~DescriptorSource() override {
        if (m_Owned) {
            ::close(m_Descriptor);
        }
    }
    // A copy would close an owned descriptor twice, and its m_Input would still write to the first
    // object's m_ReadError.
    DescriptorSource(const DescriptorSource&) = delete;
    DescriptorSource& operator=(const DescriptorSource&) = delete;

    xercesc::InputSource& input() override { return m_Input; }
    int readError() const override { return m_ReadError; }

private:
    int m_Descriptor;
    bool m_Owned;
    int m_ReadError = 0;
    XmlText m_SystemId;
    DescriptorInputSource m_Input;
};

// Has to run before parse(), as the reader rejects feature changes during one. Validation, schema
// and DTD loading are off, so no grammar is needed; with namespaces off, handlers must use the
// qname argument.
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
    // Without this, the scanner would open an entity itself if a resolver returned null.
    reader.setFeature(XMLUni::fgXercesDisableDefaultEntityResolution, true);
    reader.setFeature(XMLUni::fgXercesCacheGrammarFromParse, false);
    reader.setFeature(XMLUni::fgXercesUseCachedGrammarInParse, false);
    reader.setFeature(XMLUni::fgXercesContinueAfterFatalError, false);
    security.setEntityExpansionLimit(EntityExpansionLimit);
    reader.setProperty(XMLUni::fgXercesSecurityManager, &security);
}

Refusal refusalOf(const xercesc::SAXParseException& e) {
    return Refusal{static_cast<long long>(e.getLineNumber()),
                   static_cast<long long>(e.getColumnNumber()), toXmlText(e.getMessage())};
}

}  // namespace

// Null gives an empty text, because constructing a string from a null pointer is undefined.
XmlText toXmlText(const char16_t* text) {
    return text != nullptr ? XmlText(text) : XmlText();
}

std::unique_ptr<DocumentSource> memorySource(const char* data, std::size_t length,
                                             const XmlText& systemId) {
    // Comes first because input sources allocate through the memory manager that Initialize sets
    // up.
    ensureXercesRuntime();
    return std::unique_ptr<DocumentSource>(new MemorySource(data, length, systemId));
}

std::unique_ptr<DocumentSource> descriptorSource(int descriptor, bool owned,
                                                 const XmlText& systemId) {
    ensureXercesRuntime();
    return std::unique_ptr<DocumentSource>(new DescriptorSource(descriptor, owned, systemId));
}

long long HardenedHandler::line() const {
    return m_Locator != nullptr ? static_cast<long long>(m_Locator->getLineNumber()) : 0;
}

long long HardenedHandler::column() const {
    return m_Locator != nullptr ? static_cast<long long>(m_Locator->getColumnNumber()) : 0;
}

void HardenedHandler::setDocumentLocator(const xercesc::Locator* const locator) {
    m_Locator = locator;
}

// Arrives through the lexical handler interface, so this refusal depends on the setLexicalHandler
// call in parseHardened.
void HardenedHandler::startDTD(const XMLCh* const, const XMLCh* const, const XMLCh* const) {
    refuse(u"a document type declaration is not accepted");
}

// The reader calls this overload; it passes the system id on to the SAX one. Neither returns,
// since refuse() throws, so no input source is ever handed back.
xercesc::InputSource* HardenedHandler::resolveEntity(xercesc::XMLResourceIdentifier* identifier) {
    return resolveEntity(nullptr, identifier != nullptr ? identifier->getSystemId() : nullptr);
}

xercesc::InputSource* HardenedHandler::resolveEntity(const XMLCh* const,
                                                     const XMLCh* const systemId) {
    XmlText message(u"an external entity is not accepted: ");
    message.append(toXmlText(systemId));
    refuse(message);
}

// SAX would let the parse go on after such an error; throwing makes it as final as a fatal one.
// The position comes from the exception, not from the locator.
void HardenedHandler::error(const xercesc::SAXParseException& e) {
    throw refusalOf(e);
}

void HardenedHandler::fatalError(const xercesc::SAXParseException& e) {
    throw refusalOf(e);
}

// The check precedes the increment: the 256th nested element finds a depth of 255 and passes, the
// 257th finds 256 and is refused. Siblings do not add up as long as each end calls leaveElement().
// The depth is not reset after a refusal, so each parse needs a new handler.
void HardenedHandler::enterElement() {
    if (m_Depth >= XmlQorParser::MaxDepth) {
        refuse(u"elements are nested deeper than 256 levels");
    }
    ++m_Depth;
}

void HardenedHandler::refuse(const XmlText& message) const {
    throw Refusal{line(), column(), message};
}

// Returns only after the reader is destroyed. Exceptions of types not caught here, such as one
// thrown by a caller's own event handler, pass through to the caller.
bool parseHardened(DocumentSource& source, HardenedHandler& handler, ParseFailure& failure) {
    bool parsed = false;
    // Declared in this order so that the reader, which points at it, goes first.
    xercesc::SecurityManager security;
    try {
        std::unique_ptr<xercesc::SAX2XMLReaderImpl> reader(new xercesc::SAX2XMLReaderImpl());
        configureHardened(*reader, security);
        reader->setContentHandler(&handler);
        reader->setErrorHandler(&handler);
        reader->setLexicalHandler(&handler);
        reader->setDTDHandler(&handler);
        reader->setDeclarationHandler(&handler);
        // One object serves all these interfaces; a call dropped here would silently disable the
        // callbacks behind it.
        reader->setXMLEntityResolver(&handler);
        reader->parse(source.input());
        parsed = true;
    } catch (const Refusal& refusal) {
        failure = ParseFailure{refusal.line, refusal.column, refusal.message, 0};
    } catch (const xercesc::OutOfMemoryException&) {
        failure = ParseFailure{handler.line(), handler.column(), u"out of memory", 0};
    } catch (const xercesc::XMLException& e) {
        failure = ParseFailure{handler.line(), handler.column(), toXmlText(e.getMessage()), 0};
    } catch (const xercesc::SAXException& e) {
        failure = ParseFailure{handler.line(), handler.column(), toXmlText(e.getMessage()), 0};
    } catch (const std::bad_alloc&) {
        failure = ParseFailure{handler.line(), handler.column(), u"out of memory", 0};
    }
    // Checked last, so that a failed read replaces the syntax error it usually causes. With EIO in
    // mid-document the parser complains of an early end, but the caller gets EIO at 0:0. It also
    // fails a parse that seemed complete.
    if (source.readError() != 0) {
        failure = ParseFailure{0, 0, XmlText(), source.readError()};
        return false;
    }
    return parsed;
}

}  // namespace qorxml
