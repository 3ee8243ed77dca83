// The XML front end: exact text, encodings, tree shape, hand-over and the refusal of hostile
// or malformed documents.
#include <qor/XmlQorParser.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "TempDir.h"
#include "XercesRuntime.h"

namespace {

// What is left of a parse once its parser and sink are gone: the tree, owned here, and copies of
// the error details. After a refused document the tree is null.
struct Parsed {
    std::unique_ptr<Node> document;
    int error = 0;
    std::string errorText;
    int line = 0;
    int column = 0;
};

// Parses a text held in memory. The name only labels the text in error messages; no such file has
// to exist.
Parsed parseMemory(const std::string& text, const char* name = "doc.xml") {
    Parsed parsed;
    // Declared outside the inner block, so that the sink outlives the parser that fills it.
    ParseNodeSink sink;
    {
        XmlQorParser parser(text.data(), text.size(), String(name), sink);
        parsed.error = parser.getError();
        parsed.errorText = parser.getErrorText().toUtf8();
        parsed.line = parser.getErrorLine();
        parsed.column = parser.getErrorColumn();
    }
    // Taken after the parser has been destroyed, so each test using this helper also checks that
    // the tree stands without it. The sink gives up ownership, which the unique_ptr takes over.
    parsed.document.reset(sink.getNode(ParseNodeSink::DocumentElement));
    return parsed;
}

// The result of getEntry is dropped, so an empty answer does not prove that the attribute is
// there. Where that matters, the count of attributes is checked as well.
std::wstring attribute(const Node& node, const wchar_t* name) {
    String value;
    node.getAttributes().getEntry(name, value);
    return value.wstr();
}

// Returns a reference to the node's list, not a copy; the document must stay alive while it is
// used.
const Node::NodeList& children(const Node& node) {
    const Node::NodeList* list = nullptr;
    EXPECT_EQ(node.getChildren(&list), 0);
    return *list;
}

// Encodes code points as UTF-16 bytes with a byte order mark in front. A surrogate value in the
// input is written as it stands, which lets a test build a broken pair on purpose.
std::string utf16(const std::u32string& text, bool bigEndian) {
    std::u16string units;
    for (char32_t c : text) {
        if (c >= 0x10000) {
            // Values above 0xFFFF become two units. For U+1F600 the rest is 0xF600: its upper bits
            // 0x3D give 0xD83D, its lower ten bits 0x200 give 0xDE00.
            units.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
            units.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
        } else {
            units.push_back(static_cast<char16_t>(c));
        }
    }
    std::string bytes = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
    for (char16_t u : units) {
        const char high = static_cast<char>(u >> 8);
        const char low = static_cast<char>(u & 0xFF);
        // The mark and the units must use the same byte order, as the parser picks its decoder by
        // the mark.
        bytes += bigEndian ? std::string{high, low} : std::string{low, high};
    }
    return bytes;
}

using testsupport::TempDir;

TEST(XmlFrontEnd, NamesAndAttributesArriveAsExactUtf32) {
    // U+1F600 given once as UTF-8 bytes and once as a character reference.
    const Parsed parsed = parseMemory(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<r\xC3\xA9seau a=\"\xF0\x9F\x98\x80|&#x1F600;|&#233;&lt;\" empty=\"\" "
        "sp=\" x  y \"/>");
    ASSERT_EQ(parsed.error, 0) << parsed.errorText;
    ASSERT_TRUE(parsed.document);
    EXPECT_EQ(parsed.document->getName().wstr(), L"r\u00e9seau");
    EXPECT_EQ(attribute(*parsed.document, L"a"), L"\U0001F600|\U0001F600|\u00e9<");
    EXPECT_EQ(attribute(*parsed.document, L"empty"), L"");
    EXPECT_EQ(attribute(*parsed.document, L"sp"), L" x  y ");
    // The count shows that the attribute with the empty value really arrived instead of being
    // dropped.
    EXPECT_EQ(parsed.document->getAttributes().getCount(), 3);
    EXPECT_FALSE(parsed.document->hasChildren());
}

// The same characters must come out whatever bytes carried them. The declaration "UTF-16" names no
// byte order, so the mark decides between the two variants. ISO-8859-1 has no code for U+1F600,
// which is why its row expects two characters only.
TEST(XmlFrontEnd, DeclaredEncodingIsHonoured) {
    const std::u32string body = U"<r a=\"\u00e9\u00ff\U0001F600\"/>";
    struct Case {
        const char* name;
        std::string bytes;
        std::wstring expected;
    };
    const Case cases[] = {
        {"UTF-8",
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?><r a=\"\xC3\xA9\xC3\xBF\xF0\x9F\x98\x80\"/>",
         L"\u00e9\u00ff\U0001F600"},
        {"UTF-16LE with BOM", utf16(U"<?xml version=\"1.0\" encoding=\"UTF-16\"?>" + body, false),
         L"\u00e9\u00ff\U0001F600"},
        {"UTF-16BE with BOM", utf16(U"<?xml version=\"1.0\" encoding=\"UTF-16\"?>" + body, true),
         L"\u00e9\u00ff\U0001F600"},
        {"ISO-8859-1", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><r a=\"\xE9\xFF\"/>",
         L"\u00e9\u00ff"},
        // A high surrogate right before the closing quote gets past the parser; it must not
        // reach String as half a character.
        {"UTF-16 unpaired surrogate", utf16(U"<r a=\"x\xD800\"/>", false), L"x\uFFFD"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Parsed parsed = parseMemory(c.bytes);
        ASSERT_EQ(parsed.error, 0) << parsed.errorText;
        ASSERT_TRUE(parsed.document);
        EXPECT_EQ(attribute(*parsed.document, L"a"), c.expected);
    }
}

// Comment, text and processing instruction leave no nodes, so six items in the top element give
// three children. The two b elements stay apart, and the y attribute shows that the second one
// comes last.
TEST(XmlFrontEnd, TreeKeepsDocumentOrderAndIgnoresText) {
    const Parsed parsed =
        parseMemory("<top><!-- c --><b/>text<a x=\"1\"><d/><c/></a><?pi data?><b y=\"2\"/></top>");
    ASSERT_EQ(parsed.error, 0) << parsed.errorText;
    const Node::NodeList& top = children(*parsed.document);
    ASSERT_EQ(top.size(), 3u);
    EXPECT_EQ(top[0]->getName().wstr(), L"b");
    EXPECT_EQ(top[1]->getName().wstr(), L"a");
    EXPECT_EQ(top[2]->getName().wstr(), L"b");
    EXPECT_EQ(attribute(*top[2], L"y"), L"2");
    ASSERT_TRUE(top[1]->hasChildren());
    // d stands before c in the text, so an order by name would be noticed.
    const Node::NodeList& inner = children(*top[1]);
    ASSERT_EQ(inner.size(), 2u);
    EXPECT_EQ(inner[0]->getName().wstr(), L"d");
    EXPECT_EQ(inner[1]->getName().wstr(), L"c");
    EXPECT_FALSE(top[0]->hasChildren());
}

// Selectors 0 and 3 are asked first and must neither yield the document nor use it up. After
// selector 4 has handed it over, the caller owns it, and a second request gives null, so that it
// is not deleted twice.
TEST(XmlFrontEnd, SinkHandsTheDocumentElementOverOnceForSelectorFourOnly) {
    const std::string text = "<r/>";
    ParseNodeSink sink;
    XmlQorParser parser(text.data(), text.size(), String("doc.xml"), sink);
    ASSERT_EQ(parser.getError(), 0);
    EXPECT_TRUE(parser.getErrorText().isEmpty());
    EXPECT_EQ(sink.getNode(0), nullptr);
    EXPECT_EQ(sink.getNode(3), nullptr);
    std::unique_ptr<Node> document(sink.getNode(4));
    ASSERT_TRUE(document);
    EXPECT_EQ(document->getName().wstr(), L"r");
    EXPECT_EQ(sink.getNode(4), nullptr);
}

// The range tables cost more than the rest of start-up; nothing a scan parses needs them: not
// the shipped configuration, nor attributes of the types that schemas check by pattern.
TEST(XmlFrontEnd, ParsingBuildsNoRegularExpressionTables) {
    // A negative count means that the library in use offers no counter, so there is nothing to
    // compare.
    if (qorxml::rangeTableBuilds() < 0) {
        GTEST_SKIP() << "the system's Xerces-C does not count its table builds";
    }
    ParseNodeSink sink;
    XmlQorParser configuration(String(RAVLON_SOURCE_DIR "/etc/ravlon.xml"), sink);
    ASSERT_EQ(configuration.getError(), 0) << configuration.getErrorText().toUtf8();
    const Parsed typed = parseMemory("<r xmlns:n=\"urn:x\" n:a=\"x-1\" xml:lang=\"en-GB\"/>");
    ASSERT_EQ(typed.error, 0) << typed.errorText;
    // The counter is not reset or read beforehand, so tables built by an earlier parse in the same
    // process would fail this check too.
    EXPECT_EQ(qorxml::rangeTableBuilds(), 0);
}

TEST(XmlFrontEnd, ParsesFilesAndNamesAMissingOne) {
    TempDir dir;
    const std::string path = dir.write("c.xml", "<r a=\"1\"><s/></r>");
    {
        ParseNodeSink sink;
        XmlQorParser parser(String(path.c_str()), sink);
        ASSERT_EQ(parser.getError(), 0) << parser.getErrorText().toUtf8();
        std::unique_ptr<Node> document(sink.getNode(4));
        ASSERT_TRUE(document);
        EXPECT_EQ(attribute(*document, L"a"), L"1");
    }
    const std::string missing = path + ".missing";
    ParseNodeSink sink;
    XmlQorParser parser(String(missing.c_str()), sink);
    EXPECT_NE(parser.getError(), 0);
    // Finding the prefix at position 0 means that the message starts with it. Nothing was parsed,
    // so line and column are both 0, unlike the positions from 1 upwards given for malformed text.
    EXPECT_EQ(parser.getErrorText().toUtf8().rfind(missing + ":0:0: cannot open the file: ", 0), 0u)
        << parser.getErrorText().toUtf8();
    EXPECT_EQ(sink.getNode(4), nullptr);
}

// None of these may be opened and read like a file: a pipe without a writer would block the test
// and /dev/zero would never end. The refusal has to come from the kind of file, before any content
// is asked for.
TEST(XmlFrontEnd, OnlyARegularFileIsRead) {
    TempDir dir;
    const std::string fifo = dir.file("fifo.xml");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const struct {
        std::string path;
        const char* message;
    } cases[] = {
        {dir.path(), "cannot open the file: it is not a regular file"},
        {fifo, "cannot open the file: it is not a regular file"},
        {"/dev/zero", "cannot open the file: it is not a regular file"},
    };
    for (const auto& c : cases) {
        ParseNodeSink sink;
        XmlQorParser parser(String(c.path.c_str()), sink);
        EXPECT_NE(parser.getError(), 0) << c.path;
        EXPECT_NE(parser.getErrorText().toUtf8().find(c.message), std::string::npos)
            << parser.getErrorText().toUtf8();
        EXPECT_EQ(sink.getNode(4), nullptr);
    }
}

TEST(XmlFrontEnd, ErrorTextNamesFileLineAndColumn) {
    const Parsed parsed = parseMemory("<r>\n  <a></b>\n</r>\n", "conf/broken.xml");
    EXPECT_EQ(parsed.error, 1);
    EXPECT_FALSE(parsed.document);
    // The wrong end tag is in the second line. The exact column is left open, but the message must
    // repeat the one the parser reports.
    EXPECT_EQ(parsed.line, 2);
    EXPECT_GT(parsed.column, 1);
    const std::string prefix = "conf/broken.xml:2:" + std::to_string(parsed.column) + ": ";
    EXPECT_EQ(parsed.errorText.rfind(prefix, 0), 0u) << parsed.errorText;
    // Something has to follow the position, so a message without a reason fails.
    EXPECT_GT(parsed.errorText.size(), prefix.size());
}

TEST(XmlFrontEnd, LargeDocumentsParseInLinearTime) {
    // One element gets a value of 1 MiB and 100,000 further attributes. A duplicate check that
    // compares them pairwise would need about five billion comparisons.
    std::string text = "<TableGroup big=\"" + std::string(1 << 20, 'v') + "\"";
    for (int i = 0; i < 100000; ++i) {
        text += " a" + std::to_string(i) + "=\"" + std::to_string(i) + "\"";
    }
    text += ">";
    for (int i = 0; i < 10000; ++i) {
        text += "<Table name=\"t" + std::to_string(i) + "\"><Columns/></Table>";
    }
    text += "</TableGroup>";
    const auto start = std::chrono::steady_clock::now();
    const Parsed parsed = parseMemory(text);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    ASSERT_EQ(parsed.error, 0) << parsed.errorText;
    EXPECT_EQ(attribute(*parsed.document, L"big").size(), 1u << 20);
    // Looks at the last attribute, and below at the last table, so that a document cut short would
    // not pass.
    EXPECT_EQ(attribute(*parsed.document, L"a99999"), L"99999");
    const Node::NodeList& tables = children(*parsed.document);
    ASSERT_EQ(tables.size(), 10000u);
    EXPECT_EQ(attribute(*tables[9999], L"name"), L"t9999");
    // Far above the usual second, so that a loaded machine running the sanitizer build passes;
    // comparing every attribute with every other would take about a minute here.
    EXPECT_LT(elapsed, std::chrono::seconds(30));
}

// The outermost element counts as a level, so this text is exactly MaxDepth deep and must still be
// accepted.
TEST(XmlFrontEnd, NestingUpToTheLimitIsAccepted) {
    std::string text;
    for (int i = 0; i < XmlQorParser::MaxDepth; ++i) {
        text += "<e>";
    }
    for (int i = 0; i < XmlQorParser::MaxDepth; ++i) {
        text += "</e>";
    }
    const Parsed parsed = parseMemory(text);
    EXPECT_EQ(parsed.error, 0) << parsed.errorText;
    EXPECT_TRUE(parsed.document);
}

// Sees whether anything opened a file or connected to a loopback port while it watched.
class Tripwires {
public:
    // The files are written before the watches are set, so that this writing raises no event of
    // its own.
    explicit Tripwires(const TempDir& dir) {
        m_Secret = dir.write("secret.txt", "secret");
        // The entity is declared properly, so a parser that did load this file could resolve the
        // reference to it in the test documents.
        m_Dtd = dir.write("secret.dtd", "<!ENTITY leak \"secret\">");
        // Non-blocking, so that asking for events when there are none returns at once instead of
        // hanging the test.
        m_Inotify = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        ::inotify_add_watch(m_Inotify, m_Secret.c_str(), IN_OPEN | IN_ACCESS);
        ::inotify_add_watch(m_Inotify, m_Dtd.c_str(), IN_OPEN | IN_ACCESS);

        m_Listener = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Port 0 lets the system choose a free port; getsockname reads it back for the URL, so
        // parallel runs do not collide.
        address.sin_port = 0;
        EXPECT_EQ(::bind(m_Listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        // The kernel completes connections to a listening socket by itself and queues them, so one
        // made during a parse can still be found afterwards.
        EXPECT_EQ(::listen(m_Listener, 16), 0);
        socklen_t length = sizeof address;
        ::getsockname(m_Listener, reinterpret_cast<sockaddr*>(&address), &length);
        m_Url = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port));
    }
    ~Tripwires() {
        ::close(m_Inotify);
        ::close(m_Listener);
    }

    const std::string& secret() const { return m_Secret; }
    const std::string& dtd() const { return m_Dtd; }
    const std::string& url() const { return m_Url; }

    // With no event waiting, read fails and the answer is false. Reading takes the events out of
    // the queue, so an event is reported only once.
    bool fileTouched() const {
        char buffer[4096];
        return ::read(m_Inotify, buffer, sizeof buffer) > 0;
    }
    // An empty queue gives EAGAIN or EWOULDBLOCK. Any other error counts as a connection, so that
    // a listener that does not work fails the test instead of passing it.
    bool connectionSeen() const {
        const int connection = ::accept(m_Listener, nullptr, nullptr);
        if (connection >= 0) {
            ::close(connection);
            return true;
        }
        return errno != EAGAIN && errno != EWOULDBLOCK;
    }

private:
    std::string m_Secret;
    std::string m_Dtd;
    // Ends with the port, without a slash; the documents add their own path.
    std::string m_Url;
    int m_Inotify = -1;
    int m_Listener = -1;
};

// The search goes on behind the inserted text, so a replacement that contains the searched word
// does not loop. The searched word must not be empty, since an empty one is found everywhere.
std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

TEST(XmlFrontEnd, HostileAndMalformedDocumentsAreRefusedWithoutReadingAnythingElse) {
    TempDir dir;
    const Tripwires tripwires(dir);

    // Far deeper than the accepted nesting. It has to end as an ordinary parse error, not by
    // exhausting the stack.
    std::string deep;
    for (int i = 0; i < 200000; ++i) {
        deep += "<a>";
    }
    for (int i = 0; i < 200000; ++i) {
        deep += "</a>";
    }
    // Each level refers ten times to the one before, so l9 stands for 10^9 copies of "lol", about
    // 3 GB of text, and it is used both in an attribute and in content.
    std::string bomb = "<!DOCTYPE r [<!ENTITY l0 \"lol\">";
    for (int i = 1; i < 10; ++i) {
        bomb += "<!ENTITY l" + std::to_string(i) + " \"";
        for (int j = 0; j < 10; ++j) {
            bomb += "&l" + std::to_string(i - 1) + ";";
        }
        bomb += "\">";
    }
    bomb += "]><r a=\"&l9;\">&l9;</r>";

    // The text is a std::string because one case contains a zero byte. That case passes its length
    // of 8 (three bytes, the zero byte, four bytes), as the literal would otherwise be cut at the
    // zero.
    struct Case {
        const char* name;
        std::string text;
    };
    // SECRET, DTD and URL stand for the tripwires.
    const Case cases[] = {
        {"SYSTEM entity naming a local file",
         "<!DOCTYPE r [<!ENTITY e SYSTEM \"file://SECRET\">]><r>&e;</r>"},
        {"SYSTEM entity naming a plain path",
         "<!DOCTYPE r [<!ENTITY e SYSTEM \"SECRET\">]><r a=\"&e;\">&e;</r>"},
        {"external DTD", "<!DOCTYPE r SYSTEM \"DTD\"><r>&leak;</r>"},
        {"public external DTD", "<!DOCTYPE r PUBLIC \"-//x//y\" \"DTD\"><r/>"},
        {"parameter entity", "<!DOCTYPE r [<!ENTITY % p SYSTEM \"DTD\"> %p;]><r>&leak;</r>"},
        {"DTD over http", "<!DOCTYPE r SYSTEM \"URL/r.dtd\"><r/>"},
        {"entity over http", "<!DOCTYPE r [<!ENTITY e SYSTEM \"URL/e\">]><r>&e;</r>"},
        {"internal DOCTYPE", "<!DOCTYPE r [<!ELEMENT r ANY>]><r/>"},
        {"entity expansion bomb", bomb},
        {"200,000-deep nesting", deep},
        {"truncated document", "<r>\n<a x=\"1\"><b"},
        {"truncated attribute", "<r a=\"abc"},
        {"invalid UTF-8", "<r a=\"\xC3\x28\"/>"},
        {"overlong UTF-8", "<r a=\"\xC0\xAF\"/>"},
        {"NUL byte", std::string("<r>\0</r>", 8)},
        {"undeclared entity", "<r>&e;</r>"},
        {"two document elements", "<r/><r/>"},
        {"mismatched end tag", "<r><a></b></r>"},
        {"duplicate attribute", "<r a=\"1\" a=\"2\"/>"},
        {"unknown encoding", "<?xml version=\"1.0\" encoding=\"X-NONE\"?><r/>"},
        {"empty document", ""},
        {"text only", "just text"},
    };
    // A memory checker slows everything down; it says by how much.
    const char* timeScale = std::getenv("RAVLON_TEST_TIME_SCALE");
    // Without the variable each document has one second; a value of 20 allows twenty.
    const auto bound = std::chrono::seconds(1) * (timeScale != nullptr ? std::atoi(timeScale) : 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The placeholders are replaced wherever they occur in capitals, so a new case must not
        // use these words for anything else.
        std::string text = replaceAll(c.text, "SECRET", tripwires.secret());
        text = replaceAll(text, "DTD", tripwires.dtd());
        text = replaceAll(text, "URL", tripwires.url());

        const auto start = std::chrono::steady_clock::now();
        const Parsed parsed = parseMemory(text, "hostile.xml");
        const auto elapsed = std::chrono::steady_clock::now() - start;

        EXPECT_NE(parsed.error, 0);
        EXPECT_FALSE(parsed.document);
        EXPECT_LT(elapsed, bound);
        // Even the empty document must report a position counted from 1.
        EXPECT_GE(parsed.line, 1);
        EXPECT_GE(parsed.column, 1);
        const std::string prefix = "hostile.xml:" + std::to_string(parsed.line) + ":" +
                                   std::to_string(parsed.column) + ": ";
        EXPECT_EQ(parsed.errorText.rfind(prefix, 0), 0u) << parsed.errorText;
        EXPECT_GT(parsed.errorText.size(), prefix.size());
    }
    // Events and connections wait in their queues, so one look after the loop covers all
    // documents. It does not tell which of them caused a hit.
    EXPECT_FALSE(tripwires.fileTouched());
    EXPECT_FALSE(tripwires.connectionSeen());
}

// Unlike the documents above, this one is well-formed and must be accepted. The schema hints are
// treated as plain attributes and the include as a plain element, so the child keeps its name and
// the file it points to stays unopened.
TEST(XmlFrontEnd, SchemaAndIncludeHintsAreNeverFollowed) {
    TempDir dir;
    const Tripwires tripwires(dir);
    const std::string text =
        "<r xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
        "xmlns:xi=\"http://www.w3.org/2001/XInclude\" "
        "xsi:schemaLocation=\"urn:x " +
        tripwires.url() +
        "/s.xsd\" "
        "xsi:noNamespaceSchemaLocation=\"" +
        tripwires.dtd() +
        "\">"
        "<xi:include href=\"" +
        tripwires.secret() + "\" parse=\"text\"/></r>";
    const Parsed parsed = parseMemory(text);
    ASSERT_EQ(parsed.error, 0) << parsed.errorText;
    ASSERT_EQ(children(*parsed.document).size(), 1u);
    EXPECT_EQ(children(*parsed.document)[0]->getName().wstr(), L"xi:include");
    EXPECT_FALSE(tripwires.fileTouched());
    EXPECT_FALSE(tripwires.connectionSeen());
}

}  // namespace
