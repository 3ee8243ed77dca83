// The merge way of ravlon-export diff. Each report is read by a thread of its own into a short
// queue; rows of one key that stand together form a group. Groups are taken from the two
// reports in turn: a group whose key waits on the other side matches it, and whatever waited
// before the match on either side has no partner, as long as the two reports list the keys
// they share in the same order. That order is checked, not assumed: a key met again on its own
// side, or met on the other side after it was given up there, means another order, and the
// caller takes the hash way instead. Keys met are remembered in a filter of fixed size whose
// false hits only cost that detour.
#include "DiffTables.h"

#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <string_view>
#include <thread>
#include <unordered_map>

namespace Export {

namespace {

constexpr std::size_t BatchRows = 256;
constexpr std::size_t QueuedBatches = 8;
// Past this much waiting on the two sides, the reports are too far apart for a merge.
constexpr std::size_t MaxPendingBytes = std::size_t{64} << 20;

// A row as the merge keeps it; the table's version and key columns come with the first row of
// each layout, which is where a table starts.
struct Record {
    std::string table;
    bool newLayout = false;
    std::string version;
    std::vector<std::string> keyColumns;
    Values values;
};

// Reads a report in a thread of its own, a few batches of rows ahead of the merge.
class RowFeed : public RowSink {
public:
    explicit RowFeed(std::string path) : m_Path(std::move(path)) {}
    RowFeed(const RowFeed&) = delete;
    RowFeed& operator=(const RowFeed&) = delete;
    ~RowFeed() override { stop(); }

    void start() {
        m_Filling.reserve(BatchRows);
        m_Thread = std::thread([this] { run(); });
    }
    void stop() {
        {
            const std::lock_guard<std::mutex> lock(m_Lock);
            m_Stopped = true;
        }
        m_Changed.notify_all();
        if (m_Thread.joinable()) {
            m_Thread.join();
        }
    }

    // The next row, or null at the end of the report or when it could not be read.
    Record* next() {
        if (m_Next < m_Taking.size()) {
            return &m_Taking[m_Next++];
        }
        std::unique_lock<std::mutex> lock(m_Lock);
        m_Changed.wait(lock, [this] { return !m_Full.empty() || m_Done; });
        if (m_Full.empty()) {
            return nullptr;
        }
        m_Taking = std::move(m_Full.front());
        m_Full.pop_front();
        lock.unlock();
        m_Changed.notify_all();
        m_Next = 0;
        return &m_Taking[m_Next++];
    }
    // After next() gave null: whether the report failed, and why.
    bool failed() const { return m_Failed; }
    const std::string& error() const { return m_Error; }

    bool row(const Row& row, std::string& why) override {
        Record& record = m_Filling.emplace_back();
        record.table = row.table();
        record.newLayout = !row.sameLayoutAsPrevious();
        if (record.newLayout) {
            record.version = row.version();
            record.keyColumns = keyColumnsOf(row);
        }
        record.values = valuesOf(row);
        if (m_Filling.size() == BatchRows && !hand(QueuedBatches)) {
            why = "the diff stopped reading";
            return false;
        }
        return true;
    }

private:
    void run() {
        std::string error;
        const bool read = readReport(m_Path, *this, error);
        if (read) {
            hand(static_cast<std::size_t>(-1));
        }
        {
            const std::lock_guard<std::mutex> lock(m_Lock);
            m_Done = true;
            m_Failed = !read;
            m_Error = std::move(error);
        }
        m_Changed.notify_all();
    }

    // Queues the batch filled, waiting while room is short; false once stopped.
    bool hand(std::size_t room) {
        std::unique_lock<std::mutex> lock(m_Lock);
        m_Changed.wait(lock, [this, room] { return m_Full.size() < room || m_Stopped; });
        if (m_Stopped) {
            return false;
        }
        if (!m_Filling.empty()) {
            m_Full.push_back(std::move(m_Filling));
        }
        lock.unlock();
        m_Changed.notify_all();
        m_Filling.clear();
        m_Filling.reserve(BatchRows);
        return true;
    }

