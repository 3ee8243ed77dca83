// A plug-in for tests, built in several copies (see CMakeLists.txt):
//   libtestplugin.so      own name "test"
//   libtestplugin2.so     own name "test2", also lists "test.list" and "test.info"
//   libtestnullplugin.so  createPlugin returns null
//   libtestnodestroy.so   exports createPlugin but no destroyPlugin
//   libtestorigin.so      takes its own name, "test", from libravlontesthelper.so, found
//                         through its RUNPATH $ORIGIN (the helper beside it)
//   libtestoriginlib.so   the same through RUNPATH $ORIGIN/../lib
//
// Expressions of a plug-in named N:
//   N.list    vector: the codes in data order; fails when the run is interrupted
//   N.info    scalar: expression properties "code" and "field" give the value; an unknown
//             code or field fails
//   test.scalarAsList (a scalar) and test.vectorAsInfo (a vector), listed by "test" only, to
//             be named in the wrong place; N.extra0.. (vectors giving no code)
//
// Plug-in properties:
//   data=PATH             codes and values, one code a line: code<TAB>field=value<TAB>...;
//                         empty lines and lines starting with '#' are skipped; UTF-8
//   generate=N            instead of data: codes code0..code<N-1>, every field's value is
//                         field:code
//   valueSize=K           with generate: every value is K characters long
//   extraExpressions=M    also list N.extra0..N.extra<M-1>
//   failGetExpression=X   getExpression of X fails with -33
//   failList=1            the list evaluation fails with -44
//   failInitialize=N      initialize returns N once its expressions are registered
//   failField=F           the info evaluation of field F fails with -55
//   throwIn=A,B,...       throw std::runtime_error from these calls: setProperty (the next
//                         plug-in property), initialize, listExpressions, getExpression,
//                         expressionSetProperty, evaluate, disposeExpression, cleanup,
//                         destroyPlugin
//
// With the environment variable RAVLON_TEST_PLUGIN_EXIT_IN naming one of the calls above, or
// createPlugin, that call ends the process with exit(0) instead.
//
// With the environment variable RAVLON_TEST_PLUGIN_LOG naming a file, every call is appended
// there as one flushed line "N: call details", e.g. "test: getExpression test.list live=1".
#include <qor/PluginSDK.h>
#include <qor/Utf8.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#ifdef TEST_PLUGIN_HELPER
// Declared here and defined in the helper library, so a copy built with TEST_PLUGIN_HELPER takes
// its name from there each time TEST_PLUGIN_NAME is used, and depends on the loader finding that
// library.
extern "C" const wchar_t* ravlonTestHelperName();
#define TEST_PLUGIN_NAME ravlonTestHelperName()
#endif
#ifndef TEST_PLUGIN_NAME
// Applies when the build sets neither a helper nor a name of its own. The name must be a wide
// literal, since it is passed to PluginBase and joined to wide strings.
#define TEST_PLUGIN_NAME L"test"
#endif

