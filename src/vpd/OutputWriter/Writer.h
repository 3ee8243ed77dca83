// OutputWriter::Writer: the output file. Converts every piece of wide text into the bytes of
// its encoding (UTF-8, or the current locale's multibyte encoding, "ANSI") and writes them
// through a 64 KiB buffer to standard output or to the file named by -o.
//
// The file is an AtomicFile: a named file is replaced only by a whole report (see
// qor/AtomicFile.h for names, links, descriptors and root runs); standard output is flushed,
// never closed.
#pragma once

#include "Common/Result.h"

#include <qor/AtomicFile.h>
#include <qor/String.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace OutputWriter {

class Writer {
public:
    enum Encoding { ANSI = 0, UTF8 = 1 };

    explicit Writer(const String& fileName);
    // Calls close().
    virtual ~Writer();
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    void setEncoding(Encoding encoding) { m_Encoding = encoding; }
    Encoding getEncoding() const { return m_Encoding; }
    // 0, or -1501 when the output cannot be created (the reason is in getFailure()).
    [[nodiscard]] long open();
    // Converts and writes; a null text or an empty String writes nothing.
    Writer& operator<<(const wchar_t* text);
    Writer& operator<<(const String& text);
    // Writes bytes as they are, whatever the encoding (for example from encoded()).
    void write(const char* data, std::size_t size);
    // The bytes that operator<< would write for text in the current encoding (encode's), so
    // that a text written many times (a tag) is converted once.
    std::string encoded(const String& text) const;
    // Writes everything, flushes and closes, then moves the temporary file over the name.
    // 0, or -1502 when any write, the flush, the close or the rename failed (the reason is in
    // getFailure()). Without a stream (never opened, already closed) it reports earlier
    // failures only.
    [[nodiscard]] long commit();
    // Ends the output without committing: a temporary file is removed. Always 0.
    long close();
    // The system's reason for the first failure of open() or of the writing, e.g. "No space
    // left on device"; empty while nothing failed.
    const std::string& getFailure() const { return m_File.failure(); }
    const String& getFileName() const { return m_FileName; }
    // The file name, or "standard output".
    String getOutputName() const;

    // Conversions into a new buffer (released with free), null exactly when size is 0.
    // Precondition: i_InBuffer is not null.
    [[nodiscard]] long encode(const wchar_t* i_InBuffer, char*& outBuffer,
                              unsigned int& size) const;
    [[nodiscard]] static long toAnsi(const wchar_t* i_InBuffer, char*& outBuffer,
                                     unsigned int& size);
    static long toUTF8(const wchar_t* i_InBuffer, char*& outBuffer, unsigned int& size);

private:
    void appendUTF8(const wchar_t* text, std::size_t length);
    void appendAnsi(const wchar_t* text);
    // Makes room for at least size bytes in m_Buffer.
    void reserve(std::size_t size);
    void flushBuffer();

    String m_FileName;
    Encoding m_Encoding;
    AtomicFile m_File;
    std::vector<char> m_Buffer;
    std::size_t m_Used;
};

}  // namespace OutputWriter