    const std::string m_Path;
    std::mutex m_Lock;
    std::condition_variable m_Changed;
    std::deque<std::vector<Record>> m_Full;
    bool m_Done = false;
    bool m_Stopped = false;
    bool m_Failed = false;
    std::string m_Error;
    // The reading thread's batch and the merge's.
    std::vector<Record> m_Filling;
    std::vector<Record> m_Taking;
    std::size_t m_Next = 0;
    std::thread m_Thread;
};

// A blocked Bloom filter of key hashes: each key sets seven bits in one 64-byte block. 16 MiB
// keep false hits rare for millions of keys; the memory is taken zeroed from the system, so
// that a small report touches only the pages its keys fall in.
class SeenKeys {
public:
    SeenKeys() : m_Words(static_cast<std::uint64_t*>(std::calloc(Bytes / 8, 8))) {
        if (m_Words == nullptr) {
            throw std::bad_alloc();
        }
    }

    bool mayHave(std::uint64_t hash) const {
        const std::uint64_t* block = blockOf(hash);
        std::uint64_t bits = mixed(hash);
        for (int i = 0; i < BitsPerKey; ++i, bits >>= 9) {
            if ((block[(bits >> 6) & 7] & (std::uint64_t{1} << (bits & 63))) == 0) {
                return false;
            }
        }
        return true;
    }
    void add(std::uint64_t hash) {
        std::uint64_t* block = blockOf(hash);
        std::uint64_t bits = mixed(hash);
        for (int i = 0; i < BitsPerKey; ++i, bits >>= 9) {
            block[(bits >> 6) & 7] |= std::uint64_t{1} << (bits & 63);
        }
    }

private:
    static constexpr std::size_t Bytes = std::size_t{16} << 20;
    static constexpr std::size_t BlockBytes = 64;
    static constexpr std::size_t BlockMask = Bytes / BlockBytes - 1;
    static constexpr int BitsPerKey = 7;
    struct Free {
        void operator()(std::uint64_t* words) const { std::free(words); }
    };

    std::uint64_t* blockOf(std::uint64_t hash) const {
        return m_Words.get() + (hash & BlockMask) * (BlockBytes / 8);
    }
    // The bits in the block come from another mix of the hash than the block.
    static std::uint64_t mixed(std::uint64_t hash) {
        hash ^= hash >> 33;
        hash *= 0xff51afd7ed558ccdULL;
        hash ^= hash >> 33;
        hash *= 0xc4ceb9fe1a85ec53ULL;
        return hash ^ (hash >> 33);
    }

    std::unique_ptr<std::uint64_t, Free> m_Words;
};

// A table as one report has it.
struct SideTable {
    std::vector<std::string> keyColumns;
    // Table and key column names, each ended by a NUL, then a NUL: rows of two reports match
    // only under the same key columns.
    std::string keyPrefix;
    TableDiff* diff = nullptr;
    std::set<std::string> duplicateKeys;
};

// Rows of one key that stand together in one report.
struct Group {
    std::string key;
    SideTable* table = nullptr;
    std::vector<Values> rows;
    std::size_t bytes = 0;

    std::string plainKey() const { return key.substr(table->keyPrefix.size()); }
};

class Side {
public:
    Side(const std::string& path, bool old, TableDiffs& diffs, std::vector<std::string>& order)
        : m_Feed(path), m_Old(old), m_Diffs(diffs), m_Order(order) {}

    void start() { m_Feed.start(); }
    void stop() { m_Feed.stop(); }
    bool failed() const { return m_Feed.failed(); }
    const std::string& error() const { return m_Feed.error(); }
    std::map<std::string, SideTable>& tables() { return m_Tables; }

    // The next group; false at the end.
    bool next(Group& o_Group) {
        if (m_Peeked == nullptr && !peek()) {
            return false;
        }
        o_Group.key = std::move(m_PeekedKey);
        o_Group.table = m_PeekedTable;
        o_Group.rows.clear();
        o_Group.bytes = 0;
        do {
            for (const auto& [name, value] : m_Peeked->values) {
                o_Group.bytes += name.size() + value.size() + 2 * sizeof(std::string);
            }
            o_Group.rows.push_back(std::move(m_Peeked->values));
        } while (peek() && m_PeekedTable == o_Group.table && m_PeekedKey == o_Group.key);
        if (o_Group.rows.size() > 1) {
            (m_Old ? o_Group.table->diff->duplicateKeys : o_Group.table->duplicateKeys)
                .insert(o_Group.plainKey());
        }
        return true;
    }

private:
    bool peek() {
        m_Peeked = m_Feed.next();
        if (m_Peeked == nullptr) {
            return false;
        }
        if (m_PeekedTable == nullptr || m_Peeked->newLayout) {
            m_PeekedTable = &tableOf(*m_Peeked);
        }
        m_PeekedKey = m_PeekedTable->keyPrefix;
        m_PeekedKey += keyOf(m_Peeked->values, m_PeekedTable->keyColumns);
        return true;
    }

