// ravlon-export load and prune: reports into a PostgreSQL fleet database, and its retention.
//
//     ravlon-export load [--init] [REPORT]...
//     ravlon-export prune [--keep=N] [--days=D] [--changes-days=C]
//
// The connection comes only from libpq's own settings (PGSERVICE and the service file, PGHOST
// and the other PG* variables, ~/.pgpass): no option of the command names a server or a
// password. Each report is loaded in one transaction of its own, all of it or nothing; a report
// is known by its machine id, scan time and digest, so loading it again changes nothing.
// A report is read whole through the base library's bounded reader (at most 1 GiB): a named
// one must be a regular file, while "-", standard input, is read as it comes, waiting for a
// pipe's writer.
#pragma once

namespace Export {

// argv[0] is "load" or "prune". Returns the exit code.
int fleetMain(int argc, char** argv);

}  // namespace Export
