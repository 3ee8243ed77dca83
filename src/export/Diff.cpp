#include "Diff.h"

#include "Report.h"

#include <map>
#include <memory>
#include <set>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

namespace Export {

namespace {

typedef std::vector<std::pair<std::string, std::string>> Values;

// Key values joined by a character that no report value holds (XML has no NUL).
const char KeySeparator = '\0';

std::vector<std::string> keyColumnsOf(const Row& row) {
    std::vector<std::string> names;
    for (const Column& column : row) {
        if (column.isKey) {
            names.push_back(column.name);
        }
    }
    return names;
}

Values valuesOf(const Row& row) {
    Values values;
    values.reserve(row.size());
    for (const Column& column : row) {
        values.emplace_back(column.name, column.value);
    }
    return values;
}

const std::string* find(const Values& values, const std::string& name) {
    for (const auto& value : values) {
        if (value.first == name) {
            return &value.second;
        }
    }
    return nullptr;
}

// The row's key under the table's key columns; a table without key columns is keyed by whole
// rows. A key column that the row lacks counts as empty.
std::string keyOf(const Row& row, const std::vector<std::string>& keyColumns) {
    std::string key;
    if (keyColumns.empty()) {
        for (const Column& column : row) {
            key.append(column.name).push_back(KeySeparator);
            key.append(column.value).push_back(KeySeparator);
        }
        return key;
    }
    for (const std::string& name : keyColumns) {
        const Column* column = row.find(name);
        if (column != nullptr) {
            key.append(column->value);
        }
        key.push_back(KeySeparator);
    }
    return key;
}

struct OldRow {
    Values values;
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

struct Change {
    Values key;
    // Column, old value (null: absent), new value (null: absent).
    std::vector<std::tuple<std::string, std::unique_ptr<std::string>, std::unique_ptr<std::string>>>
        columns;
};

struct TableDiff {
    std::string name;
    bool inOld = false;
    bool inNew = false;
    std::string oldVersion;
    std::string newVersion;
    std::vector<std::string> oldKey;
    std::vector<std::string> newKey;
    std::vector<Values> added;
    std::vector<Change> changed;
    std::set<std::string> duplicateKeys;
    std::unordered_map<std::string, std::size_t> newKeyCounts;

    bool keyChanged() const { return inOld && inNew && oldKey != newKey; }
};

class OldReader : public RowSink {
public:
    explicit OldReader(std::map<std::string, OldTable>& tables, std::vector<std::string>& order)
        : m_Tables(tables), m_Order(order) {}

    bool row(const Row& row, std::string&) override {
        auto found = m_Tables.find(row.table());
        if (found == m_Tables.end()) {
            found = m_Tables.emplace(row.table(), OldTable()).first;
            found->second.version = row.version();
            found->second.keyColumns = keyColumnsOf(row);
            m_Order.push_back(row.table());
        }
        OldTable& table = found->second;
        std::vector<std::size_t>& rows = table.byKey[keyOf(row, table.keyColumns)];
        if (!rows.empty()) {
            table.duplicateKeys.insert(keyOf(row, table.keyColumns));
        }
        rows.push_back(table.rows.size());
        table.rows.push_back(OldRow{valuesOf(row), false});
        return true;
    }

private:
    std::map<std::string, OldTable>& m_Tables;
    std::vector<std::string>& m_Order;
};

class NewReader : public RowSink {
public:
    NewReader(std::map<std::string, OldTable>& oldTables, std::map<std::string, TableDiff>& diffs,
              std::vector<std::string>& order)
        : m_Old(oldTables), m_Diffs(diffs), m_Order(order) {}

