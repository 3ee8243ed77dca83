/*
 * Collects the differences of two reports table by table and writes them as one JSON document.
 * Rows are matched by the strings that keyOf builds; rows found added, removed or changed go as
 * JSON text into the spools of a TableDiff, each value between start() and finish(). At the end
 * writeDiff walks the tables in the given order, skips those without differences and has
 * writeTable copy the spools into the output. A spool keeps its own write error until copyInto
 * reports it, which is why addRow and compare return nothing.
 */
#include "DiffTables.h"

#include <cerrno>
#include <cstring>
#include <tuple>

namespace Export {

namespace {

void writeObject(Json& json, const Values& values) {
    json.StartObject();
    for (const auto& [name, value] : values) {
        json.Key(name.data(), static_cast<rapidjson::SizeType>(name.size()));
        json.String(value.data(), static_cast<rapidjson::SizeType>(value.size()));
    }
    json.EndObject();
}

// Keeps an absent column (null pointer, JSON null) apart from one that is present but empty ("").
void writeNullable(Json& json, const std::string* value) {
    if (value != nullptr) {
        json.String(value->data(), static_cast<rapidjson::SizeType>(value->size()));
    } else {
        json.Null();
    }
}

void writeStrings(JsonStream& stream, std::string_view name,
                  const std::vector<std::string>& values) {
    stream.key(name);
    stream.json().StartArray();
    for (const std::string& value : values) {
        stream.string(value);
    }
    stream.json().EndArray();
}

// The key of a duplicate as an object of its key columns.
void writeDuplicates(JsonStream& stream, const std::set<std::string>& keys,
                     const std::vector<std::string>& columns) {
    stream.key("duplicateKeys");
    stream.json().StartArray();
    for (const std::string& key : keys) {
        // Undoes keyOf, which ends each value with a separator: for columns x and y, the key a NUL
        // b NUL gives x = a (0 up to 1), then y = b (2 up to 3). The columns must be those the key
        // was built with.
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
        writeObject(stream.json(), values);
    }
    stream.json().EndArray();
}

// On false the JSON is left unfinished, so the caller has to give up the whole document.
bool writeTable(JsonStream& stream, TableDiff& diff, std::string& error) {
    auto& json = stream.json();
    json.StartObject();
    stream.member("table", diff.name);
    if (diff.inOld != diff.inNew) {
        stream.member("onlyIn", diff.inOld ? "old" : "new");
    }
    if (diff.inOld && diff.inNew && diff.oldVersion != diff.newVersion) {
        stream.key("version");
        writeObject(json, {{"old", diff.oldVersion}, {"new", diff.newVersion}});
    }
    if (diff.keyChanged()) {
        stream.key("keyColumns");
        json.StartObject();
        writeStrings(stream, "old", diff.oldKey);
        writeStrings(stream, "new", diff.newKey);
        json.EndObject();
    } else {
        // If both reports have the table their keys are equal here, so the old key matters only
        // for a table that the new report lacks.
        writeStrings(stream, "key", diff.inNew ? diff.newKey : diff.oldKey);
    }
    for (const auto& [name, spool] : {std::pair<const char*, Spool*>{"added", &diff.added},
                                      {"removed", &diff.removed},
                                      {"changed", &diff.changed}}) {
        stream.key(name);
        if (!spool->copyInto(stream, error)) {
            return false;
        }
    }
    if (!diff.duplicateKeys.empty()) {
        writeDuplicates(stream, diff.duplicateKeys, diff.inOld ? diff.oldKey : diff.newKey);
    }
    json.EndObject();
    stream.drain();
    return true;
}

}  // namespace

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

// Returns the first match by a linear search. The pointer leads into values and is good only while
// that vector is unchanged.
const std::string* find(const Values& values, std::string_view name) {
    for (const auto& value : values) {
        if (value.first == name) {
            return &value.second;
        }
    }
    return nullptr;
}

// Each part ends with a separator, even an empty one, so the values (a, "") and ("", a) give
// different keys. With key columns Name and Arch, a row with Name = vim and no Arch gives vim NUL
// NUL. Whole-row keys also depend on the order of the columns.
std::string keyOf(const Values& row, const std::vector<std::string>& keyColumns) {
    std::string key;
    if (keyColumns.empty()) {
        for (const auto& [name, value] : row) {
            key.append(name).push_back(KeySeparator);
            key.append(value).push_back(KeySeparator);
        }
        return key;
    }
    for (const std::string& name : keyColumns) {
        if (const std::string* value = find(row, name)) {
            key.append(*value);
        }
        key.push_back(KeySeparator);
    }
    return key;
}

Spool::~Spool() {
    if (m_File != nullptr) {
        std::fclose(m_File);
    }
}

// Resetting the writer lets it begin a new top-level value. The comma goes into the buffer before
// every value but the first, so two values stand in the file as {...},{...} and need only the
// brackets that copyInto adds.
Json& Spool::start() {
    m_Buffer.Clear();
    m_Writer.Reset(m_Buffer);
    if (m_Count != 0) {
        m_Buffer.Put(',');
    }
    return m_Writer;
}

// The file is opened at the first value, so a spool that stays empty has none. After a failed open
// it is not tried again.
void Spool::finish() {
    if (m_File == nullptr && m_Failure == 0) {
        m_File = openSpool();
        m_Failure = m_File == nullptr ? errno : 0;
    }
    if (m_File != nullptr &&
        std::fwrite(m_Buffer.GetString(), 1, m_Buffer.GetSize(), m_File) != m_Buffer.GetSize()) {
        // The failure must not be 0, which stands for no error, hence the fallback to EIO.
        m_Failure = errno != 0 ? errno : EIO;
    }
    // Counted even after a failure: the spool must not look empty, or writeDiff could skip the
    // table and the error would be lost.
    ++m_Count;
}

bool Spool::copyInto(JsonStream& stream, std::string& error) {
    // The writer takes the array as one value; its text follows as it was spooled.
    stream.json().RawValue("[", 1, rapidjson::kArrayType);
    if (m_Count != 0) {
        // A stream that was written must be flushed or repositioned before it is read, and the
        // flush also brings out late write errors. If the file could not be opened, m_Failure is
        // set and the null m_File is not touched.
        if (m_Failure == 0 && (std::fflush(m_File) != 0 || std::fseek(m_File, 0, SEEK_SET) != 0)) {
            m_Failure = errno;
        }
        char buffer[64 * 1024];
        std::size_t count = 0;
        while (m_Failure == 0 && (count = std::fread(buffer, 1, sizeof buffer, m_File)) != 0) {
            stream.raw(std::string_view(buffer, count));
        }
        // A count of 0 from fread means either the end or an error; only ferror tells them apart.
        if (m_Failure == 0 && std::ferror(m_File)) {
            m_Failure = errno != 0 ? errno : EIO;
        }
        if (m_Failure != 0) {
            error = std::string("cannot keep the differences in a temporary file: ") +
                    std::strerror(m_Failure);
            return false;
        }
    }
    stream.raw(']');
    return true;
}

void TableDiff::addRow(Spool& spool, const Values& row) {
    writeObject(spool.start(), row);
    spool.finish();
}

// With old {Version=8, Arch=x} and now {Version=9, Size=1} the first loop finds Version (8, 9) and
// Size (null, 1), the second adds Arch (x, null). The tuples point into both rows, so neither may
// change before the end.
void TableDiff::compare(const Values& old, const Values& now,
                        const std::vector<std::string>& keyColumns) {
    // Column, old value (null: absent), new value (null: absent).
    std::vector<std::tuple<const std::string*, const std::string*, const std::string*>> columns;
    for (const auto& [name, value] : now) {
        const std::string* before = find(old, name);
        if (before == nullptr || *before != value) {
            columns.emplace_back(&name, before, &value);
        }
    }
    for (const auto& [name, value] : old) {
        if (find(now, name) == nullptr) {
            columns.emplace_back(&name, &value, nullptr);
        }
    }
    // Leaving before start() keeps the spool empty for equal rows.
    if (columns.empty()) {
        return;
    }
    Json& json = changed.start();
    json.StartObject();
    json.Key("key");
    Values key;
    for (const std::string& name : keyColumns) {
        const std::string* value = find(now, name);
        key.emplace_back(name, value != nullptr ? *value : std::string());
    }
    writeObject(json, key);
    json.Key("columns");
    json.StartObject();
    for (const auto& [name, before, after] : columns) {
        json.Key(name->data(), static_cast<rapidjson::SizeType>(name->size()));
        json.StartObject();
        json.Key("old");
        writeNullable(json, before);
        json.Key("new");
        writeNullable(json, after);
        json.EndObject();
    }
    json.EndObject();
    json.EndObject();
    changed.finish();
}

DiffResult writeDiff(const std::string& oldReport, const std::string& newReport, TableDiffs& diffs,
                     const std::vector<std::string>& order, Output& output, std::string& error) {
    JsonStream stream(output);
    auto& json = stream.json();
    bool equal = true;
    json.StartObject();
    stream.member("old", oldReport);
    stream.member("new", newReport);
    stream.key("tables");
    json.StartArray();
    for (const std::string& name : order) {
        // A name that diffs lacks gets a fresh entry here, which has no differences and is skipped
        // below.
        TableDiff& diff = diffs[name];
        const bool versionChanged = diff.inOld && diff.inNew && diff.oldVersion != diff.newVersion;
        // Duplicate keys are not looked at here: they are written for a table that differs, but do
        // not make it differ.
        if (diff.added.empty() && diff.removed.empty() && diff.changed.empty() && !versionChanged &&
            !diff.keyChanged() && diff.inOld == diff.inNew) {
            continue;
        }
        equal = false;
        if (!writeTable(stream, diff, error)) {
            return DiffResult::Failed;
        }
    }
    json.EndArray();
    // Comes last because it is known only after all tables have been looked at.
    stream.key("equal");
    json.Bool(equal);
    json.EndObject();
    stream.raw('\n');
    stream.drain(true);
    return equal ? DiffResult::Equal : DiffResult::Different;
}

}  // namespace Export
