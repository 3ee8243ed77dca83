/*
 * Moves ravlon XML reports into a PostgreSQL database and prunes old scans there. fleetMain parses
 * the command line and hands over to runLoad or runPrune. For each report, loadReport reads the
 * bytes into memory and lets readReport feed the rows to a StagingSink, which builds the COPY
 * text; only then does it open a transaction, so no slow read or malformed report holds one open.
 * Inside the transaction the order is schema check, is_loaded, COPY into staging, then load_scan.
 * A report that fails is rolled back by runLoad, which goes on to the next.
 */
#include "Fleet.h"

#include "ExportMain.h"
#include "FleetDatabase.h"
#include "Report.h"

#include <qor/Descriptor.h>
#include <qor/FileRead.h>

#include <openssl/evp.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <fcntl.h>
#include <getopt.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace Export {

namespace {

const char LoadUsage[] =
    "Usage: ravlon-export load [--init] [REPORT]...\n"
    "       ravlon-export prune [--keep=N] [--days=D] [--changes-days=C]\n"
    "Load ravlon XML reports into the fleet database, or remove old scans from it.\n"
    "REPORT is a file, or standard input for \"-\". The database is the one that\n"
    "libpq's settings name: PGSERVICE and the service file, PGHOST, PGDATABASE and\n"
    "the other PG* variables, the password file.\n"
    "\n"
    "  --init      create the fleet schema, or migrate it to this version, first\n"
    "  --keep=N    prune: keep each machine's N newest scans\n"
    "  --days=D    prune: keep the scans of the last D days\n"
    "  --changes-days=C\n"
    "              prune: keep the changes of the last C days, also those of the\n"
    "              scans it removes\n"
    "  -h, --help  print this help and exit\n"
    "\n"
    "Each report is loaded in one transaction; one already loaded changes nothing.\n"
    "A machine's newest scan is never pruned.\n"
    "\n"
    "Exit status: 0 done, 2 an error.\n";

// Reports larger than this are refused rather than read into memory.
const std::size_t MaxReportBytes = std::size_t(1) << 30;

// ISO 8601 in UTC: time 0 gives "1970-01-01T00:00:00Z". For four-digit years that is 20 characters
// and the terminator, well within the buffer.
std::string utcText(std::time_t time) {
    std::tm utc;
    gmtime_r(&time, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

// The whole report and the time it was written (its file's modification time; now for a
// pipe). A named file must be a regular one; standard input is read as it comes, waiting for a
// pipe's writer.
bool readBytes(const std::string& source, std::string& bytes, std::string& written,
               std::string& error) {
    // An errno value, or 0 when the whole input was read; the switch below turns it into the
    // message.
    int failure = 0;
    if (source == "-") {
        struct stat status;
        const bool regular = fstat(STDIN_FILENO, &status) == 0 && S_ISREG(status.st_mode);
        // This time stands in for the scan time when the report names none. With "load - < file"
        // it is the file's own, so loading that file again gives the same time, while a pipe gets
        // a new one at each run.
        written = utcText(regular ? status.st_mtime : std::time(nullptr));
        failure = FileRead::readStream(STDIN_FILENO, bytes, MaxReportBytes);
    } else {
        // O_NONBLOCK keeps open() from waiting for a writer when the path is a FIFO, and O_NOCTTY
        // keeps a terminal from becoming the controlling one.
        Descriptor file(::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
        struct stat status;
        if (!file.isOpen() || fstat(file.get(), &status) != 0) {
            error = "cannot open the report: " + std::string(std::strerror(errno));
            return false;
        }
        written = utcText(status.st_mtime);
        // release() gives up the descriptor, so file does not close what readOpen was handed. The
        // modification time therefore has to be taken before this call.
        FileRead::readOpen(file.release(), bytes, failure, MaxReportBytes);
    }
    switch (failure) {
        case 0:
            return true;
        case EISDIR:
        case ENOTSUP:
            error = "the report is not a regular file";
            break;
        case EFBIG:
            error = "the report is larger than 1 GiB";
            break;
        default:
            error = "cannot read the report: " + std::string(std::strerror(failure));
            break;
    }
    return false;
}

// Two lowercase digits a byte, high half first: 0xA7 gives 10 and 7, so "a7".
std::string hex(const unsigned char* bytes, unsigned int size) {
    static const char Digits[] = "0123456789abcdef";
    std::string text;
    for (unsigned int i = 0; i < size; ++i) {
        text.push_back(Digits[bytes[i] >> 4]);
        text.push_back(Digits[bytes[i] & 0x0F]);
    }
    return text;
}

// Taken over the report's raw bytes, so the same rows in a differently formatted file give a
// different digest.
std::string sha256(const std::string& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr);
    return hex(digest, size);
}

// A row's digest, which tells an unchanged row from a changed one; not a safeguard.
std::string md5(const char* data, std::size_t size) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(data, size, digest, &length, EVP_md5(), nullptr);
    return hex(digest, length);
}

// COPY's text format: backslash, tab and line ends escaped.
void appendCopyField(std::string& out, const char* text, std::size_t size) {
    // Since every backslash is doubled, a value that reads \N arrives as those two characters and
    // not as NULL. A bare tab or newline would start a new column or row, so both are spelled out;
    // all other bytes pass unchanged.
    for (std::size_t i = 0; i < size; ++i) {
        switch (text[i]) {
            case '\\':
                out.append("\\\\");
                break;
            case '\t':
                out.append("\\t");
                break;
            case '\n':
                out.append("\\n");
                break;
            case '\r':
                out.append("\\r");
                break;
            default:
                out.push_back(text[i]);
        }
    }
}

// The columns of each typed table of the database; every other table is stored whole.
typedef std::map<std::string, std::set<std::string>, std::less<>> TypedColumns;

// Set up from the first row met of a table; later rows only raise the row count. A later row with
// another version or other key columns therefore does not change what is recorded here.
struct TableInfo {
    std::string version;
    // The table's typed columns, or null when it has none.
    const std::set<std::string>* typed = nullptr;
    // The key columns of the table's first row, which match every row as diff matches them.
    std::vector<std::string> key;
    long rows = 0;
};

// Turns the report into COPY rows of ravlon.staging and gathers what identifies the scan.
class StagingSink : public RowSink {
public:
    // The map is kept by reference and each TableInfo points into it, so it must outlive the sink
    // and stay unchanged while the sink is in use.
    explicit StagingSink(const TypedColumns& typed) : m_Typed(typed) {}

    // Appends one COPY line whose six fields follow the column order in CopyStaging: table, row
    // number, digest, key, data, extra. m_Json is scratch space that each writeObject call
    // overwrites, so the digest and the key are appended while it still holds the whole row.
    bool row(const Row& row, std::string&) override {
        auto found = m_Tables.find(row.table());
        if (found == m_Tables.end()) {
            found = m_Tables.emplace(row.table(), TableInfo()).first;
            m_Order.push_back(row.table());
            TableInfo& table = found->second;
            table.version = row.version();
            for (const Column& column : row) {
                if (column.isKey) {
                    table.key.push_back(column.name);
                }
            }
            const auto typed = m_Typed.find(row.table());
            table.typed = typed != m_Typed.end() ? &typed->second : nullptr;
            noteIdentity(row);
        }
        TableInfo& table = found->second;
        ++table.rows;
        appendCopyField(m_Copy, row.table().data(), row.table().size());
        m_Copy.push_back('\t');
        // Counts through the whole report, starting at 1, and does not restart with each table.
        m_Copy.append(std::to_string(++m_RowCount));
        m_Copy.push_back('\t');
        // The whole row, for its digest (and as the data of a table stored whole).
        writeObject(row, [](const Column&) { return true; });
        m_Copy.append(md5(m_Json.GetString(), m_Json.GetSize()));
        m_Copy.push_back('\t');
        // Has to come before the next writeObject: for a table without key columns the key is the
        // whole row, which is read from m_Json.
        appendKey(row, table.key);
        m_Copy.push_back('\t');
        // A table stored whole puts all its columns in data and leaves extra NULL; m_Json still
        // has the object made for the digest.
        if (table.typed == nullptr) {
            appendCopyField(m_Copy, m_Json.GetString(), m_Json.GetSize());
            m_Copy.append("\t\\N\n");
            return true;
        }
        const std::set<std::string>& typed = *table.typed;
        // Splits the row in two. With typed columns Name and Version, a row Name=bash, Version=5,
        // Note=x gives data {"Name":"bash","Version":"5"} and extra {"Note":"x"}.
        writeObject(row, [&typed](const Column& c) { return typed.count(c.name) != 0; });
        appendCopyField(m_Copy, m_Json.GetString(), m_Json.GetSize());
        m_Copy.push_back('\t');
        // When every column of the row is typed, nothing passes the filter and extra becomes NULL
        // instead of an empty object.
        if (writeObject(row, [&typed](const Column& c) { return typed.count(c.name) == 0; })) {
            appendCopyField(m_Copy, m_Json.GetString(), m_Json.GetSize());
        } else {
            m_Copy.append("\\N");
        }
        m_Copy.push_back('\n');
        return true;
    }

    const std::string& copy() const { return m_Copy; }
    long rowCount() const { return m_RowCount; }
    const std::string& machineId() const { return m_MachineId; }
    const std::string& hostName() const { return m_HostName; }
    const std::string& os() const { return m_Os; }
    const std::string& scanTime() const { return m_ScanTime; }
    const std::string& scannerVersion() const { return m_ScannerVersion; }
    bool hasScannerVersion() const { return m_HasScannerVersion; }

    // {"<table>": {"version": ..., "key": [...], "rows": n}, ...}
    std::string tablesJson() const {
        // Walks m_Order, so the tables come in the order the report first showed them; m_Tables
        // alone would give them sorted by name.
        rapidjson::StringBuffer buffer;
        rapidjson::Writer<rapidjson::StringBuffer> json(buffer);
        json.StartObject();
        for (const std::string& name : m_Order) {
            const TableInfo& table = m_Tables.at(name);
            json.Key(name.data(), static_cast<rapidjson::SizeType>(name.size()));
            json.StartObject();
            member(json, "version", table.version);
            json.Key("key");
            json.StartArray();
            for (const std::string& column : table.key) {
                json.String(column.data(), static_cast<rapidjson::SizeType>(column.size()));
            }
            json.EndArray();
            json.Key("rows");
            json.Int64(table.rows);
            json.EndObject();
        }
        json.EndObject();
        return buffer.GetString();
    }

private:
    // The row's columns that pass as one JSON object into m_Json; false when none passed.
    template <typename Filter>
    bool writeObject(const Row& row, Filter passes) {
        // Clearing invalidates any pointer taken earlier from m_Json.GetString(), so callers must
        // have copied the previous object by now. The writer is a new one each time because it
        // writes a single JSON document.
        m_Json.Clear();
        rapidjson::Writer<rapidjson::StringBuffer> json(m_Json);
        json.StartObject();
        bool any = false;
        for (const Column& column : row) {
            if (passes(column)) {
                member(json, column.name, column.value);
                any = true;
            }
        }
        json.EndObject();
        return any;
    }

    // Every value is written as a JSON string, also one that looks like a number. The lengths are
    // passed along, so a value is not cut at a NUL byte.
    static void member(rapidjson::Writer<rapidjson::StringBuffer>& json, const std::string& name,
                       const std::string& value) {
        json.Key(name.data(), static_cast<rapidjson::SizeType>(name.size()));
        json.String(value.data(), static_cast<rapidjson::SizeType>(value.size()));
    }

    // The object of the key columns ("" for one the row lacks); the whole row without any.
    void appendKey(const Row& row, const std::vector<std::string>& key) {
        if (key.empty()) {
            appendCopyField(m_Copy, m_Json.GetString(), m_Json.GetSize());
            return;
        }
        // A buffer of its own, because m_Json still holds the row's object, which the data field
        // of an untyped table needs after this.
        m_KeyJson.Clear();
        rapidjson::Writer<rapidjson::StringBuffer> json(m_KeyJson);
        json.StartObject();
        // Goes by the order of the table's first row and not by this row's own, so two rows with
        // equal key values give the same text even if their columns are ordered differently.
        for (const std::string& name : key) {
            const Column* column = row.find(name);
            member(json, name, column != nullptr ? column->value : std::string());
        }
        json.EndObject();
        appendCopyField(m_Copy, m_KeyJson.GetString(), m_KeyJson.GetSize());
    }

    // An absent column and an empty one look alike here. Where the difference matters, as for
    // ScannerVersion, the caller uses find() itself.
    static std::string valueOf(const Row& row, std::string_view name) {
        const Column* column = row.find(name);
        return column != nullptr ? column->value : std::string();
    }

    // The first row of System names the machine; the first of Scan says when and by what.
    void noteIdentity(const Row& row) {
        if (row.table() == "System") {
            m_MachineId = valueOf(row, "MachineId");
            m_HostName = valueOf(row, "Hostname");
            m_Os = valueOf(row, "OsPrettyName");
        } else if (row.table() == "Scan") {
            m_ScanTime = valueOf(row, "Started");
            // Absence is remembered apart from the value, so that loadReport can send NULL for a
            // report without the column and "" for one where it is empty.
            const Column* version = row.find("ScannerVersion");
            m_HasScannerVersion = version != nullptr;
            m_ScannerVersion = version != nullptr ? version->value : std::string();
        }
    }

    const TypedColumns& m_Typed;
    std::map<std::string, TableInfo> m_Tables;
    // Table names in order of first appearance; each name has its entry in m_Tables, which
    // tablesJson relies on when it calls at().
    std::vector<std::string> m_Order;
    // The complete COPY input of the report, held in memory until copyIn sends it.
    std::string m_Copy;
    rapidjson::StringBuffer m_Json;
    rapidjson::StringBuffer m_KeyJson;
    long m_RowCount = 0;
    // Stays empty when the report has no System table or no MachineId in its first row; loadReport
    // refuses such a report.
    std::string m_MachineId;
    std::string m_HostName;
    std::string m_Os;
    std::string m_ScanTime;
    std::string m_ScannerVersion;
    bool m_HasScannerVersion = false;
};

// The column list must match the order in which StagingSink::row writes its fields. "table" is
// quoted because it is a reserved word in SQL.
const char CopyStaging[] =
    "COPY ravlon.staging (\"table\", row_no, row_hash, key, data, extra) FROM STDIN";
// Parameters in order: machine id, host name, OS, scan time, report digest, scanner version (may
// be NULL) and the JSON of tablesJson. The result is the scan's identifier as text.
const char LoadScan[] = "SELECT ravlon.load_scan($1, $2, $3, $4, $5, $6, $7)";
const char IsLoaded[] = "SELECT ravlon.is_loaded($1, $2, $3)";

// Loads one report in one transaction. False with error when it was not loaded; message says
// what was done otherwise.
bool loadReport(FleetDatabase& database, const TypedColumns& typed, const std::string& source,
                std::string& message, std::string& error) {
    std::string bytes;
    std::string written;
    if (!readBytes(source, bytes, written, error)) {
        return false;
    }
    const std::string digest = sha256(bytes);
    StagingSink sink(typed);
    if (!readReport(bytes.data(), bytes.size(), source == "-" ? "standard input" : source, sink,
                    error)) {
        return false;
    }
    // Frees the report's memory, up to 1 GiB, before the database work; the rows live on in the
    // sink's COPY text and the digest is already taken.
    bytes = std::string();
    if (sink.machineId().empty()) {
        error =
            "the report has no machine id (the MachineId of its System table), which tells "
            "machines apart";
        return false;
    }
    // A report without a Started value falls back to the time its file was written.
    const std::string scanTime = sink.scanTime().empty() ? written : sink.scanTime();
    // Points into the sink, which must not take further rows while this is in use.
    const char* const machine = sink.machineId().c_str();
    std::string loaded;
    std::string scan;
    // A failure from here on returns with the transaction possibly still open; ending it is left
    // to runLoad.
    if (!database.run("BEGIN", error) || !database.checkSchema(error) ||
        !database.run(IsLoaded, {machine, scanTime.c_str(), digest.c_str()}, error, &loaded)) {
        return false;
    }
    // PostgreSQL sends a boolean as text, "t" for true. Any other answer leads to the load.
    if (loaded != "t") {
        const std::string tables = sink.tablesJson();
        if (!database.copyIn(CopyStaging, sink.copy(), error) ||
            !database.run(
                LoadScan,
                {machine, sink.hostName().c_str(), sink.os().c_str(), scanTime.c_str(),
                 digest.c_str(), sink.hasScannerVersion() ? sink.scannerVersion().c_str() : nullptr,
                 tables.c_str()},
                error, &scan)) {
            return false;
        }
    }
    // scan is still empty when is_loaded said yes, or when load_scan returned no value. In both
    // cases the transaction is rolled back and the report counts as already loaded, which is a
    // success.
    if (!database.run(scan.empty() ? "ROLLBACK" : "COMMIT", error)) {
        return false;
    }
    message = scan.empty()
                  ? "already loaded (machine " + sink.machineId() + ", scan of " + scanTime + ")"
                  : "loaded as scan " + scan + " (machine " + sink.machineId() + ", " +
                        std::to_string(sink.rowCount()) + " rows)";
    return true;
}

// Reads the map once for all reports, in a short transaction of its own, because checkSchema has
// to run inside one.
bool typedColumns(FleetDatabase& database, TypedColumns& typed, std::string& error) {
    std::vector<std::string> pairs;
    if (!database.run("BEGIN", error) || !database.checkSchema(error) ||
        !database.rows("SELECT table_name, column_name FROM ravlon.typed_columns", pairs, error) ||
        !database.run("COMMIT", error)) {
        return false;
    }
    // The result is flat, table and column in turn: A, x, A, y, B, z becomes A with {x, y} and B
    // with {z}.
    for (std::size_t i = 0; i + 1 < pairs.size(); i += 2) {
        typed[pairs[i]].insert(pairs[i + 1]);
    }
    return true;
}

// One failed report does not stop the others: result keeps the failure while the loop goes on, and
// a later success does not reset it. A failed connection, schema setup or read of the typed
// columns ends the run before any report is opened.
int runLoad(const std::vector<std::string>& reports, bool init) {
    FleetDatabase database;
    std::string error;
    if (!database.connect(error)) {
        return fail(error);
    }
    if (init) {
        std::string message;
        if (!database.initSchema(message, error)) {
            return fail(error);
        }
        std::printf("%s\n", message.c_str());
    }
    TypedColumns typed;
    // With --init alone there is nothing to load, so the typed columns are not needed.
    if (!reports.empty() && !typedColumns(database, typed, error)) {
        return fail(error);
    }
    int result = ExitOk;
    for (const std::string& report : reports) {
        std::string message;
        // Once the connection is gone, each remaining report is still named as not loaded, without
        // being read.
        if (!database.connected()) {
            result = fail(report + ": not loaded: the connection to the database was lost");
            continue;
        }
        if (!loadReport(database, typed, report, message, error)) {
            result = fail(report + ": " + error);
            // PostgreSQL refuses further statements in a failed transaction until it is ended, so
            // without this the next report would fail too. If the report failed before BEGIN, the
            // server merely warns. error may be overwritten here because it has already been
            // reported.
            database.run("ROLLBACK", error);
            continue;
        }
        std::printf("%s: %s\n", report.c_str(), message.c_str());
    }
    // Flushing here brings out a write error, such as a full disk, while the exit status can still
    // tell of it.
    return std::fflush(stdout) == 0 && !std::ferror(stdout) ? result : ExitError;
}

// A null argument travels as SQL NULL and stands for a limit that was not given. On failure no
// ROLLBACK is sent: returning destroys database, which closes the connection, and the server drops
// the uncommitted work.
int runPrune(const char* keep, const char* days, const char* changes) {
    FleetDatabase database;
    std::string error;
    std::string removed;
    if (!database.connect(error) || !database.run("BEGIN", error) || !database.checkSchema(error) ||
        !database.run("SELECT ravlon.prune($1, $2, $3)", {keep, days, changes}, error, &removed) ||
        !database.run("COMMIT", error)) {
        return fail(error);
    }
    std::printf("%s scans removed\n", removed.c_str());
    return std::fflush(stdout) == 0 && !std::ferror(stdout) ? ExitOk : ExitError;
}

// A count of at least 1, as text; false when the word is not one.
bool count(const char* word, std::string& text) {
    // strtol skips leading blanks and takes a plus sign, so the number is written out anew: " +7"
    // becomes "7". "12x" fails because end stops at the x, "0" by the lower limit, and a number
    // beyond long by errno, which is why errno is cleared first.
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(word, &end, 10);
    if (*word == '\0' || *end != '\0' || errno != 0 || value < 1 || value > INT_MAX) {
        return false;
    }
    text = std::to_string(value);
    return true;
}

}  // namespace

int fleetMain(int argc, char** argv) {
    const bool prune = std::strcmp(argv[0], "prune") == 0;
    // The letters are only codes for the switch below. The short option string has just h, so -k
    // or -d is not accepted.
    const option LongOptions[] = {{"init", no_argument, nullptr, 'i'},
                                  {"keep", required_argument, nullptr, 'k'},
                                  {"days", required_argument, nullptr, 'd'},
                                  {"changes-days", required_argument, nullptr, 'c'},
                                  {"help", no_argument, nullptr, 'h'},
                                  {nullptr, 0, nullptr, 0}};
    bool init = false;
    std::string keep;
    std::string days;
    std::string changes;
    // Silences getopt's own messages, since usageError reports the problem.
    opterr = 0;
    // argv[0] is the command word, load or prune, so scanning starts at the word after it.
    optind = 1;
    for (;;) {
        // The leading colon makes a missing value come back as ':' and not as '?', which gives it
        // a message of its own.
        const int c = getopt_long(argc, argv, ":h", LongOptions, nullptr);
        if (c == -1) {
            break;
        }
        const std::string word = argv[optind - 1];
        const std::string name = word.substr(0, word.find('='));
        if ((c == 'i' && prune) || ((c == 'k' || c == 'd' || c == 'c') && !prune)) {
            return usageError(std::string(argv[0]) + " takes no '" + name + "'", " load");
        }
        switch (c) {
            case 'i':
                init = true;
                break;
            case 'k':
            case 'd':
            case 'c':
                if (!count(optarg, c == 'k' ? keep : c == 'd' ? days : changes)) {
                    return usageError(
                        "'" + name + "' needs a whole number of at least 1, not '" + optarg + "'",
                        " load");
                }
                break;
            case 'h':
                std::fputs(LoadUsage, stdout);
                return std::fflush(stdout) == 0 && !std::ferror(stdout) ? ExitOk : ExitError;
            case ':':
                return usageError("option '" + name + "' needs a value", " load");
            default:
                return usageError(
                    "unknown option '" +
                        (optopt != 0 ? std::string("-") + static_cast<char>(optopt) : name) + "'",
                    " load");
        }
    }
    // getopt_long moves the words that are no options to the end, so reports may stand before,
    // between or after the options.
    std::vector<std::string> reports(argv + optind, argv + argc);
    if (prune) {
        if (!reports.empty()) {
            return usageError("prune takes no report; '" + reports[0] + "' is one too many",
                              " load");
        }
        // --changes-days alone is not enough, as it says nothing about which scans to keep.
        if (keep.empty() && days.empty()) {
            return usageError("prune needs '--keep' or '--days'", " load");
        }
        return runPrune(keep.empty() ? nullptr : keep.c_str(),
                        days.empty() ? nullptr : days.c_str(),
                        changes.empty() ? nullptr : changes.c_str());
    }
    if (reports.empty() && !init) {
        return usageError("load needs a report, or '--init'", " load");
    }
    return runLoad(reports, init);
}

}  // namespace Export
