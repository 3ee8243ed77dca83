"""Outside input and rights: a report whose names and values are SQL, COPY's escapes and the
schema's own column names loads as any other; the loader and reader roles of the README have the
rights it says and no more; the connection comes from libpq's service file."""
import json
import os
import subprocess
import unittest

import fleet

HOSTILE = [
    "'); DELETE FROM ravlon.machines; --",
    "\\N",
    "a\tb\nc\\d\\\\N",
    "$$; DROP SCHEMA ravlon CASCADE; $$",
    "%I %L %s \" '' \\",
    "ünïcødé ☃",
    "",
]

# Names that are valid XML but mean something to SQL or to the schema.
TABLES = ["rows", "staging", "Software.drop", "Robert-Tables", "x" * 100, "software"]


def hostile_report(machine):
    packages = []
    for i, value in enumerate(HOSTILE):
        packages.append({"Name": value + str(i), "Version": value, "License": value,
                         "scan_id": value, "row_no": "1", "extra": value, "row_hash": "0",
                         "name": value, "Bad-Column.x": value})
    tables = "".join(fleet.row(table, [("Id", value + str(i)), ("Drop.Table", value),
                                       ("x" * 100, value)], key=("Id",))
                     for table in TABLES for i, value in enumerate(HOSTILE))
    return fleet.report(machine, HOSTILE[0], packages, tables=tables, os_name=HOSTILE[3])


def stored_rows(env):
    """Every row of the one scan in the database, as the report had it, by table."""
    tables = {}
    typed = [name for (name,) in fleet.sql(env, "SELECT name FROM ravlon.typed_tables")]
    for table in typed:
        rows = fleet.sql(env, """
            SELECT jsonb_strip_nulls(to_jsonb(x) - 'scan_id' - 'row_no' - 'row_hash' - 'extra')
                   || coalesce(x.extra, '{}')
            FROM ravlon.%s x ORDER BY row_no""" % ('"%s"' % table))
        if rows:
            tables[table] = [json.loads(r[0]) for r in rows]
    for table, data in fleet.sql(env, 'SELECT "table", data FROM ravlon.rows ORDER BY row_no'):
        tables.setdefault(table, []).append(json.loads(data))
    return tables


class HostileInput(unittest.TestCase):
    def setUp(self):
        self.env = fleet.fresh_database()
        self.reports = fleet.Reports()
        result = fleet.load(self.env, "--init")
        self.assertEqual(result.returncode, 0, result.stderr.decode())

    def tearDown(self):
        self.reports.close()

    def test_names_and_values_that_are_sql_are_stored_as_they_are(self):
        machine = HOSTILE[0] + HOSTILE[2]
        path = self.reports.write("hostile.xml", hostile_report(machine), "2026-01-01T00:00:00Z")
        result = fleet.load(self.env, path)
        self.assertEqual(result.returncode, 0, result.stderr.decode())
        exported = subprocess.run([fleet.EXPORT, "-f", "json", path], capture_output=True,
                                  check=True)
        expected = {t["name"]: t["rows"] for t in json.loads(exported.stdout)["tables"]}
        self.assertEqual(stored_rows(self.env), expected)
        self.assertEqual(fleet.sql(self.env, "SELECT to_jsonb(machine_id), to_jsonb(host_name), "
                                             "to_jsonb(os) FROM ravlon.machines"),
                         [[json.dumps(v, ensure_ascii=False) for v in (machine, HOSTILE[0], HOSTILE[3])]])
        # A second scan in which every hostile value changed: each is one change, keyed by it.
        changed = hostile_report(machine).replace("</Version>", "-1</Version>")
        path = self.reports.write("hostile2.xml", changed, "2026-01-02T00:00:00Z")
        result = fleet.load(self.env, path)
        self.assertEqual(result.returncode, 0, result.stderr.decode())
        changes = fleet.sql(self.env, "SELECT key, old, new FROM ravlon.changes ORDER BY key")
        self.assertEqual(sorted(json.loads(key)["Name"] for key, _, _ in changes),
                         sorted(value + str(i) for i, value in enumerate(HOSTILE)))
        for key, old, new in changes:
            self.assertEqual(json.loads(new)["Version"], json.loads(old)["Version"] + "-1")
        self.assertEqual(fleet.sql(self.env, "SELECT count(*), count(DISTINCT machine_id) "
                                             "FROM ravlon.scans"), [["2", "1"]])