    bool row(const Row& row, std::string&) override {
        TableDiff& diff = diffOf(row);
        auto old = m_Old.find(row.table());
        if (old == m_Old.end() || diff.keyChanged()) {
            diff.added.push_back(valuesOf(row));
            return true;
        }
        OldTable& table = old->second;
        const std::string key = keyOf(row, table.keyColumns);
        const std::size_t occurrence = diff.newKeyCounts[key]++;
        if (occurrence > 0) {
            diff.duplicateKeys.insert(key);
        }
        auto rows = table.byKey.find(key);
        if (rows == table.byKey.end() || occurrence >= rows->second.size()) {
            diff.added.push_back(valuesOf(row));
            return true;
        }
        OldRow& match = table.rows[rows->second[occurrence]];
        match.matched = true;
        compare(match.values, row, table.keyColumns, diff);
        return true;
    }

private:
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

    static void compare(const Values& old, const Row& row, const std::vector<std::string>& key,
                        TableDiff& diff) {
        Change change;
        for (const Column& column : row) {
            const std::string* before = find(old, column.name);
            if (before == nullptr || *before != column.value) {
                change.columns.emplace_back(column.name,
                                            before != nullptr ? new std::string(*before) : nullptr,
                                            new std::string(column.value));
            }
        }
        for (const auto& value : old) {
            if (row.find(value.first) == nullptr) {
                change.columns.emplace_back(value.first, new std::string(value.second), nullptr);
            }
        }
        if (change.columns.empty()) {
            return;
        }
        for (const std::string& name : key) {
            const Column* column = row.find(name);
            change.key.emplace_back(name, column != nullptr ? column->value : std::string());
        }
        diff.changed.push_back(std::move(change));
    }

    std::map<std::string, OldTable>& m_Old;
    std::map<std::string, TableDiff>& m_Diffs;
    std::vector<std::string>& m_Order;
};

class DiffWriter {
public:
    explicit DiffWriter(Output& output) : m_Stream(output) {}

    JsonStream& stream() { return m_Stream; }

    void strings(std::string_view name, const std::vector<std::string>& values) {
        m_Stream.key(name);
        m_Stream.json().StartArray();
        for (const std::string& value : values) {
            m_Stream.string(value);
        }
        m_Stream.json().EndArray();
    }

    void object(const Values& values) {
        m_Stream.json().StartObject();
        for (const auto& value : values) {
            m_Stream.member(value.first, value.second);
        }
        m_Stream.json().EndObject();
    }

    void rows(std::string_view name, const std::vector<const Values*>& rows) {
        m_Stream.key(name);
        m_Stream.json().StartArray();
        for (const Values* row : rows) {
            object(*row);
            m_Stream.drain();
        }
        m_Stream.json().EndArray();
    }

    void nullableString(const std::unique_ptr<std::string>& value) {
        if (value != nullptr) {
            m_Stream.string(*value);
        } else {
            m_Stream.json().Null();
        }
    }

    void changes(const std::vector<Change>& changed) {
        auto& json = m_Stream.json();
        m_Stream.key("changed");
        json.StartArray();
        for (const Change& change : changed) {
            json.StartObject();
            m_Stream.key("key");
            object(change.key);
            m_Stream.key("columns");
            json.StartObject();
            for (const auto& column : change.columns) {
                m_Stream.key(std::get<0>(column));
                json.StartObject();
                m_Stream.key("old");
                nullableString(std::get<1>(column));
                m_Stream.key("new");
                nullableString(std::get<2>(column));
                json.EndObject();
            }
            json.EndObject();
            json.EndObject();
            m_Stream.drain();
        }
        json.EndArray();
    }

