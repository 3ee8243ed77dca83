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
#include <qor/Utf8.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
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
    void write(const char* data, std::size_t size) {
        if (size <= m_Buffer.size() - m_Used && isWritable()) {
            std::memcpy(m_Buffer.data() + m_Used, data, size);
            m_Used += size;
            return;
        }
        writeAcross(data, size);
    }
    // Writes value as Escaping::escape(value, scratch) would be written: in UTF-8 straight
    // from the value into the buffer, without the escaped copy. Escaping gives
    //     static bool isPlainAscii(std::uint32_t c)  for U+0001 to U+007F
    //     static bool isPlainWide(std::uint32_t c)   for values from U+0080 on
    //     static std::size_t replace(wchar_t c, char* out)
    //         the UTF-8 bytes that stand for a character that is not plain, at most
    //         MaxUtf8BitsLength, written at out; their number
    //     static String& escape(const String& value, String& escaped)
    // Like operator<<, the value ends at its first NUL.
    template <class Escaping>
    void writeEscaped(const String& value, String& scratch);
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
    bool isWritable() const { return m_File.isOpen() && m_File.failure().empty(); }
    void writeAcross(const char* data, std::size_t size);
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

template <class Escaping>
void Writer::writeEscaped(const String& value, String& scratch) {
    if (m_Encoding != UTF8) {
        *this << Escaping::escape(value, scratch);
        return;
    }
    if (!isWritable()) {
        return;
    }
    const wchar_t* in = value.wstr().data();
    const wchar_t* const end = in + value.wstr().size();
    while (in != end) {
        reserve(MaxUtf8BitsLength);
        // As many characters as fit even as the longest sequences: no check per character.
        char* out = m_Buffer.data() + m_Used;
        const std::size_t room = (m_Buffer.size() - m_Used) / MaxUtf8BitsLength;
        const wchar_t* const stop = in + std::min(room, static_cast<std::size_t>(end - in));
        for (; in != stop; ++in) {
            const auto c = static_cast<std::uint32_t>(*in);
            if (c - 1 < 0x7F) {
                if (Escaping::isPlainAscii(c)) {
                    *out++ = static_cast<char>(c);
                } else {
                    out += Escaping::replace(*in, out);
                }
            } else if (c == 0) {
                m_Used = static_cast<std::size_t>(out - m_Buffer.data());
                return;
            } else if (Escaping::isPlainWide(c)) {
                out += encodeUtf8Bits(c, out);
            } else {
                out += Escaping::replace(*in, out);
            }
        }
        m_Used = static_cast<std::size_t>(out - m_Buffer.data());
    }
}

}  // namespace OutputWriter
