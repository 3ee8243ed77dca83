// The fleet database as ravlon-export load sees it: one libpq connection, statements whose
// values always travel as parameters, COPY, and the versioned schema.
#pragma once

#include <libpq-fe.h>

#include <memory>
#include <string>
#include <vector>

namespace Export {

// The schema version that this ravlon-export creates and loads into.
int fleetSchemaVersion();

class FleetDatabase {
public:
    FleetDatabase() = default;
    FleetDatabase(const FleetDatabase&) = delete;
    FleetDatabase& operator=(const FleetDatabase&) = delete;

    // Connects with libpq's own settings only (service file, PG* variables, password file).
    bool connect(std::string& error);
    bool connected() const;

    // Runs one statement; each value is sent as data, a null pointer as SQL NULL. first, when
    // given, receives the first column of the first row ("" when there is none or it is null).
    bool run(const std::string& sql, const std::vector<const char*>& values, std::string& error,
             std::string* first = nullptr);
    bool run(const std::string& sql, std::string& error) { return run(sql, {}, error); }
    // Every value of the result, row after row.
    bool rows(const std::string& sql, std::vector<std::string>& values, std::string& error);
    // COPY ... FROM STDIN with data as its whole input.
    bool copyIn(const std::string& sql, const std::string& data, std::string& error);

    // Creates the schema or migrates it to this version, in one transaction; message says
    // what was done. A newer version than this one is refused.
    bool initSchema(std::string& message, std::string& error);
    // Inside a transaction: waits out a migration and checks that the schema is this version.
    bool checkSchema(std::string& error);

private:
    // The schema version the database has; 0 when it has none.
    bool installedVersion(int& version, std::string& error);
    std::string failure(const char* what) const;

    std::unique_ptr<PGconn, void (*)(PGconn*)> m_Connection{nullptr, PQfinish};
};

}  // namespace Export
