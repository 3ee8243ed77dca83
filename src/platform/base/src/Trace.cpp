#include <qor/ErrorManager.h>
#include <qor/Properties.h>
#include <qor/Trace.h>
#include <qor/Utf8.h>

#include <spdlog/logger.h>
#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/sinks/stdout_sinks.h>

#include <pthread.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <new>

// The tracers and their shared logger. Every piece of state is trivially destructible or
// placement-constructed and never destroyed, so that records and Tracer::cleanup work from
// exit handlers and from static destructors, whatever the order they run in.
class TracerRegistry {
public:
    static Tracer& get(int component) {
        static Tracer* const tracers = create();
        switch (component) {
            case 1:
                return tracers[0];
            case 2:
                return tracers[1];
            case 5:
                return tracers[2];
            default:
                return tracers[3];
        }
    }

    static void setAllLevels(int level) {
        for (const int component : {1, 2, 5}) {
            get(component).m_Level = level;
        }
    }

    static bool isOffTracer(const Tracer& tracer) { return tracer.m_Component == 0; }

    static pthread_mutex_t s_Lock;
    static spdlog::logger* s_Logger;

private:
    static Tracer* create() {
        alignas(Tracer) static unsigned char storage[4 * sizeof(Tracer)];
        auto* tracers = reinterpret_cast<Tracer*>(storage);
        new (&tracers[0]) Tracer(1);
        new (&tracers[1]) Tracer(2);
        new (&tracers[2]) Tracer(5);
        new (&tracers[3]) Tracer(0);
        return tracers;
    }
};

pthread_mutex_t TracerRegistry::s_Lock = PTHREAD_MUTEX_INITIALIZER;
spdlog::logger* TracerRegistry::s_Logger = nullptr;

