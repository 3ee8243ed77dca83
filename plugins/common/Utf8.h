// UTF-8 to and from the wide text the plug-in SDK carries. The files the plug-ins read are
// UTF-8 by convention but not by guarantee, so decoding never fails: each byte that does not
// belong to a well-formed sequence becomes one U+FFFD.
#pragma once

#include <string>
#include <string_view>

namespace PluginText {

// Appends the decoded text to o_Text.
void appendUtf8(std::string_view bytes, std::wstring& o_Text);

// Appends the encoded text to o_Bytes; characters that are no Unicode scalar value become
// U+FFFD.
void appendWide(std::wstring_view text, std::string& o_Bytes);

}  // namespace PluginText
