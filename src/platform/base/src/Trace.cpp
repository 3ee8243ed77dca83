#include <qor/ErrorManager.h>
#include <qor/LockGuard.h>
#include <qor/Properties.h>
#include <qor/Trace.h>
#include <qor/Trust.h>
#include <qor/Utf8.h>

#include <spdlog/logger.h>
#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/sinks/stdout_sinks.h>

#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <new>
#include <vector>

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
    // The first failed write of the current sink, empty while none failed; never destroyed.
    static std::string* s_Error;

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
std::string* TracerRegistry::s_Error = nullptr;

namespace {

constexpr const char* DefaultTraceFile = "ravlon.trace";
constexpr long DefaultMaxSize = 1048576;
constexpr long DefaultMaxFiles = 3;
// A trace of at least 64 KiB before it rotates and at most 100 rotated files: a tiny size with
// many files would spend the run renaming files; the upper size keeps a file readable.
constexpr long MinMaxSize = 65536;
constexpr long MaxMaxSize = 1073741824;
constexpr long MinMaxFiles = 0;
constexpr long MaxMaxFiles = 100;
const char* const InitializeScope = "Tracer::initialize(int, const char*)";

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

std::string& errorText() {
    if (TracerRegistry::s_Error == nullptr) {
        TracerRegistry::s_Error = new std::string();
    }
    return *TracerRegistry::s_Error;
}

// A decimal number in [minimum, maximum], or fallback when the value is absent or no number.
// A number out of range gives the nearest bound; either correction adds a warning text.
long readNumber(const Properties& properties, const char* key, long minimum, long maximum,
                long fallback, std::vector<std::string>& o_Warnings) {
    const std::string* value = properties.find(key);
    if (value == nullptr || value->empty()) {
        return fallback;
    }
    errno = 0;
    char* end = nullptr;
    const long number = std::strtol(value->c_str(), &end, 10);
    const std::string setting = std::string(key) + "=" + *value;
    if (end == value->c_str() || *end != '\0') {
        o_Warnings.push_back(setting + " is not a number: " + std::to_string(fallback) +
                             " is used");
        return fallback;
    }
    if (errno != 0 || number < minimum || number > maximum) {
        const long bound = number < minimum ? minimum : maximum;
        o_Warnings.push_back(setting + " is out of range (" + std::to_string(minimum) + " to " +
                             std::to_string(maximum) + "): " + std::to_string(bound) + " is used");
        return bound;
    }
    return number;
}

std::string traceFilePath(const Properties& properties, const std::string& propertiesPath) {
    const std::string* configured = properties.find("trace.file");
    const std::string file =
        configured != nullptr && !configured->empty() ? *configured : DefaultTraceFile;
    if (file[0] == '/') {
        return file;
    }
    const std::size_t slash = propertiesPath.rfind('/');
    return slash == std::string::npos ? file : propertiesPath.substr(0, slash + 1) + file;
}

// What the trace properties file asks for.
struct FileSink {
    std::shared_ptr<spdlog::sinks::sink> sink;
    int level = Tracer::Off;
    // The corrections of its settings, for warning records.
    std::vector<std::string> warnings;
    // Running as root, why it may not be used: the text of an error record.
    std::string refusal;
};

FileSink openFileSink(const char* propertiesPath) {
    FileSink result;
    if (propertiesPath == nullptr) {
        return result;
    }
    std::string propertiesFile = propertiesPath;
    const bool asRoot = Trust::isRoot();
    if (asRoot) {
        std::string resolved;
        const std::string reason = Trust::check(propertiesFile, resolved);
        if (!reason.empty()) {
            // A missing file turns tracing off, as for everyone.
            if (access(propertiesPath, F_OK) == 0) {
                result.refusal =
                    "trace properties file " + propertiesFile + " is not used: " + reason;
            }
            return result;
        }
        propertiesFile = resolved;
    }
    Properties properties;
    if (properties.readFile(propertiesFile.c_str()) != 0) {
        return result;
    }
    const long level =
        readNumber(properties, "trace.level", Tracer::Off, Tracer::Information, 0, result.warnings);
    result.warnings.clear();
    if (level == Tracer::Off) {
        return result;
    }
    const long maxSize = readNumber(properties, "trace.maxSize", MinMaxSize, MaxMaxSize,
                                    DefaultMaxSize, result.warnings);
    const long maxFiles = readNumber(properties, "trace.maxFiles", MinMaxFiles, MaxMaxFiles,
                                     DefaultMaxFiles, result.warnings);
    std::string traceFile = traceFilePath(properties, propertiesFile);
    if (asRoot) {
        // Whoever may change the trace file's directory could make root append to any file.
        const std::size_t slash = traceFile.rfind('/');
        const std::string directory = traceFile.substr(0, slash == 0 ? 1 : slash);
        std::string resolved;
        const std::string reason = Trust::check(directory, resolved);
        if (!reason.empty()) {
            result.refusal = "trace file directory " + directory + " is not used: " + reason;
            return result;
        }
        traceFile = (resolved == "/" ? "" : resolved) + traceFile.substr(slash);
    }
    // A FIFO would block the run and a device swallow the trace: a regular file or a new one.
    struct stat status;
    if (stat(traceFile.c_str(), &status) == 0 && !S_ISREG(status.st_mode)) {
        return result;
    }
    try {
        result.sink = std::make_shared<spdlog::sinks::rotating_file_sink_st>(
            traceFile, static_cast<std::size_t>(maxSize), static_cast<std::size_t>(maxFiles));
        result.level = static_cast<int>(level);
    } catch (const std::exception&) {
        // A trace file that cannot be opened leaves tracing off, like a missing properties file.
    }
    return result;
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
    FileSink file;
    if (type == StandardError) {
        file.sink = std::make_shared<spdlog::sinks::stderr_sink_st>();
    } else {
        file = openFileSink(path);
        if (!file.refusal.empty()) {
            // Nothing that the refused settings name is trusted: the refusal and the run's
            // other errors go to standard error.
            file.sink = std::make_shared<spdlog::sinks::stderr_sink_st>();
            file.level = Error;
        }
    }
    {
        LockGuard lock(TracerRegistry::s_Lock);
        dropLogger();
        errorText().clear();
        TracerRegistry::setAllLevels(file.level);
        if (file.sink) {
            auto* logger = new spdlog::logger("ravlon", std::move(file.sink));
            logger->set_pattern("%Y-%m-%d %H:%M:%S.%e %v", spdlog::pattern_time_type::local);
            logger->set_level(spdlog::level::trace);
            // A crash must not lose the records before it.
            logger->flush_on(spdlog::level::trace);
            // A sink that cannot be written (a full disk) ends tracing for the run, silently:
            // the failure is kept once, and the logging library prints nothing of its own.
            logger->set_error_handler([](const std::string& message) {
                if (errorText().empty()) {
                    errorText() = message;
                }
                TracerRegistry::setAllLevels(Off);
            });
            TracerRegistry::s_Logger = logger;
        }
    }
    Trace trace(getInstance(System), InitializeScope);
    if (!file.refusal.empty()) {
        TRACE_ERROR(trace) << file.refusal;
        return Trust::Refused;
    }
    for (const std::string& warning : file.warnings) {
        TRACE_WARNING(trace) << warning;
    }
    return 0;
}

std::string Tracer::getError() {
    LockGuard lock(TracerRegistry::s_Lock);
    return errorText();
}

Tracer* Tracer::getInstance(int component) {
    return &TracerRegistry::get(component);
}

void Tracer::cleanup() {
    LockGuard lock(TracerRegistry::s_Lock);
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

    LockGuard lock(TracerRegistry::s_Lock);
    if (TracerRegistry::s_Logger != nullptr && errorText().empty()) {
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
