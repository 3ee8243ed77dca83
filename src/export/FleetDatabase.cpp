/*
 * Wraps a libpq connection for the fleet database: single statements, queries, bulk COPY and the
 * schema's version. Methods that can fail return false and put a text made by failure() into
 * error. The schema version is a number stored in ravlon.meta and is compared with the count of
 * steps built into the program; initSchema runs the steps a database lacks, while checkSchema only
 * accepts or refuses. Both first take an advisory lock that lasts until the transaction ends, so
 * that no load overlaps a migration.
 */
#include "FleetDatabase.h"

#include <cstdlib>
#include <string_view>

namespace Export {

namespace {

// Step n turns schema version n - 1 into version n (FleetSchema*.sql, in order).
const char* const SchemaSteps[] = {
#include "FleetSchema.inc"
};

// Held exclusively by a migration, shared by every load.
const char SchemaLock[] = "SELECT pg_advisory_xact_lock(7402154601)";
// The number must be the same as in SchemaLock, since the two locks exclude each other only under
// one key. Neither needs an unlock: the end of the transaction releases it.
const char SchemaLockShared[] = "SELECT pg_advisory_xact_lock_shared(7402154601)";

// Frees a result on every way out of a function, early returns included.
struct ResultDeleter {
    void operator()(PGresult* result) const { PQclear(result); }
};
typedef std::unique_ptr<PGresult, ResultDeleter> Result;

// libpq ends its messages with a newline, which would break the one-line error. Null counts as
// empty, and line breaks inside the text stay.
std::string trimmed(const char* text) {
    std::string_view view = text != nullptr ? text : "";
    while (!view.empty() && (view.back() == '\n' || view.back() == ' ')) {
        view.remove_suffix(1);
    }
    return std::string(view);
}

}  // namespace

// The version is the number of steps, so a new step goes at the end. Moving or removing one would
// make existing databases continue at the wrong place.
int fleetSchemaVersion() {
    return static_cast<int>(sizeof SchemaSteps / sizeof SchemaSteps[0]);
}

bool FleetDatabase::connect(std::string& error) {
    // Everything else comes from the environment and the service and password files.
    const char* const keywords[] = {"fallback_application_name", "client_encoding", nullptr};
    const char* const values[] = {"ravlon-export", "UTF8", nullptr};
    // The two arrays run in parallel up to the null keyword. A failed connection is kept as well,
    // because failure() reads the reason from it.
    m_Connection.reset(PQconnectdbParams(keywords, values, 0));
    if (m_Connection == nullptr || PQstatus(m_Connection.get()) != CONNECTION_OK) {
        error = failure("cannot connect to the database");
        return false;
    }
    return true;
}

// PQstatus gives the state libpq last saw and asks the server nothing, so a lost connection shows
// only after a statement has failed.
bool FleetDatabase::connected() const {
    return m_Connection != nullptr && PQstatus(m_Connection.get()) == CONNECTION_OK;
}

// libpq keeps only the message of the latest operation, so this has to be called before the
// connection is used again.
std::string FleetDatabase::failure(const char* what) const {
    const std::string reason =
        m_Connection != nullptr ? trimmed(PQerrorMessage(m_Connection.get())) : "out of memory";
    return std::string(what) + ": " + (reason.empty() ? "no reason given" : reason);
}

// Takes one statement, with values as text for $1, $2 and so on; a null pointer is sent as SQL
// NULL. first gets the first field of the first row, or "" if there is no row or the field is
// NULL.
bool FleetDatabase::run(const std::string& sql, const std::vector<const char*>& values,
                        std::string& error, std::string* first) {
    Result result(PQexecParams(m_Connection.get(), sql.c_str(), static_cast<int>(values.size()),
                               nullptr, values.data(), nullptr, nullptr, 0));
    const ExecStatusType status =
        result != nullptr ? PQresultStatus(result.get()) : PGRES_FATAL_ERROR;
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
        error = failure("the database refused a statement");
        return false;
    }
    if (first != nullptr) {
        first->assign(PQntuples(result.get()) > 0 && PQnfields(result.get()) > 0
                          ? PQgetvalue(result.get(), 0, 0)
                          : "");
    }
    return true;
}

// Appends all fields row by row without clearing values: 2 rows of 3 fields add 6 strings, and the
// caller has to know the width. NULL comes out as "".
bool FleetDatabase::rows(const std::string& sql, std::vector<std::string>& values,
                         std::string& error) {
    Result result(PQexec(m_Connection.get(), sql.c_str()));
    if (result == nullptr || PQresultStatus(result.get()) != PGRES_TUPLES_OK) {
        error = failure("the database refused a statement");
        return false;
    }
    for (int row = 0; row < PQntuples(result.get()); ++row) {
        for (int field = 0; field < PQnfields(result.get()); ++field) {
            values.emplace_back(PQgetvalue(result.get(), row, field));
        }
    }
    return true;
}

