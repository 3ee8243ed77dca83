// The hardened Xerces-C SAX2 set-up that both front ends share: the document sources, a
// handler base that refuses a DOCTYPE, every external entity and deep nesting and turns every
// error into a refusal, and the parse itself with the reader's features fixed.
#pragma once

#include <xercesc/sax/InputSource.hpp>
#include <xercesc/sax/Locator.hpp>
#include <xercesc/sax2/DefaultHandler.hpp>
#include <xercesc/util/XMLEntityResolver.hpp>

#include <cstddef>
#include <memory>
#include <string>

namespace qorxml {

typedef std::basic_string<XMLCh> XmlText;

XmlText toXmlText(const char16_t* text);

// Why and where a parse stopped. readError is the errno of a failed read (then line and
// column are 0), else 0.
struct ParseFailure {
    long long line = 0;
    long long column = 0;
    XmlText message;
    int readError = 0;
};

class DocumentSource {
public:
    virtual ~DocumentSource() = default;
    virtual xercesc::InputSource& input() = 0;
    // The errno of a failed read, or 0.
    virtual int readError() const { return 0; }
};

// Both start the Xerces-C runtime, which every source and parse needs.
std::unique_ptr<DocumentSource> memorySource(const char* data, std::size_t length,
                                             const XmlText& systemId);
// Reads descriptor as it is (no path handling by the parser); closes it at the end only when
// owned.
std::unique_ptr<DocumentSource> descriptorSource(int descriptor, bool owned,
                                                 const XmlText& systemId);

class HardenedHandler : public xercesc::DefaultHandler, public xercesc::XMLEntityResolver {
public:
    HardenedHandler() = default;
    HardenedHandler(const HardenedHandler&) = delete;
    HardenedHandler& operator=(const HardenedHandler&) = delete;

    long long line() const;
    long long column() const;

    void setDocumentLocator(const xercesc::Locator* const locator) override;
    void startDTD(const XMLCh* const, const XMLCh* const, const XMLCh* const) override;
    // Every external entity, DTD subset and schema the scanner asks for comes here.
    xercesc::InputSource* resolveEntity(xercesc::XMLResourceIdentifier* identifier) override;
    xercesc::InputSource* resolveEntity(const XMLCh* const, const XMLCh* const systemId) override;
    void warning(const xercesc::SAXParseException&) override {}
    void error(const xercesc::SAXParseException& e) override;
    void fatalError(const xercesc::SAXParseException& e) override;

protected:
    // Called at every element start and end; refuses nesting deeper than
    // XmlQorParser::MaxDepth.
    void enterElement();
    void leaveElement() { --m_Depth; }
    // Ends the parse here with message.
    [[noreturn]] void refuse(const XmlText& message) const;

private:
    const xercesc::Locator* m_Locator = nullptr;
    int m_Depth = 0;
};

// Parses the source into handler; false with failure filled when it was refused or failed.
bool parseHardened(DocumentSource& source, HardenedHandler& handler, ParseFailure& failure);

}  // namespace qorxml
