#include "Purl.h"

namespace Purl {

namespace {

bool isUnreserved(unsigned char byte) {
    return (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
           (byte >= '0' && byte <= '9') || byte == '.' || byte == '-' || byte == '_' || byte == '~';
}

}  // namespace

void appendEncoded(std::string_view part, std::string& o_Purl) {
    static constexpr char HexDigits[] = "0123456789ABCDEF";
    for (const char c : part) {
        const auto byte = static_cast<unsigned char>(c);
        if (isUnreserved(byte)) {
            o_Purl += c;
        } else {
            o_Purl += '%';
            o_Purl += HexDigits[byte >> 4];
            o_Purl += HexDigits[byte & 0x0F];
        }
    }
}

}  // namespace Purl
