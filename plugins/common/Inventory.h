// The two expressions of a plug-in whose products are read once into a table of rows: a list
// expression giving every row's code, and an info expression giving one field of a row by its
// code. The plug-in supplies the table, read at the first evaluation.
#pragma once

#include <qor/PluginSDK.h>

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace PluginInventory {

// Results of a failed evaluation.
enum Failure : long { NotRead = -1, UnknownCode = -2, MissingField = -3, InternalError = -4 };

class Rows {
public:
    virtual ~Rows();
    // The field of the row as UTF-8; false for an unknown field or one the row lacks.
    virtual bool field(std::size_t row, std::string_view name, std::string& o_Value) const = 0;

    // Codes are UTF-8 and unique; add them in list order.
    void addCode(const std::string& code);
    const std::vector<std::wstring>& codes() const { return m_Codes; }
    // The row of the code, or npos.
    std::size_t find(const std::wstring& code) const;
    static constexpr std::size_t npos = static_cast<std::size_t>(-1);

private:
    std::vector<std::wstring> m_Codes;
    std::unordered_map<std::wstring, std::size_t> m_Rows;
};

// The table, read at the first call; null when it could not be read.
using Source = std::function<const Rows*()>;

class CodeList : public PluginSDK::VectorExpression {
public:
    CodeList(const wchar_t* name, Source source);
    long evaluate(PluginSDK::StringVector& result) override;

private:
    Source m_Source;
};

// Asked once per code and column: the code is looked up when it changes.
class FieldLookup : public PluginSDK::ScalarExpression {
public:
    FieldLookup(const wchar_t* name, Source source);
    void onPropertySet(const std::wstring& name, const std::wstring& value) override;
    long evaluate(PluginSDK::String& result) override;

private:
    Source m_Source;
    bool m_CodeResolved = false;
    std::wstring m_ResolvedCode;
    std::size_t m_Row = Rows::npos;
    std::string m_Field;
    std::string m_Value;
};

// A new CodeList for listName, a new FieldLookup for infoName, else null: the plug-in's
// createExpression.
PluginSDK::Expression* makeExpression(const std::wstring& name, const wchar_t* listName,
                                      const wchar_t* infoName, const Source& source);

}  // namespace PluginInventory
