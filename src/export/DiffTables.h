// What both ways of ravlon-export diff share: the differences of a table as they are found,
// spooled to temporary files so that no way holds them, and the document written from them.
#pragma once

#include "Diff.h"
#include "Report.h"

#include <cstddef>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

namespace Export {

using Values = std::vector<std::pair<std::string, std::string>>;
using Json = rapidjson::Writer<rapidjson::StringBuffer>;

// Key values are joined by a character that no report value holds (XML has no NUL).
constexpr char KeySeparator = '\0';

std::vector<std::string> keyColumnsOf(const Row& row);
Values valuesOf(const Row& row);
const std::string* find(const Values& values, std::string_view name);
// The row's key under the table's key columns; a table without key columns is keyed by whole
// rows. A key column that the row lacks counts as empty.
std::string keyOf(const Values& row, const std::vector<std::string>& keyColumns);

// JSON values written one after the other into an unlinked temporary file, made at the first.
class Spool {
public:
    Spool() : m_Writer(m_Buffer) {}
    Spool(const Spool&) = delete;
    Spool& operator=(const Spool&) = delete;
    ~Spool();

    // The writer of the next value; finish() keeps it.
    Json& start();
    void finish();
    bool empty() const { return m_Count == 0; }
    // Writes the values as one JSON array, the value of the key just written to stream.
    bool copyInto(JsonStream& stream, std::string& error);

private:
    std::FILE* m_File = nullptr;
    std::size_t m_Count = 0;
    int m_Failure = 0;
    rapidjson::StringBuffer m_Buffer;
    Json m_Writer;
};

struct TableDiff {
    std::string name;
    bool inOld = false;
    bool inNew = false;
    std::string oldVersion;
    std::string newVersion;
    std::vector<std::string> oldKey;
    std::vector<std::string> newKey;
    Spool added;
    Spool removed;
    Spool changed;
    std::set<std::string> duplicateKeys;

    bool keyChanged() const { return inOld && inNew && oldKey != newKey; }
    static void addRow(Spool& spool, const Values& row);
    // Keeps the columns that differ between the two rows of one key, if any.
    void compare(const Values& old, const Values& now, const std::vector<std::string>& keyColumns);
};

using TableDiffs = std::map<std::string, TableDiff>;

// Writes the document: the tables named in order (the new report's, then those of the old
// one only) that differ.
DiffResult writeDiff(const std::string& oldReport, const std::string& newReport, TableDiffs& diffs,
                     const std::vector<std::string>& order, Output& output, std::string& error);

// The merge of two reports that list the keys they share in the same order, holding only the
// rows between two matches. OtherOrder: the reports are in another order (or too far apart),
// and the diffs found so far are to be dropped.
enum class MergeResult { Merged, Failed, OtherOrder };
MergeResult mergeReports(const std::string& oldReport, const std::string& newReport,
                         TableDiffs& o_Diffs, std::vector<std::string>& o_Order,
                         std::string& error);

}  // namespace Export
