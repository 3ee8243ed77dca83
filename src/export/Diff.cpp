/*
 * Picks between two ways of comparing reports and passes the collected differences to writeDiff.
 * When both paths are regular files mergeReports goes first, and its answer decides whether to
 * write, fail or start over by hashing. In the hash way OldReader loads the older report into a
 * map of tables, then NewReader looks up each newer row there, marks the old row it pairs with and
 * records additions and changes. Old rows left unmarked become the removals, so the old report has
 * to be read to its end before the new one starts.
 */
#include "Diff.h"

#include "DiffTables.h"

#include <sys/stat.h>

#include <unordered_map>

namespace Export {

namespace {

// The hash way, for reports in any order: the older report is held in memory and the newer
// one streamed against it.
struct OldRow {
    Values values;
    // Set by NewReader when a new row takes this one as its partner; hashReports lists the rows
    // still false as removed.
    bool matched = false;
};

struct OldTable {
    std::string version;
    std::vector<std::string> keyColumns;
    std::vector<OldRow> rows;
    // Rows of each key in report order; the n-th row of a key in the new report is matched
    // with the n-th of the old one.
    std::unordered_map<std::string, std::vector<std::size_t>> byKey;
    std::set<std::string> duplicateKeys;
};

class OldReader : public RowSink {
public:
    explicit OldReader(std::map<std::string, OldTable>& tables, std::vector<std::string>& order)
        : m_Tables(tables), m_Order(order) {}

    // The first row of a table fixes its version and key columns, and later rows of that table are
    // keyed by the same columns even if their own layout differs.
    bool row(const Row& row, std::string&) override {
        auto found = m_Tables.find(row.table());
        if (found == m_Tables.end()) {
            found = m_Tables.emplace(row.table(), OldTable()).first;
            found->second.version = row.version();
            found->second.keyColumns = keyColumnsOf(row);
            m_Order.push_back(row.table());
        }
        OldTable& table = found->second;
        Values values = valuesOf(row);
        std::string key = keyOf(values, table.keyColumns);
        std::vector<std::size_t>& rows = table.byKey[key];
        // A key that already has rows is a duplicate. The map holds its own copy of the key by
        // now, so moving it away here is harmless.
        if (!rows.empty()) {
            table.duplicateKeys.insert(std::move(key));
        }
        // The index is taken before the row is appended, so the first row of a table gets 0.
        rows.push_back(table.rows.size());
        table.rows.push_back(OldRow{std::move(values), false});
        return true;
    }

private:
    std::map<std::string, OldTable>& m_Tables;
    std::vector<std::string>& m_Order;
};

class NewReader : public RowSink {
public:
    NewReader(std::map<std::string, OldTable>& oldTables, TableDiffs& diffs,
              std::vector<std::string>& order)
        : m_Old(oldTables), m_Diffs(diffs), m_Order(order) {}

    bool row(const Row& row, std::string&) override {
        TableDiff& diff = diffOf(row);
        const Values values = valuesOf(row);
        auto old = m_Old.find(row.table());
        // Without comparable keys the row counts as added and no old row is marked. After a key
        // change the table's old rows therefore all come out as removed.
        if (old == m_Old.end() || diff.keyChanged()) {
            TableDiff::addRow(diff.added, values);
            return true;
        }
        OldTable& table = old->second;
        const std::string key = keyOf(values, table.keyColumns);
        // Counts from 0, so it doubles as the index into the old rows of the key. With two old
        // rows and three new ones, occurrences 0 and 1 are compared and 2 is added; with three old
        // and two new, the third old row stays unmarked and is removed.
        const std::size_t occurrence = m_KeyCounts[row.table()][key]++;
        if (occurrence > 0) {
            diff.duplicateKeys.insert(key);
        }
        auto rows = table.byKey.find(key);
        if (rows == table.byKey.end() || occurrence >= rows->second.size()) {
            TableDiff::addRow(diff.added, values);
            return true;
        }
        OldRow& match = table.rows[rows->second[occurrence]];
        match.matched = true;
        diff.compare(match.values, values, table.keyColumns);
        return true;
    }

private:
    // Creates the table's entry at its first new row and copies the old side's version and key
    // into it, which keyChanged() needs before that row is placed.
    TableDiff& diffOf(const Row& row) {
        auto found = m_Diffs.find(row.table());
        if (found != m_Diffs.end()) {
            return found->second;
        }
        TableDiff& diff = m_Diffs[row.table()];
        m_Order.push_back(row.table());
        diff.name = row.table();
        diff.inNew = true;
        diff.newVersion = row.version();
        diff.newKey = keyColumnsOf(row);
        auto old = m_Old.find(row.table());
        if (old != m_Old.end()) {
            diff.inOld = true;
            diff.oldVersion = old->second.version;
            diff.oldKey = old->second.keyColumns;
        }
        return diff;
    }

    std::map<std::string, OldTable>& m_Old;
    TableDiffs& m_Diffs;
    std::vector<std::string>& m_Order;
    std::map<std::string, std::unordered_map<std::string, std::size_t>> m_KeyCounts;
};

bool hashReports(const std::string& oldReport, const std::string& newReport, TableDiffs& diffs,
                 std::vector<std::string>& order, std::string& error) {
    std::map<std::string, OldTable> oldTables;
    std::vector<std::string> oldOrder;
    OldReader oldReader(oldTables, oldOrder);
    if (!readReport(oldReport, oldReader, error)) {
        return false;
    }
    NewReader newReader(oldTables, diffs, order);
    if (!readReport(newReport, newReader, error)) {
        return false;
    }
    for (const std::string& name : oldOrder) {
        OldTable& old = oldTables[name];
        // Creates an entry for a table the new report lacks; inNew is then still false, which is
        // how such tables are told apart and put after the new report's tables.
        TableDiff& diff = diffs[name];
        if (!diff.inNew) {
            diff.name = name;
            diff.inOld = true;
            diff.oldVersion = old.version;
            diff.oldKey = old.keyColumns;
            order.push_back(name);
        }
        for (const OldRow& row : old.rows) {
            if (!row.matched) {
                TableDiff::addRow(diff.removed, row.values);
            }
        }
        // NewReader may have put keys of its own here already; the set keeps a key repeated in
        // both reports once.
        diff.duplicateKeys.insert(old.duplicateKeys.begin(), old.duplicateKeys.end());
    }
    return true;
}

// A link to a regular file passes, since stat follows links, while a pipe or a path that can't be
// examined does not and leads to the hash way.
bool isRegularFile(const std::string& path) {
    struct stat status {};
    return path != "-" && ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

}  // namespace

DiffResult diffReports(const std::string& oldReport, const std::string& newReport, Output& output,
                       std::string& error) {
    TableDiffs diffs;
    std::vector<std::string> order;
    // Reports that are files can be read again if the merge finds them in another order.
    if (isRegularFile(oldReport) && isRegularFile(newReport)) {
        switch (mergeReports(oldReport, newReport, diffs, order, error)) {
            case MergeResult::Merged:
                return writeDiff(oldReport, newReport, diffs, order, output, error);
            case MergeResult::Failed:
                return DiffResult::Failed;
            case MergeResult::OtherOrder:
                // The merge may have recorded tables and rows before it gave up. Left in place,
                // they would be counted again by the second reading, and diffOf would take their
                // entries as already set up.
                diffs.clear();
                order.clear();
                break;
        }
    }
    if (!hashReports(oldReport, newReport, diffs, order, error)) {
        return DiffResult::Failed;
    }
    return writeDiff(oldReport, newReport, diffs, order, output, error);
}

}  // namespace Export