    SideTable& tableOf(Record& record) {
        auto [found, isNew] = m_Tables.try_emplace(record.table);
        SideTable& table = found->second;
        if (!isNew) {
            return table;
        }
        table.keyColumns = std::move(record.keyColumns);
        table.keyPrefix = record.table;
        table.keyPrefix.push_back(KeySeparator);
        for (const std::string& name : table.keyColumns) {
            table.keyPrefix.append(name).push_back(KeySeparator);
        }
        table.keyPrefix.push_back(KeySeparator);
        auto [diff, isNewDiff] = m_Diffs.try_emplace(record.table);
        table.diff = &diff->second;
        table.diff->name = record.table;
        (m_Old ? table.diff->inOld : table.diff->inNew) = true;
        (m_Old ? table.diff->oldVersion : table.diff->newVersion) = record.version;
        (m_Old ? table.diff->oldKey : table.diff->newKey) = table.keyColumns;
        m_Order.push_back(record.table);
        return table;
    }

    RowFeed m_Feed;
    const bool m_Old;
    TableDiffs& m_Diffs;
    std::vector<std::string>& m_Order;
    std::map<std::string, SideTable> m_Tables;
    Record* m_Peeked = nullptr;
    SideTable* m_PeekedTable = nullptr;
    std::string m_PeekedKey;
};

// Groups of one report that wait for their match, in report order.
class Pending {
public:
    bool empty() const { return m_Groups.empty(); }
    std::size_t bytes() const { return m_Bytes; }
    // The place of the group with the key, or npos.
    std::size_t find(const std::string& key) const {
        const auto found = m_Index.find(key);
        return found == m_Index.end() ? npos : found->second;
    }
    std::size_t front() const { return m_Base; }
    void push(Group&& group) {
        m_Bytes += group.bytes;
        m_Groups.push_back(std::move(group));
        m_Index.emplace(m_Groups.back().key, m_Base + m_Groups.size() - 1);
    }
    Group pop() {
        m_Index.erase(m_Groups.front().key);
        Group group = std::move(m_Groups.front());
        m_Groups.pop_front();
        m_Bytes -= group.bytes;
        ++m_Base;
        return group;
    }

    static constexpr std::size_t npos = static_cast<std::size_t>(-1);

private:
    // Groups stay where they are in a deque: the index refers to their keys.
    std::deque<Group> m_Groups;
    std::unordered_map<std::string_view, std::size_t> m_Index;
    std::size_t m_Base = 0;
    std::size_t m_Bytes = 0;
};

class Merge {
public:
    Merge(const std::string& oldReport, const std::string& newReport, TableDiffs& diffs,
          std::vector<std::string>& order)
        : m_Old(oldReport, true, diffs, m_OldOrder),
          m_New(newReport, false, diffs, m_NewOrder),
          m_Diffs(diffs),
          m_Order(order) {}

    MergeResult run(std::string& error) {
        m_Old.start();
        m_New.start();
        bool oldLeft = true;
        bool newLeft = true;
        bool oldTurn = true;
        Group group;
        while (oldLeft || newLeft) {
            const bool fromOld = !newLeft || (oldLeft && oldTurn);
            oldTurn = !oldTurn;
            Side& side = fromOld ? m_Old : m_New;
            if (!side.next(group)) {
                (fromOld ? oldLeft : newLeft) = false;
                if (side.failed()) {
                    return failed(error);
                }
                continue;
            }
            if (!place(std::move(group), fromOld, fromOld ? !newLeft : !oldLeft)) {
                m_Old.stop();
                m_New.stop();
                return MergeResult::OtherOrder;
            }
        }
        while (!m_OldWaiting.empty()) {
            unmatched(m_OldWaiting.pop(), true);
        }
        while (!m_NewWaiting.empty()) {
            unmatched(m_NewWaiting.pop(), false);
        }
        finish();
        return MergeResult::Merged;
    }

private:
    // As the hash way tells it: the old report's failure, else the new one's.
    MergeResult failed(std::string& error) {
        m_New.stop();
        Group rest;
        while (m_Old.next(rest)) {
        }
        error = m_Old.failed() ? m_Old.error() : m_New.error();
        return MergeResult::Failed;
    }