namespace {

constexpr const char* kDefaultTraceFile = "ravlon.trace";
constexpr std::size_t kDefaultMaxSize = 1048576;
constexpr std::size_t kDefaultMaxFiles = 3;
// The rotating sink refuses more.
constexpr std::size_t kMaxMaxFiles = 200000;

class LockGuard {
public:
    LockGuard() { pthread_mutex_lock(&TracerRegistry::s_Lock); }
    ~LockGuard() { pthread_mutex_unlock(&TracerRegistry::s_Lock); }
    LockGuard(const LockGuard&) = delete;
    LockGuard& operator=(const LockGuard&) = delete;
};

// Flushes and drops the logger; the caller holds the lock.
void dropLogger() {
    if (TracerRegistry::s_Logger != nullptr) {
        try {
            TracerRegistry::s_Logger->flush();
        } catch (...) {
            // Nothing is left to report a failed flush to.
        }
        delete TracerRegistry::s_Logger;
        TracerRegistry::s_Logger = nullptr;
    }
}

// A decimal number in [minimum, maximum], or fallback when the value is absent or no such number.
long readNumber(const Properties& properties, const char* key, long minimum, long maximum,
                long fallback) {
    const std::string* value = properties.find(key);
    if (value == nullptr || value->empty()) {
        return fallback;
    }
    errno = 0;
    char* end = nullptr;
    const long number = std::strtol(value->c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || number < minimum || number > maximum) {
        return fallback;
    }
    return number;
}

std::string traceFilePath(const Properties& properties, const char* propertiesPath) {
    const std::string* configured = properties.find("trace.file");
    const std::string file =
        configured != nullptr && !configured->empty() ? *configured : kDefaultTraceFile;
    if (file[0] == '/') {
        return file;
    }
    const char* slash = std::strrchr(propertiesPath, '/');
    if (slash == nullptr) {
        return file;
    }
    return std::string(propertiesPath, static_cast<std::size_t>(slash - propertiesPath) + 1) + file;
}

std::shared_ptr<spdlog::sinks::sink> openFileSink(const char* propertiesPath, int& o_Level) {
    o_Level = Tracer::Off;
    if (propertiesPath == nullptr) {
        return nullptr;
    }
    Properties properties;
    if (properties.readFile(propertiesPath) != 0) {
        return nullptr;
    }
    const long level = readNumber(properties, "trace.level", Tracer::Off, Tracer::Information, 0);
    if (level == Tracer::Off) {
        return nullptr;
    }
    const long maxSize =
        readNumber(properties, "trace.maxSize", 1, LONG_MAX, static_cast<long>(kDefaultMaxSize));
    const long maxFiles = readNumber(properties, "trace.maxFiles", 0,
                                     static_cast<long>(kMaxMaxFiles), kDefaultMaxFiles);
    try {
        auto sink = std::make_shared<spdlog::sinks::rotating_file_sink_st>(
            traceFilePath(properties, propertiesPath), static_cast<std::size_t>(maxSize),
            static_cast<std::size_t>(maxFiles));
        o_Level = static_cast<int>(level);
        return sink;
    } catch (const std::exception&) {
        // A trace file that cannot be opened leaves tracing off, like a missing properties file.
        return nullptr;
    }
}

const char* baseName(const char* path) {
    if (path == nullptr) {
        return "";
    }
    const char* slash = std::strrchr(path, '/');
    return slash != nullptr ? slash + 1 : path;
}

spdlog::level::level_enum toSpdlogLevel(int level) {
    switch (level) {
        case Tracer::Error:
            return spdlog::level::err;
        case Tracer::Warning:
            return spdlog::level::warn;
        default:
            return spdlog::level::info;
    }
}

char levelLetter(int level) {
    switch (level) {
        case Tracer::Error:
            return 'E';
        case Tracer::Warning:
            return 'W';
        default:
            return 'I';
    }
}

// A record is one line whatever its values hold: control characters are written as \n, \r,
// \t or \xHH, and a byte of a file name that is no text (String::fromPath) as \xHH.
void appendEscaped(std::wstring& out, const wchar_t* text, std::size_t length) {
    static const wchar_t digits[] = L"0123456789abcdef";
    for (std::size_t i = 0; i < length; ++i) {
        const wchar_t c = text[i];
        const bool control = (c >= 0 && c < 0x20) || (c >= 0x7F && c < 0xA0);
        const bool escapedByte = c >= 0xDC80 && c <= 0xDCFF;
        if (!control && !escapedByte) {
            out.push_back(c);
            continue;
        }
        out.push_back(L'\\');
        if (c == L'\n' || c == L'\r' || c == L'\t') {
            out.push_back(c == L'\n' ? L'n' : c == L'\r' ? L'r' : L't');
            continue;
        }
        const unsigned value = static_cast<unsigned>(c) & 0xFF;
        out.push_back(L'x');
        out.push_back(digits[value >> 4]);
        out.push_back(digits[value & 0xF]);
    }
}

// Plain ASCII needs no conversion: only other text goes through the locale's conversion.
void appendNarrow(std::wstring& out, const char* text) {
    if (text == nullptr) {
        return;
    }
    const char* ascii = text;
    while (*ascii != '\0' && static_cast<unsigned char>(*ascii) < 0x80) {
        ++ascii;
    }
    for (const char* c = text; c != ascii; ++c) {
        const wchar_t wide = static_cast<unsigned char>(*c);
        appendEscaped(out, &wide, 1);
    }
    if (*ascii != '\0') {
        // Narrow values are often file names: their undecodable bytes show as \xHH.
        const String rest = String::fromPath(ascii);
        appendEscaped(out, rest.c_str(), rest.wstr().size());
    }
}

}  // namespace

long Tracer::initialize(int type, const char* path) {
    std::shared_ptr<spdlog::sinks::sink> sink;
    int level = Off;
    if (type == StandardError) {
        sink = std::make_shared<spdlog::sinks::stderr_sink_st>();
    } else {
        sink = openFileSink(path, level);
    }
    LockGuard lock;
    dropLogger();
    TracerRegistry::setAllLevels(level);
    if (sink) {
        TracerRegistry::s_Logger = new spdlog::logger("ravlon", std::move(sink));
        TracerRegistry::s_Logger->set_pattern("%Y-%m-%d %H:%M:%S.%e %v",
                                              spdlog::pattern_time_type::local);
        TracerRegistry::s_Logger->set_level(spdlog::level::trace);
        // A crash must not lose the records before it.
        TracerRegistry::s_Logger->flush_on(spdlog::level::trace);
    }
    return 0;
}

