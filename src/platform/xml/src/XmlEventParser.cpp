/*
 * Parses a document and hands it to an XmlEventHandler as UTF-8 events. The three public parse
 * methods differ only in the source they build; parse() then runs parseHardened with an
 * EventBridge, which converts each SAX2 event and calls the handler. When the handler returns
 * false, the bridge notes it and throws, and parse() takes the message from the handler instead of
 * the failure. Text may arrive in pieces, so the bridge carries a split surrogate pair from one
 * piece to the next.
 */
#include <qor/XmlEventParser.h>

#include "HardenedParse.h"

#include <qor/String.h>
#include <qor/Utf16.h>
#include <qor/Utf8.h>

#include <xercesc/sax2/Attributes.hpp>

#include <fcntl.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

using qorxml::XmlText;

namespace {

// One wide character has to hold the whole code point, which relies on a 32-bit wchar_t as on
// Linux.
void appendCodePoint(std::string& out, char32_t c) {
    const wchar_t wide = static_cast<wchar_t>(c);
    encodeUtf8(std::wstring_view(&wide, 1), out);
}

// UTF-16 to UTF-8, ASCII without a call. pendingHigh as for Utf16::decode.
void appendUtf8(std::string& out, const XMLCh* text, std::size_t length, char16_t& pendingHigh) {
    Utf16::decode(std::u16string_view(text, length), pendingHigh, [&out](char32_t c) {
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else {
            appendCodePoint(out, c);
        }
    });
}

// For names and values, which arrive whole: a high surrogate at the end can find no partner later,
// so it becomes U+FFFD at once. Null adds nothing.
void appendUtf8(std::string& out, const XMLCh* text) {
    if (text == nullptr) {
        return;
    }
    char16_t pending = 0;
    appendUtf8(out, text, std::char_traits<XMLCh>::length(text), pending);
    if (pending != 0) {
        appendCodePoint(out, 0xFFFD);
    }
}

// A path or name for Xerces's system id: ASCII as it is, anything else as U+FFFD. It is only
// a label; messages use the name itself.
XmlText systemIdOf(const std::string& name) {
    XmlText id;
    id.reserve(name.size());
    for (unsigned char c : name) {
        // Works byte by byte, so a character of two UTF-8 bytes becomes two U+FFFD.
        id.push_back(c < 0x80 ? static_cast<XMLCh>(c) : static_cast<XMLCh>(0xFFFD));
    }
    return id;
}

// Turns the SAX2 events into XmlEventHandler calls with UTF-8 text.
class EventBridge : public qorxml::HardenedHandler {
public:
    explicit EventBridge(XmlEventHandler& handler) : m_Handler(handler) {}

    void startElement(const XMLCh* const, const XMLCh* const, const XMLCh* const qname,
                      const xercesc::Attributes& attributes) override {
        // Comes first, so that an element nested too deeply is refused before the handler hears of
        // it.
        enterElement();
        // A surrogate still pending belongs to the text before this tag and must reach the handler
        // before the element does.
        endText();
        m_Name.clear();
        appendUtf8(m_Name, qname);
        const XMLSize_t count = attributes.getLength();
        // Every name and value goes into one buffer first, so that no view moves afterwards.
        m_AttributeText.clear();
        m_Bounds.clear();
        for (XMLSize_t i = 0; i < count; ++i) {
            const std::size_t nameStart = m_AttributeText.size();
            appendUtf8(m_AttributeText, attributes.getQName(i));
            const std::size_t valueStart = m_AttributeText.size();
            appendUtf8(m_AttributeText, attributes.getValue(i));
            // Offsets stay right when the buffer grows, where views would dangle. For a="xy" b="z"
            // the buffer becomes "axybz" with the bounds {0,1,3} and {3,4,5}; the second name is
            // then substr(3, 1) and its value substr(4, 1).
            m_Bounds.push_back({nameStart, valueStart, m_AttributeText.size()});
        }
        m_Attributes.clear();
        const std::string_view text(m_AttributeText);
        for (const Bounds& b : m_Bounds) {
            m_Attributes.push_back(
                {text.substr(b.name, b.value - b.name), text.substr(b.value, b.end - b.value)});
        }
        // Without attributes the count is 0 and the pointer must not be read.
        check(m_Handler.startElement(m_Name, m_Attributes.data(), m_Attributes.size()));
    }

