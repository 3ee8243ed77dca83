"""ravlon-export load and prune against a real server: what a load stores, that a second load
changes nothing, the changes between scans as diff finds them, retention, and the refusals."""
import json
import os
import re
import subprocess
import unittest

import fleet


def init(env):
    result = fleet.load(env, "--init")
    assert result.returncode == 0, result.stderr.decode()
    return result


def loaded(test, env, *paths):
    result = fleet.load(env, *paths)
    test.assertEqual(result.returncode, 0, result.stderr.decode())
    return result.stdout.decode()


def with_machine(text, machine):
    """A report of the export tests with a System row in front."""
    head = fleet.row("System", [("Hostname", machine), ("MachineId", machine)], key=("Hostname",))
    return text.replace("<VelbrinQorRegistryScan>\n", "<VelbrinQorRegistryScan>\n" + head, 1)


class Load(unittest.TestCase):
    def setUp(self):
        self.env = fleet.fresh_database()
        self.reports = fleet.Reports()
        init(self.env)

    def tearDown(self):
        self.reports.close()

    def count(self, table):
        return int(fleet.sql(self.env, 'SELECT count(*) FROM %s' % table)[0][0])

    def test_a_report_is_stored_once_whatever_the_number_of_loads(self):
        path = self.reports.write("a.xml", fleet.report(
            "m1", "alpha", [("openssl", "3.0.11-1~deb12u2", "Apache-2.0"), ("bash", "5.2.15-2+b7")],
            tables=fleet.row("Own", [("Id", "1"), ("Text", "x")], key=("Id",))),
            "2026-01-01T00:00:00Z")
        self.assertIn("loaded as scan", loaded(self, self.env, path))
        again = loaded(self, self.env, path, path)
        self.assertEqual(again.count("already loaded"), 2, again)
        self.assertEqual(fleet.sql(self.env, "SELECT machine_id, host_name, os, first_seen, last_seen "
                                             "FROM ravlon.machines"),
                         [["m1", "alpha", "Debian 12", "2026-01-01 00:00:00+00",
                           "2026-01-01 00:00:00+00"]])
        self.assertEqual(fleet.sql(self.env, 'SELECT "Name", "Version", "License" '
                                             'FROM ravlon_current."Software" ORDER BY 1'),
                         [["bash", "5.2.15-2+b7", ""], ["openssl", "3.0.11-1~deb12u2", "Apache-2.0"]])
        self.assertEqual(fleet.sql(self.env, "SELECT \"table\", key, data FROM ravlon_current.rows"),
                         [["Own", '{"Id": "1"}', '{"Id": "1", "Text": "x"}']])
        tables = json.loads(fleet.sql(self.env, "SELECT tables FROM ravlon.scans")[0][0])
        self.assertEqual(tables["Software"], {"version": "1.0", "key": ["Name"], "rows": 2})
        self.assertEqual((self.count("ravlon.scans"), self.count("ravlon.changes"),
                          self.count("ravlon.staging")), (1, 0, 0))

    def test_a_scan_row_gives_the_scan_time_and_the_scanner_and_no_changes(self):
        paths = [self.reports.write("s%d.xml" % day, fleet.report(
            "m1", "alpha", [("bash", "5.%d" % day)], scan_row="2026-01-0%dT00:00:00Z" % day),
            "2026-02-02T00:00:00Z") for day in (1, 2)]
        loaded(self, self.env, *paths)
        self.assertEqual(fleet.sql(self.env, "SELECT scan_time, scanner_version FROM ravlon.scans "
                                             "ORDER BY 1"),
                         [["2026-01-01 00:00:00+00", "1.0.0"], ["2026-01-02 00:00:00+00", "1.0.0"]])
        self.assertEqual(fleet.sql(self.env, 'SELECT "table", change FROM ravlon.changes'),
                         [["Software", "changed"]])

    def test_versions_compare_as_dpkg_compares_them(self):
        if fleet.sql(self.env, "SELECT value FROM ravlon.meta WHERE name = 'version_type'") != [
                ["debversion"]]:
            self.fail("the debversion extension is not installed (setup.sh installs it)")
        versions = ["3.0.11-1~deb12u2", "3.0.11-1", "3.0.9-1", "1:1.0", "3.0.11-1+b1"]
        path = self.reports.write("a.xml", fleet.report(
            "m1", "alpha", [("p%d" % i, v) for i, v in enumerate(versions)]))
        loaded(self, self.env, path)
        older = fleet.sql(self.env, 'SELECT "Version" FROM ravlon."Software" '
                                    "WHERE \"Version\" < '3.0.11-1' ORDER BY \"Version\"")
        self.assertEqual(older, [["3.0.9-1"], ["3.0.11-1~deb12u2"]])

    def test_changes_between_scans_are_those_of_diff(self):
        fixtures = os.environ["RAVLON_EXPORT_FIXTURES"]
        texts = {}
        for name, time in (("old", "2026-01-01T00:00:00Z"), ("new", "2026-01-02T00:00:00Z")):
            with open(os.path.join(fixtures, "diff-%s.xml" % name), encoding="utf-8") as f:
                texts[name] = self.reports.write(name + ".xml", with_machine(f.read(), "m1"), time)
        # Loaded newest first: the older scan arrives late and the changes are made again.
        loaded(self, self.env, texts["new"], texts["old"])
        diff = subprocess.run([fleet.EXPORT, "diff", texts["old"], texts["new"]],
                              capture_output=True, check=False)
        self.assertEqual(diff.returncode, 1, diff.stderr.decode())
        expected = set()
        for table in json.loads(diff.stdout)["tables"]:
            for change in ("added", "removed"):
                for row in table[change]:
                    expected.add((table["table"], change, json.dumps(row, sort_keys=True)))
            for row in table["changed"]:
                columns = {name: [value.get("old"), value.get("new")]
                           for name, value in row["columns"].items()}
                expected.add((table["table"], "changed",
                               json.dumps([row["key"], columns], sort_keys=True)))
        stored = set()
        for table, change, key, old, new in fleet.sql(
                self.env, 'SELECT "table", change, key, old, new FROM ravlon.changes'):
            old, new = json.loads(old or "null"), json.loads(new or "null")
            if change == "changed":
                columns = {name: [old.get(name), new.get(name)] for name in set(old) | set(new)}
                stored.add((table, change, json.dumps([json.loads(key), columns], sort_keys=True)))
            else:
                stored.add((table, change, json.dumps(new or old, sort_keys=True)))
        self.assertEqual(stored, expected)
        self.assertEqual(fleet.sql(self.env, "SELECT DISTINCT scan_time FROM ravlon.changes"),
                         [["2026-01-02 00:00:00+00"]])
        self.assertEqual(fleet.sql(self.env, "SELECT scan_time FROM ravlon_current.scans"),
                         [["2026-01-02 00:00:00+00"]])

    def test_prune_keeps_the_newest_scans_and_their_changes(self):
        paths = [self.reports.write("s%d.xml" % day, fleet.report("m1", "alpha", [("bash", "5.%d" % day)]),
                                    fleet.utc(days_ago=10.5 - day)) for day in range(5)]
        paths.append(self.reports.write("other.xml", fleet.report("m2", "beta", [("bash", "1")]),
                                        fleet.utc(days_ago=30)))
        loaded(self, self.env, *paths)
        self.assertEqual(self.count("ravlon.changes"), 4)
        # The changes of a scan are those since the scan before it: 9.5 days old, 8.5 and so on.
        for args, removed, scans, changes in ((["--keep=4"], 1, 5, 4),
                                              (["--days=8", "--changes-days=9"], 2, 3, 3),
                                              (["--keep=1", "--days=7"], 1, 2, 2)):
            result = subprocess.run([fleet.EXPORT, "prune", *args], env=self.env,
                                    capture_output=True, check=False)
            self.assertEqual((result.returncode, result.stdout.decode()),
                             (0, "%d scans removed\n" % removed), result.stderr.decode())
            self.assertEqual((self.count("ravlon.scans"), self.count("ravlon.changes")),
                             (scans, changes))
        # Each machine keeps its newest scan, with its rows.
        self.assertEqual(fleet.sql(self.env, 'SELECT machine_id, "Version" FROM ravlon_current."Software" '
                                             "ORDER BY 1"), [["m1", "5.4"], ["m2", "1"]])
        self.assertEqual(self.count('ravlon."Software"'), 2)

    def test_bad_reports_and_settings_are_refused_with_a_reason(self):
        good = self.reports.write("good.xml", fleet.report("m1", "a"))
        cases = [
            ("no machine id", fleet.report("", "a"), "no machine id"),
            ("not XML", "<VelbrinQorRegistryScan>", "bad.xml:"),
            ("another document", "<?xml version='1.0'?><html/>\n", "bad.xml:"),
            ("a bad scan time", fleet.report("m1", "a", scan_row="not a time"),
             "refused a statement"),
        ]
        for what, text, message in cases:
            with self.subTest(what):
                path = self.reports.write("bad.xml", text)
                result = fleet.load(self.env, path, good)
                self.assertEqual(result.returncode, 2)
                self.assertIn(message, result.stderr.decode())
                # The good report after it is loaded all the same.
                self.assertIn("good.xml: ", result.stdout.decode())
        self.assertEqual(self.count("ravlon.scans"), 1)
        self.assertEqual(self.count("ravlon.staging"), 0)
        # What is no regular file is refused at once, a named pipe without a writer too.
        folder = self.reports.folder.name
        os.mkfifo(os.path.join(folder, "pipe.xml"))
        os.mkdir(os.path.join(folder, "dir.xml"))
        for name, message in (("pipe.xml", "the report is not a regular file"),
                              ("dir.xml", "the report is not a regular file"),
                              ("none.xml", "cannot open the report: No such file")):
            with self.subTest(name):
                result = fleet.load(self.env, os.path.join(folder, name), timeout=30)
                self.assertEqual(result.returncode, 2)
                self.assertIn(message, result.stderr.decode())
        # Standard input is waited for, as a pipe's writer gives it; its scan time is the
        # load's, which may or may not be the second of the file's.
        with open(good, "rb") as report:
            piped = subprocess.run([fleet.EXPORT, "load", "-"], env=self.env, input=report.read(),
                                   capture_output=True, timeout=60, check=False)
        self.assertEqual(piped.returncode, 0, piped.stderr.decode())
        self.assertRegex(piped.stdout.decode(), r"^-: (loaded as scan|already loaded) ")
        for args, message in ((["--keep=2", good], "takes no '--keep'"), ([], "needs a report"),
                              (["--changes-days=1"], "takes no '--changes-days'"),
                              (["--bogus"], "unknown option '--bogus'")):
            with self.subTest(args=args):
                result = fleet.load(self.env, *args)
                self.assertEqual(result.returncode, 2)
                self.assertIn(message, result.stderr.decode())
        result = subprocess.run([fleet.EXPORT, "prune", "--keep=0"], env=self.env,
                                capture_output=True, check=False)
        self.assertEqual(result.returncode, 2)
        self.assertIn("at least 1", result.stderr.decode())

    def test_a_database_of_another_schema_version_is_refused(self):
        path = self.reports.write("a.xml", fleet.report("m1", "a"))
        empty = fleet.fresh_database()
        result = fleet.load(empty, path)
        self.assertEqual(result.returncode, 2)
        self.assertIn("has no fleet schema: run 'ravlon-export load --init' first",
                      result.stderr.decode())
        fleet.sql(self.env, "UPDATE ravlon.meta SET value = '99' WHERE name = 'schema_version'")
        for args in ([path], ["--init"]):
            with self.subTest(args=args):
                result = fleet.load(self.env, *args)
                self.assertEqual(result.returncode, 2)
                self.assertIn("holds fleet schema version 99, newer than version 1 of this "
                              "ravlon-export: use a newer ravlon-export", result.stderr.decode())
        self.assertEqual(self.count("ravlon.scans"), 0)
        fleet.sql(self.env, "UPDATE ravlon.meta SET value = '1' WHERE name = 'schema_version'")
        self.assertEqual(init(self.env).stdout.decode(), "fleet schema version 1 is current\n")

    def test_no_server_is_an_error_that_says_so(self):
        env = dict(self.env, PGHOST=os.path.join(fleet.SERVER, "no-such-socket"))
        result = fleet.load(env, "--init")
        self.assertEqual(result.returncode, 2)
        self.assertTrue(re.match(r"ravlon-export: cannot connect to the database: ",
                                 result.stderr.decode()), result.stderr.decode())


if __name__ == "__main__":
    unittest.main()
