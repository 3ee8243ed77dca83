// OutputWriter::Writer: the output file. Converts every piece of wide text into the bytes of
// its encoding (UTF-8, or the current locale's multibyte encoding, "ANSI") and writes them
// through a buffered stream to standard output or to the file named by -o.
//
// A named regular file (or a name that does not exist yet) is written to a temporary file in
// the same directory, which replaces the name only when commit() succeeds; a FIFO, a device or
// a symbolic link at the name is written directly. Write errors are remembered; commit()
// reports them.
#pragma once

#include <qor/String.h>

#include <cstdio>
#include <string>

namespace OutputWriter {

class Writer {
public:
    enum Encoding { ANSI = 0, UTF8 = 1 };

    explicit Writer(const String& fileName);
    // Calls close(): an uncommitted temporary file is removed, the name stays unchanged.
    virtual ~Writer();
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    void setEncoding(Encoding encoding) { m_Encoding = encoding; }
    Encoding getEncoding() const { return m_Encoding; }
    // 0, or -1501 when the output cannot be created.
    long open();
    Writer& operator<<(const wchar_t* text);
    Writer& operator<<(const String& text);
    // Raw bytes, already encoded.
    void writeBytes(const char* bytes, std::size_t size);
    // Flushes and closes, then moves the temporary file over the name. 0, or -1502 when any
    // write, the flush, the close or the rename failed (the reason is in getFailure()).
    long commit();
    // Always 0. Never closes standard output.
    long close();
    // What went wrong, e.g. "No space left on device"; empty while nothing failed.
    const std::string& getFailure() const { return m_Failure; }
    const String& getFileName() const { return m_FileName; }

    // Conversions: a new buffer (released with free), null exactly when size is 0.
    long encode(const wchar_t* i_InBuffer, char*& outBuffer, unsigned int& size) const;
    static long toAnsi(const wchar_t* i_InBuffer, char*& outBuffer, unsigned int& size);
    static long toUTF8(const wchar_t* i_InBuffer, char*& outBuffer, unsigned int& size);

private:
    String m_FileName;
    Encoding m_Encoding;
    std::FILE* m_Stream;
    bool m_OwnsStream;
    std::string m_TargetPath;
    std::string m_TemporaryPath;
    std::string m_Failure;
};

}  // namespace OutputWriter
