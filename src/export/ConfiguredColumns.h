// The columns of a table as a ravlon configuration document defines them for the XML report:
// what a report cannot say of a table it holds no rows of.
#pragma once

#include <string>
#include <vector>

namespace Export {

enum class Configured { Found, NoSuchTable, Unreadable };

// The column names, in order, of the table named table in the XML section (Xml/TableGroup) of
// the configuration document at path. Unreadable: error says why ("file:line:column: ...").
Configured configuredColumns(const std::string& path, const std::string& table,
                             std::vector<std::string>& o_Columns, std::string& error);

// The shipped configuration: ravlon.xml beside the running program, or "" when the program's
// own path is unknown.
std::string defaultConfiguration();

}  // namespace Export