namespace {

// Each failure has its own negative number, so a code that reaches a trace tells which step gave
// up: -44 comes from the list evaluation, -33 from getExpression.
const long InterruptedFailure = -11;
const long DataFailure = -22;
const long GetExpressionFailure = -33;
const long ListFailure = -44;
const long FieldFailure = -55;
const long UnknownCode = -66;
const long UnknownField = -67;

// The size test must come first: with a suffix longer than the text the unsigned subtraction would
// wrap and compare would throw. For "test.list" and ".list" the comparison starts at 9 - 5 = 4.
bool endsWith(const std::wstring& text, const std::wstring& suffix) {
    return text.size() >= suffix.size() &&
           text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::string toUtf8(const std::wstring& text) {
    std::string out;
    encodeUtf8(text, out);
    return out;
}

std::wstring fromUtf8(const std::string& text) {
    std::wstring out;
    decodeUtf8(text, out, NulByte::Keep);
    return out;
}

// Opens the log at the first write and keeps it open. When the variable is unset or the file
// cannot be opened, m_Tried stops later writes from trying again and they do nothing.
class CallLog {
public:
    ~CallLog() { close(); }
    void write(const std::wstring& line) {
        if (m_File == nullptr && !m_Tried) {
            m_Tried = true;
            const char* path = std::getenv("RAVLON_TEST_PLUGIN_LOG");
            if (path != nullptr && *path != '\0') {
                // Append mode keeps the lines already there, which matters because several plug-in
                // copies may write to one file and a copy may reopen it after close().
                m_File = std::fopen(path, "a");
            }
        }
        if (m_File != nullptr) {
            std::string text = toUtf8(std::wstring(TEST_PLUGIN_NAME) + L": " + line);
            std::fprintf(m_File, "%s\n", text.c_str());
            // Flushing each line keeps the lines of several plug-ins in call order and leaves them
            // in the file even when the process ends abruptly.
            std::fflush(m_File);
        }
    }
    void close() {
        if (m_File != nullptr) {
            std::fclose(m_File);
            m_File = nullptr;
        }
        // Lets a write after close() look up the variable and open the file again, as when
        // createPlugin is called once more while the library is still loaded.
        m_Tried = false;
    }

private:
    std::FILE* m_File = nullptr;
    bool m_Tried = false;
};

// One log for each loaded copy of the plug-in. It is global because createPlugin and destroyPlugin
// write to it while no TestPlugin exists, and const methods write to it too.
CallLog g_Log;

// Ends the process when the variable names this call. The log line is written first, as the last
// trace of the call, and the exit code 0 looks like success although the host never got control
// back.
void exitIfAsked(const wchar_t* call) {
    // Read once, at the first call; changing the variable later has no effect on this copy.
    static const char* const asked = std::getenv("RAVLON_TEST_PLUGIN_EXIT_IN");
    if (asked != nullptr && toUtf8(call) == asked) {
        g_Log.write(std::wstring(L"exit in ") + call);
        std::exit(0);
    }
}

// One line of the data file: "A<TAB>name=Alpha<TAB>version=1" becomes code "A" with the fields
// name -> "Alpha" and version -> "1".
struct Record {
    std::wstring code;
    std::map<std::wstring, std::wstring> fields;
};

class TestPlugin;

// Gives the codes held by the plug-in. It keeps a reference to the plug-in and must not be used
// after destroyPlugin. The method bodies follow TestPlugin because they need its full definition.
class ListExpression : public PluginSDK::VectorExpression {
public:
    ListExpression(const wchar_t* name, TestPlugin& plugin)
        : VectorExpression(name), m_Plugin(plugin) {}
    void onPropertySet(const std::wstring& name, const std::wstring& value) override;
    long evaluate(PluginSDK::StringVector& result) override;

private:
    TestPlugin& m_Plugin;
};

// Looks up one field of one code, both read from its own properties at each evaluation, so one
// object can serve many lookups if the properties are set anew in between.
class InfoExpression : public PluginSDK::ScalarExpression {
public:
    InfoExpression(const wchar_t* name, TestPlugin& plugin)
        : ScalarExpression(name), m_Plugin(plugin) {}
    void onPropertySet(const std::wstring& name, const std::wstring& value) override;
    long evaluate(PluginSDK::String& result) override;

private:
    TestPlugin& m_Plugin;
};

// Succeeds with no codes. It stands behind the extra expressions and behind any other name
// createExpression does not recognise.
class EmptyList : public PluginSDK::VectorExpression {
public:
    using VectorExpression::VectorExpression;
    long evaluate(PluginSDK::StringVector& result) override {
        result.clear();
        return 0;
    }
};

// Logs the host's calls, adds the failures asked for by properties and leaves the ordinary work to
// PluginBase. Properties that shape the data or the expression list must be set before initialize,
// which reads them once; the failure switches are looked up at the time of the call.
class TestPlugin : public PluginSDK::PluginBase {
public:
    TestPlugin() : PluginBase(TEST_PLUGIN_NAME) {}

    void setProperty(const wchar_t* name, const wchar_t* value) override {
        g_Log.write(std::wstring(L"setProperty ") + name + L"=" + value);
        exitIfAsked(L"setProperty");
        // Tests the list parsed by earlier calls, so setting throwIn=setProperty itself succeeds
        // and the next property throws, before it is stored.
        if (throwsIn(L"setProperty")) {
            throw std::runtime_error("test plug-in throws from setProperty");
        }
        PluginBase::setProperty(name, value);
        parseThrowIn();
    }
    void setInterruptSignaler(PluginSDK::InterruptSignaler signaler) override {
        g_Log.write(L"setInterruptSignaler");
        PluginBase::setInterruptSignaler(signaler);
    }
    const wchar_t* getName() const override {
        g_Log.write(L"getName");
        return PluginBase::getName();
    }
    // Registers the names first, then loads the data, so a failure still leaves the expressions
    // listed.
    long initialize() override {
        g_Log.write(L"initialize");
        throwIf(L"initialize");
        const std::wstring own = TEST_PLUGIN_NAME;
        addExpression((own + L".list").c_str());
        addExpression((own + L".info").c_str());
        // The plug-in named "test" adds two expressions of the wrong kind for their place; any
        // other copy instead repeats the names "test.list" and "test.info", which gives the host
        // two plug-ins listing the same expression.
        if (own == L"test") {
            addExpression(L"test.scalarAsList");
            addExpression(L"test.vectorAsInfo");
        } else {
            addExpression(L"test.list");
            addExpression(L"test.info");
        }
        const long extra = number(L"extraExpressions");
        for (long i = 0; i < extra; ++i) {
            addExpression((own + L".extra" + std::to_wstring(i)).c_str());
        }
        const long loaded = loadData();
        // A data failure (-22) wins over failInitialize. With neither, number() gives 0 and the
        // call succeeds.
        return loaded != 0 ? loaded : number(L"failInitialize");
    }
    const PluginSDK::StringVector& listExpressions() const override {
        g_Log.write(L"listExpressions");
        throwIf(L"listExpressions");
        return PluginBase::listExpressions();
    }
    // The throw comes before the log line, so a throwing call leaves no "getExpression" line. An
    // ordinary failure is logged with its result and does not raise the live count.
    long getExpression(const wchar_t* name, PluginSDK::Expression*& o_Expression) override {
        throwIf(L"getExpression");
        long result = GetExpressionFailure;
        // An unset property is empty and so differs from every real expression name, which then
        // goes to the base class.
        if (property(L"failGetExpression") != name) {
            result = PluginBase::getExpression(name, o_Expression);
        }
        if (result == 0) {
            ++m_Live;
        }
        g_Log.write(std::wstring(L"getExpression ") + name + L" result=" + std::to_wstring(result) +
                    L" live=" + std::to_wstring(m_Live));
        return result;
    }
    // Copies the name before the base class takes the expression back, so the log line needs
    // nothing from the expression afterwards. The throw comes last, when the expression is already
    // disposed of and counted.
    long disposeExpression(PluginSDK::Expression* expression) override {
        const std::wstring name = expression != nullptr ? expression->getName() : L"(null)";
        PluginBase::disposeExpression(expression);
        --m_Live;
        g_Log.write(L"disposeExpression " + name + L" live=" + std::to_wstring(m_Live));
        throwIf(L"disposeExpression");
        return 0;
    }
    long cleanup() override {
        // A count above zero here shows expressions that were handed out but not yet given back.
        g_Log.write(L"cleanup live=" + std::to_wstring(m_Live));
        throwIf(L"cleanup");
        return 0;
    }

    // Shared with the expressions.
    void log(const std::wstring& line) const { g_Log.write(line); }
    // The exit is checked first, so it wins when both the environment variable and throwIn name
    // the same call.
    void throwIf(const wchar_t* call) const {
        exitIfAsked(call);
        if (throwsIn(call)) {
            throw std::runtime_error("test plug-in throws from " + toUtf8(call));
        }
    }
    const std::wstring& property(const wchar_t* name) const {
        // The fallback is static because a reference to it is returned; a local string would be
        // gone by then.
        static const std::wstring none;
        return getProperty(name, none);
    }
    bool interrupted() const {
        const bool result = isInterrupted();
        g_Log.write(std::wstring(L"poll ") + (result ? L"1" : L"0"));
        return result;
    }
    // 0, or the failure of loadData. The list evaluation returns it too, for a host that goes on
    // after a failed initialize.
    long data() const { return m_DataResult; }
    const std::vector<Record>& records() const { return m_Records; }
    // Returns null for an unknown code. The pointer leads into m_Records, so it holds only while
    // no record is added; records are added in initialize alone.
    const Record* find(const std::wstring& code) const {
        auto found = m_Index.find(code);
        return found != m_Index.end() ? &m_Records[found->second] : nullptr;
    }
    long generated() const { return m_Generated; }
    // With valueSize the text is repeated and cut to size: field "name", code "code3" and size 12
    // turn "name:code3" into "name:code3na". The colon keeps the text from being empty, so the
    // loop ends.
    std::wstring generatedValue(const std::wstring& field, const std::wstring& code) const {
        std::wstring value = field + L":" + code;
        const long size = number(L"valueSize");
        if (size > 0) {
            std::wstring sized;
            sized.reserve(static_cast<std::size_t>(size));
            while (sized.size() < static_cast<std::size_t>(size)) {
                sized += value;
            }
            sized.resize(static_cast<std::size_t>(size));
            value = sized;
        }
        return value;
    }

protected:
    // The two special names come out as the opposite kind to what their place in a provider calls
    // for; otherwise the ending of the name decides. Each call makes a new object.
    PluginSDK::Expression* createExpression(const std::wstring& name) override {
        if (name == L"test.scalarAsList" || endsWith(name, L".info")) {
            return new InfoExpression(name.c_str(), *this);
        }
        if (name == L"test.vectorAsInfo" || endsWith(name, L".list")) {
            return new ListExpression(name.c_str(), *this);
        }
        return new EmptyList(name.c_str());
    }

private:
    bool throwsIn(const std::wstring& call) const { return m_Throws.count(call) != 0; }
    // Rebuilds the set from the current value of throwIn. "initialize,,cleanup" gives two names,
    // as empty parts are skipped; spaces are not trimmed, so "a, b" would hold " b".
    void parseThrowIn() {
        m_Throws.clear();
        const std::wstring& list = property(L"throwIn");
        std::size_t start = 0;
        while (start <= list.size()) {
            std::size_t end = list.find(L',', start);
            if (end == std::wstring::npos) {
                end = list.size();
            }
            if (end > start) {
                m_Throws.insert(list.substr(start, end - start));
            }
            start = end + 1;
        }
    }
    // An unset property or text without a leading number gives 0, which the callers take as "not
    // asked for".
    long number(const wchar_t* name) const {
        const std::wstring& text = property(name);
        return text.empty() ? 0 : std::wcstol(text.c_str(), nullptr, 10);
    }
    long loadData() {
        m_Generated = number(L"generate");
        const std::wstring& path = property(L"data");
        // Generated codes win over a data file, which is then not even opened. With neither, the
        // plug-in has no records and that is no failure.
        if (m_Generated > 0 || path.empty()) {
            return 0;
        }
        std::FILE* file = std::fopen(toUtf8(path).c_str(), "r");
        if (file == nullptr) {
            log(L"data unreadable " + path);
            m_DataResult = DataFailure;
            return DataFailure;
        }
        std::string content;
        char buffer[4096];
        std::size_t count;
        while ((count = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
            content.append(buffer, count);
        }
        std::fclose(file);

        // Decoded in one go after reading, because a UTF-8 character may be split between two
        // 4096-byte reads.
        std::wstring text = fromUtf8(content);
        std::size_t start = 0;
        while (start < text.size()) {
            std::size_t end = text.find(L'\n', start);
            if (end == std::wstring::npos) {
                end = text.size();
            }
            std::wstring line = text.substr(start, end - start);
            start = end + 1;
            // Drops the carriage return of a CRLF line, which would otherwise end up in the last
            // field's value.
            if (!line.empty() && line.back() == L'\r') {
                line.pop_back();
            }
            if (line.empty() || line[0] == L'#') {
                continue;
            }
            Record record;
            std::size_t fieldStart = line.find(L'\t');
            // Without a tab fieldStart is npos: the whole line is the code and the record has no
            // fields.
            record.code = line.substr(0, fieldStart);
            // Each turn takes the text between two tabs. In "A<TAB>name=Alpha<TAB>version=1" the
            // tabs are at 1 and 12, so the first field is the 10 characters from 2; the second
            // runs to the end and npos stops the loop.
            while (fieldStart != std::wstring::npos) {
                std::size_t fieldEnd = line.find(L'\t', fieldStart + 1);
                std::wstring field = line.substr(fieldStart + 1, fieldEnd == std::wstring::npos
                                                                     ? std::wstring::npos
                                                                     : fieldEnd - fieldStart - 1);
                // Splits at the first equals sign, so a value may contain more of them. A part
                // without one is dropped, and a repeated field keeps its last value.
                std::size_t equals = field.find(L'=');
                if (equals != std::wstring::npos) {
                    record.fields[field.substr(0, equals)] = field.substr(equals + 1);
                }
                fieldStart = fieldEnd;
            }
            // Must precede the push_back: the size is then the index the record is about to get,
            // and the code has not been moved away. For a repeated code emplace keeps the first
            // record, while the list gives the code each time.
            m_Index.emplace(record.code, m_Records.size());
            m_Records.push_back(std::move(record));
        }
        return 0;
    }

    std::set<std::wstring> m_Throws;
    std::vector<Record> m_Records;
    std::map<std::wstring, std::size_t> m_Index;
    long m_Generated = 0;
    long m_DataResult = 0;
    // Expressions handed out by getExpression less those given back to disposeExpression.
    long m_Live = 0;
};

void ListExpression::onPropertySet(const std::wstring& name, const std::wstring& value) {
    m_Plugin.log(std::wstring(L"expression ") + getName() + L" setProperty " + name + L"=" + value);
    m_Plugin.throwIf(L"expressionSetProperty");
}

long ListExpression::evaluate(PluginSDK::StringVector& result) {
    m_Plugin.log(std::wstring(L"evaluate ") + getName() + L" type=" + getPropertyOr(L"type", L""));
    m_Plugin.throwIf(L"evaluate");
    // The interrupt is polled before the failures set by properties, so an interrupted run gives
    // -11 even with failList=1.
    if (m_Plugin.interrupted()) {
        return InterruptedFailure;
    }
    if (m_Plugin.property(L"failList") == L"1") {
        return ListFailure;
    }
    if (m_Plugin.data() != 0) {
        return m_Plugin.data();
    }
    // Reached only when no failure applies; a failed evaluation leaves the caller's vector as it
    // was.
    result.clear();
    if (m_Plugin.generated() > 0) {
        result.reserve(static_cast<std::size_t>(m_Plugin.generated()));
        for (long i = 0; i < m_Plugin.generated(); ++i) {
            result.add((L"code" + std::to_wstring(i)).c_str());
        }
        return 0;
    }
    for (const Record& record : m_Plugin.records()) {
        result.add(record.code.c_str(), record.code.size());
    }
    return 0;
}

void InfoExpression::onPropertySet(const std::wstring& name, const std::wstring& value) {
    m_Plugin.log(std::wstring(L"expression ") + getName() + L" setProperty " + name + L"=" + value);
    m_Plugin.throwIf(L"expressionSetProperty");
}

long InfoExpression::evaluate(PluginSDK::String& result) {
    const std::wstring& code = getPropertyOr(L"code", L"");
    const std::wstring& field = getPropertyOr(L"field", L"");
    m_Plugin.log(std::wstring(L"evaluate ") + getName() + L" code=" + code + L" field=" + field);
    m_Plugin.throwIf(L"evaluate");
    const std::wstring& failField = m_Plugin.property(L"failField");
    // An unset failField is skipped on purpose of the empty field name: without the first test, a
    // lookup of field "" would fail with -55.
    if (!failField.empty() && field == failField) {
        return FieldFailure;
    }
    // Generated data has no unknown codes or fields: any pair gets a value. failField has already
    // been applied and works here too.
    if (m_Plugin.generated() > 0) {
        result.text() = m_Plugin.generatedValue(field, code);
        return 0;
    }
    const Record* record = m_Plugin.find(code);
    if (record == nullptr) {
        return UnknownCode;
    }
    auto value = record->fields.find(field);
    if (value == record->fields.end()) {
        return UnknownField;
    }
    result.text() = value->second;
    return 0;
}

}  // namespace

extern "C" QOR_SDK_EXPORT PluginSDK::Plugin* createPlugin() {
    g_Log.write(L"createPlugin");
    exitIfAsked(L"createPlugin");
#ifdef TEST_PLUGIN_CREATE_NULL
    return nullptr;
#else
    return new TestPlugin();
#endif
}

#ifndef TEST_PLUGIN_NO_DESTROY
// Reads throwIn before the delete, since the property belongs to the plug-in, and throws only
// after the plug-in is gone and the log closed. The name is searched for as plain text in the
// property. A null plug-in is accepted. The cast relies on createPlugin handing out nothing but
// TestPlugin objects.
extern "C" QOR_SDK_EXPORT void destroyPlugin(PluginSDK::Plugin* plugin) {
    g_Log.write(L"destroyPlugin");
    exitIfAsked(L"destroyPlugin");
    auto* testPlugin = static_cast<TestPlugin*>(plugin);
    const bool throws =
        testPlugin != nullptr &&
        testPlugin->property(L"throwIn").find(L"destroyPlugin") != std::wstring::npos;
    delete testPlugin;
    g_Log.close();
    if (throws) {
        throw std::runtime_error("test plug-in throws from destroyPlugin");
    }
}
#endif
