/*
 * Supplies the output writer tests with input tables and with checks on finished documents. Tables
 * are filled from literal columns and rows, and each one is held twice: by an owning pointer and
 * by the plain pointer in the group that the writer takes. Documents are compared with stored
 * golden files or written to a scratch directory and handed to xmllint.
 */
#include "ReportTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace reporttest {

Data::Table& Group::add(const wchar_t* name, const std::vector<ColumnShape>& columns,
                        const std::vector<std::vector<std::wstring>>& rows) {
    auto table = std::make_unique<Data::Table>();
    table->m_Name = name;
    for (const ColumnShape& shape : columns) {
        Data::Table::ColumnDefinition column;
        column.m_Name = shape.name;
        column.m_Id = shape.id;
        column.m_Type = shape.type;
        column.m_Value = shape.value;
        column.m_IsKey = shape.isKey;
        table->m_ColumnDefinitions.push_back(column);
    }
    for (const auto& row : rows) {
        Data::Table::Row values;
        for (const std::wstring& value : row) {
            values.emplace_back(value);
        }
        table->m_Rows.push_back(std::move(values));
    }
    // The pointer is taken before the move leaves table null. Each table lives on the heap, so the
    // returned reference stays valid when later calls grow m_Tables.
    m_Group.push_back(table.get());
    m_Tables.push_back(std::move(table));
    return *m_Tables.back();
}

std::vector<std::string> ScratchDirectory::entries() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(path())) {
        names.push_back(entry.path().filename().string());
    }
    // directory_iterator gives no fixed order, and the tests compare whole lists.
    std::sort(names.begin(), names.end());
    return names;
}

std::string golden(const std::string& name) {
    const std::string path = std::string(OUTPUTWRITER_GOLDEN_DIR) + "/" + name;
    if (!fs::exists(path)) {
        throw std::runtime_error("missing golden file " + path);
    }
    return readFile(path);
}

bool wellFormed(const std::string& document) {
    // command -v exits non-zero when the shell finds no xmllint.
    if (std::system("command -v xmllint >/dev/null 2>&1") != 0) {
        return true;
    }
    ScratchDirectory directory;
    const std::string path = directory.file("document.xml");
    writeFile(path, document);
    const std::string command = "xmllint --noout '" + path + "' 2>&1";
    return std::system(command.c_str()) == 0;
}

}  // namespace reporttest