Tracer* Tracer::getInstance(int component) {
    return &TracerRegistry::get(component);
}

void Tracer::cleanup() {
    LockGuard lock;
    dropLogger();
    TracerRegistry::setAllLevels(Off);
}

Tracer::~Tracer() = default;

void Tracer::setLevel(int level) {
    // The tracer handed out for unknown components stays off.
    if (!TracerRegistry::isOffTracer(*this)) {
        m_Level = std::clamp(level, static_cast<int>(Off), static_cast<int>(Information));
    }
}

void Tracer::write(int level, const char* scope, const char* file, int line,
                   const std::wstring& text) {
    std::string message;
    message.reserve(text.size() + 64);
    message.push_back(levelLetter(level));
    message.push_back(' ');
    message.append(scope != nullptr ? scope : "");
    message.push_back(' ');
    message.append(baseName(file));
    message.push_back(':');
    message.append(std::to_string(line));
    message.push_back(' ');
    encodeUtf8(text, message);

    LockGuard lock;
    if (TracerRegistry::s_Logger != nullptr) {
        try {
            TracerRegistry::s_Logger->log(toSpdlogLevel(level),
                                          spdlog::string_view_t(message.data(), message.size()));
        } catch (...) {
            // A failing trace sink must never take the program down.
        }
    }
}

Trace::Record::Record(const Trace& trace, int level, const char* file, int line)
    : m_Trace(trace), m_Level(level), m_File(file), m_Line(line) {}

Trace::Record::~Record() {
    if (m_Trace.getTracer() != nullptr) {
        m_Trace.getTracer()->write(m_Level, m_Trace.getName(), m_File, m_Line, m_Text);
    }
}

Trace::Record& Trace::Record::operator<<(const char* text) {
    appendNarrow(m_Text, text);
    return *this;
}

Trace::Record& Trace::Record::operator<<(const wchar_t* text) {
    if (text != nullptr) {
        appendEscaped(m_Text, text, std::wcslen(text));
    }
    return *this;
}

Trace::Record& Trace::Record::operator<<(const String& text) {
    appendEscaped(m_Text, text.c_str(), text.wstr().size());
    return *this;
}

Trace::Record& Trace::Record::operator<<(const std::string& text) {
    appendNarrow(m_Text, text.c_str());
    return *this;
}

Trace::Record& Trace::Record::operator<<(char c) {
    const std::wint_t wide = std::btowc(static_cast<unsigned char>(c));
    return *this << (wide == WEOF ? L'\uFFFD' : static_cast<wchar_t>(wide));
}

Trace::Record& Trace::Record::operator<<(wchar_t c) {
    appendEscaped(m_Text, &c, 1);
    return *this;
}

Trace::Record& Trace::Record::operator<<(int value) {
    return *this << static_cast<long long>(value);
}

Trace::Record& Trace::Record::operator<<(unsigned int value) {
    return *this << static_cast<unsigned long long>(value);
}

Trace::Record& Trace::Record::operator<<(long value) {
    return *this << static_cast<long long>(value);
}

Trace::Record& Trace::Record::operator<<(unsigned long value) {
    return *this << static_cast<unsigned long long>(value);
}

Trace::Record& Trace::Record::operator<<(long long value) {
    m_Text.append(std::to_wstring(value));
    return *this;
}

Trace::Record& Trace::Record::operator<<(unsigned long long value) {
    m_Text.append(std::to_wstring(value));
    return *this;
}

Trace::Record& Trace::lineBreak(Record& record) {
    record.m_Text.push_back(L'\n');
    return record;
}

Trace::Record& Trace::dumpError(Record& record) {
    return record << ErrorManager::describe();
}
