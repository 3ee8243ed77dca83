/*
 * Serves a table of rows through two expressions: one lists the codes, the other fetches one field
 * of the row that a code names. Both ask the shared Source for the table on each evaluation and
 * report NotRead when it gives null. Rows are numbered in the order of addCode, so a place in the
 * code list is also the index handed to field(). Exceptions end inside evaluate as InternalError.
 */
#include "Inventory.h"

#include <qor/Utf8.h>

#include <utility>

namespace PluginInventory {

Rows::~Rows() = default;

void Rows::addCode(const std::string& code) {
    // The row number is the count of codes before the push, so the map entry is made first, from a
    // copy. A repeated code would keep its first row in find.
    std::wstring wide;
    decodeUtf8(code, wide, NulByte::Keep);
    m_Rows.emplace(wide, m_Codes.size());
    m_Codes.push_back(std::move(wide));
}

std::size_t Rows::find(const std::wstring& code) const {
    const auto found = m_Rows.find(code);
    return found == m_Rows.end() ? npos : found->second;
}

CodeList::CodeList(const wchar_t* name, Source source)
    : VectorExpression(name), m_Source(std::move(source)) {}

long CodeList::evaluate(PluginSDK::StringVector& result) {
    try {
        const Rows* rows = m_Source();
        if (rows == nullptr) {
            return NotRead;
        }
        result.clear();
        result.reserve(rows->codes().size());
        for (const std::wstring& code : rows->codes()) {
            result.add(code.c_str(), code.size());
        }
        return 0;
    } catch (...) {
        return InternalError;
    }
}

FieldLookup::FieldLookup(const wchar_t* name, Source source)
    : ScalarExpression(name), m_Source(std::move(source)) {}

void FieldLookup::onPropertySet(const std::wstring& name, const std::wstring& value) {
    if (name == L"code") {
        // The same code set again keeps the row found; another one marks it stale until the next
        // evaluate.
        m_CodeResolved = m_CodeResolved && value == m_ResolvedCode;
    } else if (name == L"field") {
        m_Field.clear();
        encodeUtf8(value, m_Field);
    }
}

long FieldLookup::evaluate(PluginSDK::String& result) {
    try {
        const Rows* rows = m_Source();
        if (rows == nullptr) {
            return NotRead;
        }
        // The row outlives the call, which relies on the source giving the same table each time.
        // An unset code is looked up as the empty one.
        if (!m_CodeResolved) {
            const std::wstring* code = getProperty(L"code");
            m_ResolvedCode = code == nullptr ? std::wstring() : *code;
            m_Row = rows->find(m_ResolvedCode);
            m_CodeResolved = true;
        }
        if (m_Row == Rows::npos) {
            return UnknownCode;
        }
        if (!rows->field(m_Row, m_Field, m_Value)) {
            return MissingField;
        }
        result.clear();
        decodeUtf8(m_Value, result.text(), NulByte::Keep);
        return 0;
    } catch (...) {
        return InternalError;
    }
}

PluginSDK::Expression* makeExpression(const std::wstring& name, const wchar_t* listName,
                                      const wchar_t* infoName, const Source& source) {
    if (name == listName) {
        return new CodeList(listName, source);
    }
    if (name == infoName) {
        return new FieldLookup(infoName, source);
    }
    return nullptr;
}

}  // namespace PluginInventory