bool FleetDatabase::copyIn(const std::string& sql, const std::string& data, std::string& error) {
    Result start(PQexec(m_Connection.get(), sql.c_str()));
    if (start == nullptr || PQresultStatus(start.get()) != PGRES_COPY_IN) {
        error = failure("the database refused the rows");
        return false;
    }
    // PQputCopyData takes its length as an int, so large data has to be split. The pieces need not
    // end at a row: 2.5 MiB goes as 1, 1 and 0.5 MiB.
    const std::size_t Chunk = 1 << 20;
    bool sent = true;
    for (std::size_t at = 0; sent && at < data.size(); at += Chunk) {
        const std::size_t size = std::min(Chunk, data.size() - at);
        sent = PQputCopyData(m_Connection.get(), data.data() + at, static_cast<int>(size)) == 1;
    }
    // An error text instead of null makes the server fail the COPY, so rows sent only in part are
    // not kept. The final && sent keeps the earlier failure even if this call succeeds.
    sent = PQputCopyEnd(m_Connection.get(), sent ? nullptr : "the rows could not be sent") == 1 &&
           sent;
    bool done = sent;
    // Results must be fetched until null comes back, or the command is not over for libpq. The
    // server's verdict on the rows arrives here too.
    while (Result result{PQgetResult(m_Connection.get())}) {
        done = done && PQresultStatus(result.get()) == PGRES_COMMAND_OK;
    }
    if (!done) {
        error = failure("the database refused the rows");
    }
    return done;
}

bool FleetDatabase::installedVersion(int& version, std::string& error) {
    std::string exists;
    // to_regclass gives NULL for a missing table where a plain SELECT would fail and abort the
    // surrounding transaction.
    if (!run("SELECT to_regclass('ravlon.meta') IS NOT NULL", {}, error, &exists)) {
        return false;
    }
    std::string value;
    if (exists == "t" &&
        !run("SELECT value FROM ravlon.meta WHERE name = 'schema_version'", {}, error, &value)) {
        return false;
    }
    // Without the table or its row, value is empty and atoi makes it 0, which stands for no
    // schema.
    version = std::atoi(value.c_str());
    return true;
}

bool FleetDatabase::initSchema(std::string& message, std::string& error) {
    int version = 0;
    // The lock comes before the version is read: a second --init waits for the first to commit,
    // then finds the schema current. On an error the transaction stays uncommitted, so earlier
    // steps do not take effect, provided that no step commits by itself.
    if (!run("BEGIN", error) || !run(SchemaLock, error) || !installedVersion(version, error)) {
        return false;
    }
    const int current = fleetSchemaVersion();
    if (version > current) {
        error = "the database holds fleet schema version " + std::to_string(version) +
                ", newer than version " + std::to_string(current) +
                " of this ravlon-export: use a newer ravlon-export";
        return false;
    }
    // Entry n holds the step to version n + 1, so a database at version 2 of 4 runs entries 2 and
    // 3.
    for (int step = version; step < current; ++step) {
        // PQexec accepts several statements in one string, which PQexecParams in run() does not.
        // Its result is that of the last one run, so a step must not end with a query that returns
        // rows.
        Result result(PQexec(m_Connection.get(), SchemaSteps[step]));
        if (result == nullptr || PQresultStatus(result.get()) != PGRES_COMMAND_OK) {
            error =
                failure(("cannot create fleet schema version " + std::to_string(step + 1)).c_str());
            return false;
        }
    }
    const std::string text = std::to_string(current);
    // The steps must have created ravlon.meta by now. text has to outlive the call because only
    // its pointer is passed.
    if (!run("INSERT INTO ravlon.meta VALUES ('schema_version', $1) "
             "ON CONFLICT (name) DO UPDATE SET value = excluded.value",
             {text.c_str()}, error) ||
        !run("COMMIT", error)) {
        return false;
    }
    message = version == current ? "fleet schema version " + text + " is current"
              : version == 0
                  ? "fleet schema version " + text + " created"
                  : "fleet schema migrated from version " + std::to_string(version) + " to " + text;
    return true;
}

// Must run inside the caller's open transaction, or the shared lock would end with its own
// statement. Loads can hold it side by side, while a migration waits for them all.
bool FleetDatabase::checkSchema(std::string& error) {
    int version = 0;
    if (!run(SchemaLockShared, error) || !installedVersion(version, error)) {
        return false;
    }
    const int current = fleetSchemaVersion();
    if (version == current) {
        return true;
    }
    error = version == 0 ? std::string(
                               "the database has no fleet schema: run "
                               "'ravlon-export load --init' first")
            : version < current
                ? "the database holds fleet schema version " + std::to_string(version) +
                      ", older than version " + std::to_string(current) +
                      " of this ravlon-export: run 'ravlon-export load --init' to migrate it"
                : "the database holds fleet schema version " + std::to_string(version) +
                      ", newer than version " + std::to_string(current) +
                      " of this ravlon-export: use a newer ravlon-export";
    return false;
}

}  // namespace Export