    // False when the reports are in another order. Once the other report has ended, a group
    // that nothing waiting there matches has no partner.
    bool place(Group&& group, bool fromOld, bool theirsEnded) {
        Pending& mine = fromOld ? m_OldWaiting : m_NewWaiting;
        Pending& theirs = fromOld ? m_NewWaiting : m_OldWaiting;
        SeenKeys& seenMine = fromOld ? m_OldSeen : m_NewSeen;
        const SeenKeys& seenTheirs = fromOld ? m_NewSeen : m_OldSeen;
        const std::uint64_t hash = std::hash<std::string>()(group.key);
        if (seenMine.mayHave(hash)) {
            return false;
        }
        seenMine.add(hash);
        const std::size_t match = theirs.find(group.key);
        if (match == Pending::npos) {
            if (seenTheirs.mayHave(hash)) {
                return false;
            }
            if (theirsEnded) {
                while (!mine.empty()) {
                    unmatched(mine.pop(), fromOld);
                }
                unmatched(group, fromOld);
                return true;
            }
            mine.push(std::move(group));
            return mine.bytes() + theirs.bytes() <= MaxPendingBytes;
        }
        while (theirs.front() < match) {
            unmatched(theirs.pop(), !fromOld);
        }
        const Group partner = theirs.pop();
        while (!mine.empty()) {
            unmatched(mine.pop(), fromOld);
        }
        if (fromOld) {
            matched(group, partner);
        } else {
            matched(partner, group);
        }
        return true;
    }

    static void unmatched(const Group& group, bool old) {
        TableDiff& diff = *group.table->diff;
        for (const Values& row : group.rows) {
            TableDiff::addRow(old ? diff.removed : diff.added, row);
        }
    }

    // The n-th row of a key in one report goes with the n-th of the other.
    static void matched(const Group& old, const Group& now) {
        TableDiff& diff = *now.table->diff;
        const std::size_t pairs = std::min(old.rows.size(), now.rows.size());
        for (std::size_t i = 0; i < pairs; ++i) {
            diff.compare(old.rows[i], now.rows[i], old.table->keyColumns);
        }
        for (std::size_t i = pairs; i < now.rows.size(); ++i) {
            TableDiff::addRow(diff.added, now.rows[i]);
        }
        for (std::size_t i = pairs; i < old.rows.size(); ++i) {
            TableDiff::addRow(diff.removed, old.rows[i]);
        }
    }

    // The new report's duplicates count where its rows were matched by the old key columns;
    // the tables in the order written.
    void finish() {
        for (auto& [name, table] : m_New.tables()) {
            if (table.diff->inOld && !table.diff->keyChanged()) {
                table.diff->duplicateKeys.insert(table.duplicateKeys.begin(),
                                                 table.duplicateKeys.end());
            }
        }
        m_Order = m_NewOrder;
        for (const std::string& name : m_OldOrder) {
            if (!m_Diffs[name].inNew) {
                m_Order.push_back(name);
            }
        }
    }

    // The tables of each report in the order first met.
    std::vector<std::string> m_OldOrder;
    std::vector<std::string> m_NewOrder;
    Side m_Old;
    Side m_New;
    SeenKeys m_OldSeen;
    SeenKeys m_NewSeen;
    Pending m_OldWaiting;
    Pending m_NewWaiting;
    TableDiffs& m_Diffs;
    std::vector<std::string>& m_Order;
};

}  // namespace

MergeResult mergeReports(const std::string& oldReport, const std::string& newReport,
                         TableDiffs& o_Diffs, std::vector<std::string>& o_Order,
                         std::string& error) {
    Merge merge(oldReport, newReport, o_Diffs, o_Order);
    return merge.run(error);
}

}  // namespace Export