    void endElement(const XMLCh* const, const XMLCh* const, const XMLCh* const qname) override {
        endText();
        m_Name.clear();
        appendUtf8(m_Name, qname);
        check(m_Handler.endElement(m_Name));
        leaveElement();
    }

    // The parser may split a pair between two calls. For D83D then DE00, the first call leaves
    // D83D in m_PendingHigh and delivers nothing; the second delivers the four bytes of U+1F600.
    void characters(const XMLCh* const chars, const XMLSize_t length) override {
        m_Text.clear();
        appendUtf8(m_Text, chars, length, m_PendingHigh);
        if (!m_Text.empty()) {
            check(m_Handler.characters(m_Text));
        }
    }

private:
    struct Bounds {
        std::size_t name;
        std::size_t value;
        std::size_t end;
    };

    // A high surrogate left at the end of a text has no partner.
    void endText() {
        if (m_PendingHigh != 0) {
            m_PendingHigh = 0;
            check(m_Handler.characters("\xEF\xBF\xBD"));
        }
    }

    // The handler's own reason is kept by the handler; the parse only needs to stop here.
    void check(bool goOn) {
        if (!goOn) {
            // Set before the throw, so that parse() can tell this stop from the refusals of
            // HardenedHandler, which bring their own message.
            m_Refused = true;
            refuse(XmlText());
        }
    }

public:
    bool refused() const { return m_Refused; }

private:
    XmlEventHandler& m_Handler;
    std::string m_Name;
    std::string m_Text;
    std::string m_AttributeText;
    std::vector<Bounds> m_Bounds;
    std::vector<XmlAttribute> m_Attributes;
    char16_t m_PendingHigh = 0;
    bool m_Refused = false;
};

std::string utf8Of(const XmlText& text) {
    std::string out;
    appendUtf8(out, text.c_str());
    return out;
}

}  // namespace

XmlEventHandler::~XmlEventHandler() = default;

bool XmlEventHandler::refuse(std::string message) {
    m_Refusal = std::move(message);
    return false;
}

bool XmlEventParser::parseDescriptor(int descriptor, const std::string& name,
                                     XmlEventHandler& handler) {
    // The temporary source lives until the full expression ends, hence through the whole parse.
    // The false leaves the descriptor open for the caller.
    return parse(*qorxml::descriptorSource(descriptor, false, systemIdOf(name)), name, handler);
}

bool XmlEventParser::parseFile(const std::string& path, XmlEventHandler& handler) {
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) {
        fail(path, 0, 0, std::string("cannot open the file: ") + std::strerror(errno));
        return false;
    }
    // From here the source owns the descriptor and closes it when the parse is over.
    return parse(*qorxml::descriptorSource(descriptor, true, systemIdOf(path)), path, handler);
}

bool XmlEventParser::parseMemory(const char* data, std::size_t length, const std::string& name,
                                 XmlEventHandler& handler) {
    return parse(*qorxml::memorySource(data, length, systemIdOf(name)), name, handler);
}

bool XmlEventParser::parse(qorxml::DocumentSource& source, const std::string& name,
                           XmlEventHandler& handler) {
    // Clears the last result, so one parser can read several documents in turn.
    m_ErrorLine = 0;
    m_ErrorText.clear();
    EventBridge bridge(handler);
    qorxml::ParseFailure failure;
    if (qorxml::parseHardened(source, bridge, failure)) {
        return true;
    }
    std::string message;
    // A failed read wins even over a refusal by the handler, and its message has to be made from
    // the errno, since failure.message is empty then.
    if (failure.readError != 0) {
        message = std::string("cannot read the file: ") + std::strerror(failure.readError);
    } else if (bridge.refused()) {
        message = handler.getRefusal();
    } else {
        message = utf8Of(failure.message);
    }
    fail(name, failure.line, failure.column, message);
    return false;
}

void XmlEventParser::fail(const std::string& name, long long line, long long column,
                          const std::string& message) {
    m_ErrorLine = line;
    m_ErrorText = name + ":" + std::to_string(line) + ":" + std::to_string(column) + ": " + message;
}
