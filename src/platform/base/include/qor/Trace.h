// Tracing: Tracer (the sink per component, with its level) and Trace (a named scope that
// writes records). A record costs one comparison when its level is off: use the macros
//
//     Trace trace(Tracer::getInstance(Tracer::System), "Manager::process()");
//     TRACE_INFO(trace) << "Loading plug-in " << name;
//     TRACE_ERROR(trace) << "unable to open (err = " << r << ")";
//
// The streamed pieces are evaluated only when the record is on. Levels: 1 error, 2 warning,
// 3 information; a tracer at level 0 writes nothing. A record is one line: control characters
// of the pieces are escaped (\n, \r, \t, \xHH), and so are the undecodable bytes of a file
// name (String::fromPath, as \xHH); only Trace::lineBreak breaks a record's line.
#pragma once

#include <qor/Export.h>
#include <qor/String.h>

#include <string>

class QOR_EXPORT Tracer {
public:
    enum Type { FromProperties = 0, StandardError = 1 };
    enum Level { Off = 0, Error = 1, Warning = 2, Information = 3 };
    // The component whose tracer carries every record of the system.
    enum Component { System = 1 };

    // Type 0: reads the trace properties file at path (key=value lines; keys trace.level 0..3,
    // default 0, for components 1, 2 and 5; trace.file, relative to the properties file's
    // directory, default "ravlon.trace"; trace.maxSize in bytes before the file rotates, 65536
    // to 1073741824, default 1048576; trace.maxFiles rotated files kept, 0 to 100, default 3;
    // a size or count out of range gives the nearest bound, one that is no number the default,
    // each with a warning record). A missing or unreadable file, a trace file that is not a
    // regular file (a new one is made), or one that cannot be opened, leaves tracing off.
    // Running as root, a properties file, or a trace file's directory, that others than root
    // may change (Trust.h) is not used: records then go to standard error at level 1, the
    // first being the refusal, and the result is Trust::Refused.
    // Type 1: records go to standard error at level 0 until setLevel; path is ignored (may be
    // null). Either type replaces the previous sink. Returns 0 unless refused.
    static long initialize(int type, const char* path);
    // The tracer of a component (1 carries every record of the system; 2 and 5 exist too).
    // Never null: before initialize, or for another component, a tracer that is off.
    static Tracer* getInstance(int component);
    // Flushes and drops the sink and turns every tracer off; safe to repeat.
    static void cleanup();
    // Why the sink failed to take a record (a full disk, a closed standard error), empty while
    // it has not. The first failure ends tracing for the run; nothing is printed of it.
    static std::string getError();

    virtual ~Tracer();
    virtual void setLevel(int level);
    int getLevel() const { return m_Level; }
    bool isOn(int level) const { return level > Off && level <= m_Level; }

    // Writes one record line; called by Trace::Record.
    void write(int level, const char* scope, const char* file, int line, const std::wstring& text);

private:
    friend class TracerRegistry;
    explicit Tracer(int component) : m_Component(component) {}
    int m_Component;
    int m_Level = 0;
};

class QOR_EXPORT Trace {
public:
    // One record under construction; it is written when the full expression ends.
    class QOR_EXPORT Record {
    public:
        Record(const Trace& trace, int level, const char* file, int line);
        Record(const Record&) = delete;
        Record& operator=(const Record&) = delete;
        ~Record();

        Record& operator<<(const char* text);
        Record& operator<<(const wchar_t* text);
        Record& operator<<(const String& text);
        Record& operator<<(const std::string& text);
        Record& operator<<(char c);
        Record& operator<<(wchar_t c);
        Record& operator<<(int value);
        Record& operator<<(unsigned int value);
        Record& operator<<(long value);
        Record& operator<<(unsigned long value);
        Record& operator<<(long long value);
        Record& operator<<(unsigned long long value);
        Record& operator<<(Record& (*manipulator)(Record&)) { return manipulator(*this); }

    private:
        friend class Trace;
        const Trace& m_Trace;
        int m_Level;
        const char* m_File;
        int m_Line;
        std::wstring m_Text;
    };

    // name must outlive the scope (a string literal).
    Trace(Tracer* tracer, const char* name) : m_Tracer(tracer), m_Name(name) {}
    bool isOn(int level) const { return m_Tracer != nullptr && m_Tracer->isOn(level); }
    const char* getName() const { return m_Name; }
    Tracer* getTracer() const { return m_Tracer; }

    // Streams the error context (ErrorManager) into a record: record << Trace::dumpError.
    static Record& dumpError(Record& record);
    // A line feed of the record's own layout: record << Trace::lineBreak.
    static Record& lineBreak(Record& record);

private:
    Tracer* m_Tracer;
    const char* m_Name;
};

#define QOR_TRACE_AT(trace, lvl) \
    if (!(trace).isOn(lvl)) {    \
    } else                       \
        ::Trace::Record((trace), (lvl), __FILE__, __LINE__)
#define TRACE_ERROR(trace) QOR_TRACE_AT(trace, 1)
#define TRACE_WARNING(trace) QOR_TRACE_AT(trace, 2)
#define TRACE_INFO(trace) QOR_TRACE_AT(trace, 3)