    // The key of a duplicate as an object of its key columns.
    void duplicates(const std::set<std::string>& keys, const std::vector<std::string>& columns) {
        auto& json = m_Stream.json();
        m_Stream.key("duplicateKeys");
        json.StartArray();
        for (const std::string& key : keys) {
            Values values;
            std::size_t start = 0;
            for (const std::string& column : columns) {
                const std::size_t end = key.find(KeySeparator, start);
                values.emplace_back(column, key.substr(start, end - start));
                start = end + 1;
            }
            if (columns.empty()) {
                // A whole-row key: name and value alternate.
                while (start < key.size()) {
                    const std::size_t nameEnd = key.find(KeySeparator, start);
                    const std::size_t valueEnd = key.find(KeySeparator, nameEnd + 1);
                    values.emplace_back(key.substr(start, nameEnd - start),
                                        key.substr(nameEnd + 1, valueEnd - nameEnd - 1));
                    start = valueEnd + 1;
                }
            }
            object(values);
        }
        json.EndArray();
    }

private:
    JsonStream m_Stream;
};

}  // namespace

DiffResult diffReports(const std::string& oldReport, const std::string& newReport, Output& output,
                       std::string& error) {
    std::map<std::string, OldTable> oldTables;
    std::vector<std::string> oldOrder;
    OldReader oldReader(oldTables, oldOrder);
    if (!readReport(oldReport, oldReader, error)) {
        return DiffResult::Failed;
    }
    std::map<std::string, TableDiff> diffs;
    std::vector<std::string> order;
    NewReader newReader(oldTables, diffs, order);
    if (!readReport(newReport, newReader, error)) {
        return DiffResult::Failed;
    }
    for (const std::string& name : oldOrder) {
        if (diffs.find(name) == diffs.end()) {
            TableDiff& diff = diffs[name];
            diff.name = name;
            diff.inOld = true;
            diff.oldVersion = oldTables[name].version;
            diff.oldKey = oldTables[name].keyColumns;
            order.push_back(name);
        }
    }

    DiffWriter writer(output);
    JsonStream& stream = writer.stream();
    auto& json = stream.json();
    bool equal = true;
    json.StartObject();
    stream.member("old", oldReport);
    stream.member("new", newReport);
    stream.key("tables");
    json.StartArray();
    for (const std::string& name : order) {
        TableDiff& diff = diffs[name];
        OldTable* old = diff.inOld ? &oldTables[name] : nullptr;
        std::vector<const Values*> removed;
        if (old != nullptr) {
            for (const OldRow& row : old->rows) {
                if (!row.matched) {
                    removed.push_back(&row.values);
                }
            }
            diff.duplicateKeys.insert(old->duplicateKeys.begin(), old->duplicateKeys.end());
        }
        std::vector<const Values*> added;
        for (const Values& row : diff.added) {
            added.push_back(&row);
        }
        const bool versionChanged = diff.inOld && diff.inNew && diff.oldVersion != diff.newVersion;
        if (added.empty() && removed.empty() && diff.changed.empty() && !versionChanged &&
            !diff.keyChanged() && diff.inOld == diff.inNew) {
            continue;
        }
        equal = false;
        json.StartObject();
        stream.member("table", name);
        if (diff.inOld != diff.inNew) {
            stream.member("onlyIn", diff.inOld ? "old" : "new");
        }
        if (versionChanged) {
            stream.key("version");
            writer.object({{"old", diff.oldVersion}, {"new", diff.newVersion}});
        }
        if (diff.keyChanged()) {
            stream.key("keyColumns");
            json.StartObject();
            writer.strings("old", diff.oldKey);
            writer.strings("new", diff.newKey);
            json.EndObject();
        } else {
            writer.strings("key", diff.inNew ? diff.newKey : diff.oldKey);
        }
        writer.rows("added", added);
        writer.rows("removed", removed);
        writer.changes(diff.changed);
        if (!diff.duplicateKeys.empty()) {
            writer.duplicates(diff.duplicateKeys, old != nullptr ? old->keyColumns : diff.newKey);
        }
        json.EndObject();
        stream.drain();
    }
    json.EndArray();
    stream.key("equal");
    json.Bool(equal);
    json.EndObject();
    stream.raw('\n');
    stream.drain(true);
    return equal ? DiffResult::Equal : DiffResult::Different;
}

}  // namespace Export