ROLES = """
DO $$
BEGIN
    IF NOT EXISTS (SELECT 1 FROM pg_roles WHERE rolname = 'ravlon_loader') THEN
        CREATE ROLE ravlon_loader LOGIN;
    END IF;
    IF NOT EXISTS (SELECT 1 FROM pg_roles WHERE rolname = 'ravlon_reader') THEN
        CREATE ROLE ravlon_reader LOGIN;
    END IF;
END
$$;
"""


class Roles(unittest.TestCase):
    def test_the_loader_only_loads_and_the_reader_only_reads(self):
        env = fleet.fresh_database()
        fleet.sql(env, ROLES)
        result = fleet.load(env, "--init")
        self.assertEqual(result.returncode, 0, result.stderr.decode())
        reports = fleet.Reports()
        self.addCleanup(reports.close)
        paths = [reports.write("r%d.xml" % day, fleet.report("m1", "a", [("bash", "5.%d" % day)]),
                               "2026-01-0%dT00:00:00Z" % day) for day in (1, 2)]
        loader = dict(env, PGUSER="ravlon_loader")
        reader = dict(env, PGUSER="ravlon_reader")
        result = fleet.load(loader, *paths)
        self.assertEqual(result.returncode, 0, result.stderr.decode())
        self.assertEqual(fleet.sql(reader, 'SELECT "Version" FROM ravlon_current."Software"'),
                         [["5.2"]])
        self.assertEqual(fleet.sql(reader, "SELECT count(*) FROM ravlon.changes"), [["1"]])
        refused = [
            (loader, 'SELECT * FROM ravlon."Software"'),
            (loader, "SELECT * FROM ravlon.scans"),
            (loader, "SELECT * FROM ravlon.staging"),
            (loader, "DELETE FROM ravlon.scans"),
            (loader, "UPDATE ravlon.machines SET host_name = 'x'"),
            (loader, "SELECT ravlon.prune(1, NULL, NULL)"),
            (loader, "SELECT ravlon.record_changes(1, 2)"),
            (loader, "TRUNCATE ravlon.changes"),
            (loader, "INSERT INTO ravlon.staging VALUES ('Software', 1, gen_random_uuid(), "
                     "'{}', '{}', NULL, 1)"),
            (reader, "INSERT INTO ravlon.staging VALUES ('Software', 1, gen_random_uuid(), "
                     "'{}', '{}', NULL)"),
            (reader, "DELETE FROM ravlon.scans"),
            (reader, "SELECT ravlon.load_scan('m', 'h', 'o', now(), 'd', NULL, '{}')"),
        ]
        for role, statement in refused:
            with self.subTest(user=role["PGUSER"], statement=statement):
                with self.assertRaisesRegex(AssertionError, "permission denied"):
                    fleet.sql(role, statement)
        result = subprocess.run([fleet.EXPORT, "prune", "--keep=1"], env=loader,
                                capture_output=True, check=False)
        self.assertEqual(result.returncode, 2)
        self.assertIn("permission denied for function prune", result.stderr.decode())
        self.assertEqual(fleet.sql(env, "SELECT count(*) FROM ravlon.scans"), [["2"]])


class Connection(unittest.TestCase):
    def test_a_service_file_alone_names_the_database(self):
        env = fleet.fresh_database()
        reports = fleet.Reports()
        self.addCleanup(reports.close)
        settings = fleet.server_env()
        service = reports.write("pg_service.conf", "[fleet]\nhost=%s\nport=%s\nuser=%s\ndbname=%s\n" % (
            settings["PGHOST"], settings["PGPORT"], settings["PGUSER"], env["PGDATABASE"]))
        clean = {name: value for name, value in os.environ.items() if not name.startswith("PG")}
        clean.update(PGSERVICEFILE=service, PGSERVICE="fleet")
        path = reports.write("a.xml", fleet.report("m1", "a"))
        result = fleet.load(clean, "--init", path)
        self.assertEqual(result.returncode, 0, result.stderr.decode())
        self.assertEqual(fleet.sql(env, "SELECT machine_id FROM ravlon.scans"), [["m1"]])

if __name__ == "__main__":
    unittest.main()
