"""ravlon-export's command line: options, messages, exit codes, output safety and diff.

Run by CTest with RAVLON_EXPORT (the binary), RAVLON_EXPORT_FIXTURES and RAVLON_VERSION set.
"""
import csv
import io
import json
import os
import pathlib
import random
import subprocess
import tempfile
import unittest

EXPORT = os.environ["RAVLON_EXPORT"]
FIXTURES = os.environ["RAVLON_EXPORT_FIXTURES"]
VERSION = os.environ["RAVLON_VERSION"]
AWKWARD = os.path.join(FIXTURES, "awkward.xml")
HEADER = '<?xml version="1.0" encoding="UTF-8"?>\n<VelbrinQorRegistryScan>\n'


def run(*args, stdin=b""):
    return subprocess.run([EXPORT, *args], input=stdin, capture_output=True, timeout=60)


class CommandLine(unittest.TestCase):
    def test_refused_command_lines_name_the_bad_word(self):
        cases = [
            (["-f", "xml", AWKWARD], "'xml'"),
            (["--format=yaml", AWKWARD], "'yaml'"),
            (["--bogus", AWKWARD], "'--bogus'"),
            (["-x", AWKWARD], "'-x'"),
            (["-Zh", AWKWARD], "'-Z'"),
            ([AWKWARD, "--output"], "'--output' needs a value"),
            (["--output=", AWKWARD], "'--output' needs a file name"),
            ([AWKWARD, "-f"], "'-f' needs a value"),
            (["-o", "", AWKWARD], "'-o' needs a file name"),
            (["-t", "Software", AWKWARD], "'--table'"),
            ([AWKWARD, "second.xml"], "'second.xml'"),
            (["diff", AWKWARD], "two reports"),
            (["diff", AWKWARD, AWKWARD, "third.xml"], "'third.xml'"),
            (["diff", "-", "-"], "standard input"),
            (["-f", "json", "diff", AWKWARD, AWKWARD], "'--format'"),
        ]
        for args, word in cases:
            with self.subTest(args=args):
                result = run(*args)
                self.assertEqual(result.returncode, 2)
                self.assertEqual(result.stdout, b"")
                self.assertIn(word, result.stderr.decode())
                self.assertTrue(result.stderr.startswith(b"ravlon-export: "))

    def test_help_and_version(self):
        for flag in ("-h", "--help"):
            result = run(flag)
            self.assertEqual(result.returncode, 0)
            self.assertIn(b"Usage: ravlon-export", result.stdout)
            self.assertIn(b"Exit status:", result.stdout)
        for flag in ("-V", "--version"):
            result = run(flag)
            self.assertEqual(result.returncode, 0)
            self.assertEqual(result.stdout.decode(), "ravlon-export %s\n" % VERSION)

    def test_each_format_that_the_help_lists_writes_a_document_of_its_own(self):
        help_text = run("--help").stdout.decode()
        block = help_text.split("--format=FORMAT", 1)[1].split("  -t, --table", 1)[0]
        names = [line.split()[0] for line in block.splitlines()[1:] if line.strip()]
        self.assertEqual(names, ["jsonl", "json", "csv", "cyclonedx", "spdx"])
        refusal = run("-f", "yaml", AWKWARD).stderr.decode()
        documents = set()
        for name in names:
            with self.subTest(format=name):
                self.assertIn(name, refusal)
                result = run("-f", name, AWKWARD)
                self.assertEqual(result.returncode, 0, result.stderr)
                documents.add(result.stdout)
        self.assertEqual(len(documents), len(names))

    def test_standard_input_is_the_default_report(self):
        with open(AWKWARD, "rb") as f:
            document = f.read()
        from_file = run("-f", "json", AWKWARD)
        for args in ([], ["-"]):
            from_stdin = run("-f", "json", *args, stdin=document)
            self.assertEqual(from_stdin.returncode, 0)
            self.assertEqual(from_stdin.stdout, from_file.stdout)
        self.assertEqual(run(stdin=document).stdout, run("-f", "jsonl", AWKWARD).stdout)


class BadReports(unittest.TestCase):
    """A report that is not one ends with exit 2, a message with its line, and no output."""

    CASES = [
        ("cut short", HEADER + "<T><C>1</C>\n</T>\n<T><C>", "report.xml:5:"),
        ("not well-formed", HEADER + "<T><C>1</D></T>", "report.xml:3:"),
        ("not a report", '<?xml version="1.0"?>\n<Ravlon/>', "not a ravlon report"),
        ("document type", '<?xml version="1.0"?>\n<!DOCTYPE r SYSTEM "/etc/passwd">\n'
                          "<VelbrinQorRegistryScan/>", "document type declaration"),
        ("element in a column", HEADER + "<T><C><x/></C></T>", "inside column <C>"),
        ("text beside columns", HEADER + "<T>stray<C>1</C></T>", "text beside the columns"),
        ("column twice", HEADER + "<T><C>1</C><C>2</C></T>", "appears twice"),
    ]

    def test_bad_reports_write_nothing(self):
        many_rows = "".join("<T><C>%d</C></T>\n" % i for i in range(20000))
        with tempfile.TemporaryDirectory() as directory:
            target = os.path.join(directory, "previous.json")
            for what, document, message in self.CASES:
                # Rows before the fault are many, so that a streaming writer would have
                # written some of them already.
                document = document.replace(HEADER, HEADER + many_rows, 1)
                if "report.xml:" in message:
                    line = int(message.split(":")[1]) + 20000
                    message = "report.xml:%d:" % line
                path = os.path.join(directory, "report.xml")
                with open(path, "w") as f:
                    f.write(document)
                with open(target, "w") as f:
                    f.write("previous")
                for args in ([path], ["-o", target, path], ["-f", "json", path]):
                    with self.subTest(what=what, args=args):
                        result = run(*args, stdin=document.encode())
                        self.assertEqual(result.returncode, 2)
                        self.assertEqual(result.stdout, b"")
                        self.assertIn(message, result.stderr.decode())
                        with open(target) as f:
                            self.assertEqual(f.read(), "previous")
                        self.assertEqual(sorted(os.listdir(directory)),
                                         ["previous.json", "report.xml"])

    def test_a_value_past_the_limit_is_refused_not_cut(self):
        # JSON's writer takes strings shorter than 4 GiB; a longer value must not come out
        # cut to its length modulo 4 GiB.
        limit = 64 << 20
        with tempfile.TemporaryDirectory() as directory:
            path = os.path.join(directory, "long.xml")
            with open(path, "w") as f:
                f.write(HEADER + "<T><C>1</C></T>\n<T><C>")
                f.write("x" * (limit + 1))
                f.write("</C></T></VelbrinQorRegistryScan>\n")
            # The reader refuses it, whatever the format.
            result = run(path)
            self.assertEqual(result.returncode, 2)
            self.assertEqual(result.stdout, b"")
            self.assertIn(b"long.xml:4:", result.stderr)
            self.assertIn(b"value of column <C> of table T is longer than 64 MiB", result.stderr)

    def test_json_lines_refuses_a_column_named_table(self):
        document = HEADER + "<T><table>1</table></T></VelbrinQorRegistryScan>"
        result = run(stdin=document.encode())
        self.assertEqual(result.returncode, 2)
        self.assertIn(b'"table"', result.stderr)
        self.assertEqual(result.stdout, b"")
        self.assertEqual(run("-f", "json", stdin=document.encode()).returncode, 0)

    def test_missing_report_and_missing_table(self):
        result = run("/nonexistent/report.xml")
        self.assertEqual(result.returncode, 2)
        self.assertIn(b"/nonexistent/report.xml", result.stderr)
        result = run("-f", "csv", "-t", "Nothing", AWKWARD)
        self.assertEqual(result.returncode, 2)
        self.assertIn(b"no rows of table Nothing", result.stderr)
        self.assertEqual(result.stdout, b"")

    def test_a_report_without_rows_needs_allow_empty(self):
        # A failed scan writes a well-formed report of nothing: a valid BOM of 0 components
        # from it would pass for a machine without software.
        empty = (HEADER + "\n</VelbrinQorRegistryScan>\n").encode()
        for fmt in ("jsonl", "json", "csv", "cyclonedx"):
            with self.subTest(format=fmt):
                result = run("-f", fmt, stdin=empty)
                self.assertEqual(result.returncode, 2)
                self.assertEqual(result.stdout, b"")
                self.assertIn(b"no rows", result.stderr)
                self.assertIn(b"--allow-empty", result.stderr)
                allowed = run("-f", fmt, "--allow-empty", stdin=empty)
                self.assertEqual(allowed.returncode, 0, allowed.stderr)
                self.assertEqual(allowed.stderr, b"")
        self.assertEqual(json.loads(run("-f", "json", "--allow-empty", stdin=empty).stdout),
                         {"tables": []})
        self.assertEqual(run("-f", "csv", "--allow-empty", stdin=empty).stdout, b"")
        self.assertEqual(run("-f", "csv", "-t", "Nothing", "--allow-empty", AWKWARD).returncode, 0)
        self.assertEqual(run("diff", "--allow-empty", AWKWARD, AWKWARD).returncode, 2)

    def test_csv_values_that_spreadsheets_would_run_are_inert_unless_raw(self):
        values = ["=HYPERLINK(\"x\")", "+1", "-2,3", "@SUM(A1)", "\tx", "\rx", "a=b", "", "ok"]
        document = HEADER + "<T>%s</T></VelbrinQorRegistryScan>" % "".join(
            "<C%d>%s</C%d>" % (i, v.replace("\r", "&#13;").replace("\t", "&#9;"), i)
            for i, v in enumerate(values))
        for args, expected in (([], ["'" + v for v in values[:6]] + values[6:]),
                               (["--raw-values"], values)):
            with self.subTest(args=args):
                result = run("-f", "csv", *args, stdin=document.encode())
                self.assertEqual(result.returncode, 0, result.stderr)
                records = list(csv.reader(io.StringIO(result.stdout.decode(), newline="")))
                self.assertEqual(records[1], expected)
        result = run("--raw-values", stdin=document.encode())
        self.assertEqual(result.returncode, 2)
        self.assertIn(b"'--raw-values' is for -f csv only", result.stderr)

    def test_a_csv_table_without_rows_has_the_header_of_its_configuration(self):
        document = (HEADER + "<Software><Name>a</Name></Software></VelbrinQorRegistryScan>").encode()
        with tempfile.TemporaryDirectory() as directory:
            config = os.path.join(directory, "scan.xml")
            with open(config, "w") as f:
                f.write('<Ravlon><Mif><TableGroup><Table name="Empty"><Columns>'
                        '<Column name="FromMif"/></Columns></Table></TableGroup></Mif>'
                        '<Xml><TableGroup><Table name="Other"><Columns><Column name="O"/>'
                        '</Columns></Table><Table name="Empty" version="1.0"><Columns>'
                        '<Column name="Id"/><Column name="=Sum"/></Columns></Table>'
                        '</TableGroup></Xml></Ravlon>')
            missing = os.path.join(directory, "none.xml")
            # (arguments, exit status, standard output or what standard error holds)
            cases = [
                (["-c", config, "-t", "Empty"], 0, b"Id,'=Sum\r\n"),
                (["--configuration=" + config, "-t", "Empty", "--raw-values"], 0, b"Id,=Sum\r\n"),
                (["-t", "RpmSoftware"], 0, b"Name,Version,Release,Epoch,"),
                (["-c", config, "-t", "Missing"], 2,
                 ("no rows of table Missing, which %s does not define either" % config).encode()),
                (["-c", missing, "-t", "Empty"], 2,
                 b"the configuration that names its columns cannot be read: " + missing.encode()),
                (["-c", missing, "-t", "Empty", "--allow-empty"], 0, b""),
            ]
            for args, status, text in cases:
                with self.subTest(args=args):
                    result = run("-f", "csv", *args, stdin=document)
                    self.assertEqual(result.returncode, status, result.stderr)
                    if status == 0:
                        self.assertTrue(result.stdout.startswith(text), result.stdout)
                    else:
                        self.assertEqual(result.stdout, b"")
                        self.assertIn(text, result.stderr)
            result = run("-c", config, stdin=document)
            self.assertEqual(result.returncode, 2)
            self.assertIn(b"'--configuration' is for -f csv only", result.stderr)

    def test_a_csv_table_whose_rows_differ_in_columns_is_refused(self):
        document = HEADER + "<T><A>1</A></T>\n<T><A>1</A><B>2</B></T></VelbrinQorRegistryScan>"
        result = run("-f", "csv", stdin=document.encode())
        self.assertEqual(result.returncode, 2)
        self.assertIn(b"other columns than its first row", result.stderr)
        self.assertEqual(result.stdout, b"")


class OutputFile(unittest.TestCase):
    def test_output_file_is_written_and_replaced_whole(self):
        with tempfile.TemporaryDirectory() as directory:
            target = os.path.join(directory, "out.jsonl")
            with open(target, "w") as f:
                f.write("previous")
            os.chmod(target, 0o640)
            result = run("-o", target, AWKWARD)
            self.assertEqual(result.returncode, 0, result.stderr)
            self.assertEqual(result.stdout, b"")
            with open(target, "rb") as f:
                self.assertEqual(f.read(), run(AWKWARD).stdout)
            self.assertEqual(os.stat(target).st_mode & 0o777, 0o640)
            self.assertEqual(os.listdir(directory), ["out.jsonl"])

    def test_an_output_that_cannot_be_created_is_an_error(self):
        result = run("-o", "/nonexistent/dir/out.json", AWKWARD)
        self.assertEqual(result.returncode, 2)
        self.assertIn(b"/nonexistent/dir/out.json: No such file or directory", result.stderr)

    def test_names_of_standard_output_append_where_it_stands(self):
        expected = run(AWKWARD).stdout
        with tempfile.TemporaryDirectory() as directory:
            log = os.path.join(directory, "log")
            for name in ("/dev/stdout", "/dev/fd/1", "/proc/self/fd/1"):
                with open(log, "wb") as f:
                    f.write(b"earlier\n")
                with open(log, "ab") as out:
                    result = subprocess.run([EXPORT, "-o", name, AWKWARD], stdout=out,
                                            stderr=subprocess.PIPE, timeout=60)
                self.assertEqual(result.returncode, 0, result.stderr)
                with open(log, "rb") as f:
                    self.assertEqual(f.read(), b"earlier\n" + expected, name)
                self.assertEqual(os.listdir(directory), ["log"])

    @unittest.skipUnless(os.geteuid() == 0, "only a run as root refuses links")
    def test_as_root_a_link_of_another_user_to_roots_file_is_refused(self):
        with tempfile.TemporaryDirectory() as directory:
            os.chmod(directory, 0o755)
            secret = os.path.join(directory, "secret")
            with open(secret, "w") as f:
                f.write("root's own")
            os.chmod(secret, 0o600)
            theirs = os.path.join(directory, "u")
            os.mkdir(theirs)
            os.chown(theirs, 65534, 65534)
            link = os.path.join(theirs, "out.json")
            os.symlink(secret, link)
            os.lchown(link, 65534, 65534)
            result = run("-o", link, AWKWARD)
            self.assertEqual(result.returncode, 2)
            self.assertIn(("the link %s is owned by uid 65534" % link).encode(), result.stderr)
            with open(secret) as f:
                self.assertEqual(f.read(), "root's own")

    @unittest.skipUnless(os.geteuid() == 0, "only a run as root refuses links")
    def test_as_root_every_link_of_a_chain_is_judged(self):
        # (link, what it names, its owner's uid), made in order below a folder of root's that
        # holds root's secret and nobody's folder u/; the -o name; the link refused or None.
        cases = [
            ([("out.json", "u/hop", 0), ("u/hop", "../secret", 65534)], "out.json", "u/hop"),
            ([("dir", "u/via", 0), ("u/via", "..", 65534)], "dir/secret", "u/via"),
            ([("out.json", "hop", 0), ("hop", "secret", 0)], "out.json", None),
        ]
        for links, output, refused in cases:
            with self.subTest(output=output, refused=refused), \
                    tempfile.TemporaryDirectory() as directory:
                os.chmod(directory, 0o755)
                secret = os.path.join(directory, "secret")
                with open(secret, "w") as f:
                    f.write("root's own")
                os.chmod(secret, 0o600)
                os.mkdir(os.path.join(directory, "u"))
                os.chown(os.path.join(directory, "u"), 65534, 65534)
                for at, names, uid in links:
                    os.symlink(names, os.path.join(directory, at))
                    os.lchown(os.path.join(directory, at), uid, uid)
                result = run("-o", os.path.join(directory, output), AWKWARD)
                with open(secret) as f:
                    written = f.read()
                if refused is None:
                    self.assertEqual(result.returncode, 0, result.stderr)
                    self.assertNotEqual(written, "root's own")
                else:
                    self.assertEqual(result.returncode, 2)
                    link = os.path.join(directory, refused)
                    self.assertIn(("the link %s is owned by uid 65534" % link).encode(),
                                  result.stderr)
                    self.assertEqual(written, "root's own")

    def test_an_output_that_cannot_be_written_is_one_message_and_exit_2(self):
        # A full disk, a closed descriptor, a file-size limit and a reader that went away:
        # no death by signal, no temporary file left beside the output.
        large = os.path.join(FIXTURES, "awkward.xml")
        many_rows = HEADER + "".join("<T><C>%d</C></T>\n" % i for i in range(20000)) + \
            "</VelbrinQorRegistryScan>\n"

        def limit_file_size():
            import resource
            resource.setrlimit(resource.RLIMIT_FSIZE, (4096, 4096))

        with tempfile.TemporaryDirectory() as directory:
            target = os.path.join(directory, "out.jsonl")
            cases = [
                ("full", "cat " + large + " | %s > /dev/full", None),
                ("closed", "%s " + large + " >&-", None),
                ("size limit to a file", "%s -o " + target + " -", limit_file_size),
                ("size limit to standard output", "%s - > " + target, limit_file_size),
                ("closed pipe", "%s - | head -c10 >/dev/null", None),
            ]
            for what, command, preexec in cases:
                with self.subTest(what):
                    result = subprocess.run(
                        ["bash", "-c", "set -o pipefail; " + command % EXPORT],
                        input=many_rows.encode(), capture_output=True, timeout=60,
                        preexec_fn=preexec, env=dict(os.environ, TMPDIR=directory))
                    self.assertEqual(result.returncode, 2, result.stderr)
                    lines = result.stderr.decode().splitlines()
                    self.assertEqual(len(lines), 1, lines)
                    self.assertTrue(lines[0].startswith("ravlon-export: cannot write"), lines)
                    self.assertEqual([n for n in os.listdir(directory) if n != "out.jsonl"], [])


@unittest.skipIf(os.environ.get("RAVLON_SANITIZED"), "the sanitizer's allocator keeps freed memory")
class Streaming(unittest.TestCase):
    """Memory stays flat in the number of rows for every format."""

    def peak_kib(self, path, args):
        with open(os.devnull, "wb") as null:
            process = subprocess.Popen([EXPORT, *args, path], stdout=null)
            _, status, usage = os.wait4(process.pid, 0)
        self.assertEqual(os.waitstatus_to_exitcode(status), 0)
        return usage.ru_maxrss

    def test_ten_times_the_rows_take_no_more_memory(self):
        with tempfile.TemporaryDirectory() as directory:
            paths = {}
            for rows in (10000, 100000):
                paths[rows] = os.path.join(directory, "%d.xml" % rows)
                with open(paths[rows], "w") as f:
                    f.write(HEADER)
                    for i in range(rows):
                        f.write('<T version="1"><Name isKey="true">p%d</Name><Version>1.%d</Version>'
                                "<Purl>pkg:deb/debian/p%d@1.%d</Purl><Summary>a package</Summary>"
                                "</T>\n" % (i, i, i, i))
                    f.write("</VelbrinQorRegistryScan>\n")
            for args in (["-f", "jsonl"], ["-f", "json"], ["-f", "csv"], ["-f", "cyclonedx"],
                         ["-f", "spdx"]):
                with self.subTest(args=args):
                    small = self.peak_kib(paths[10000], args)
                    large = self.peak_kib(paths[100000], args)
                    self.assertLess(large - small, 4096, (small, large))

    def test_a_million_short_rows_take_no_more_memory_than_a_hundred_thousand(self):
        # Short rows make what the reader keeps per row stand out: 8 bytes per row would be
        # 7 MiB here.
        with tempfile.TemporaryDirectory() as directory:
            paths = {}
            for rows in (100000, 1000000):
                paths[rows] = os.path.join(directory, "%d.xml" % rows)
                with open(paths[rows], "w") as f:
                    f.write(HEADER)
                    f.write("<T><A>1</A></T>\n" * rows)
                    f.write("</VelbrinQorRegistryScan>\n")
            small = self.peak_kib(paths[100000], ["-f", "jsonl"])
            large = self.peak_kib(paths[1000000], ["-f", "jsonl"])
            self.assertLess(large - small, 2048, (small, large))


class Diff(unittest.TestCase):
    OLD = os.path.join(FIXTURES, "diff-old.xml")
    NEW = os.path.join(FIXTURES, "diff-new.xml")

    def test_differences_of_every_kind(self):
        # Added, removed and changed rows; a row whose key changed; key columns that changed;
        # duplicate keys; a table without key columns; tables in one report only.
        result = run("diff", self.OLD, self.NEW)
        self.assertEqual(result.returncode, 1, result.stderr)
        found = json.loads(result.stdout)
        self.assertEqual((found.pop("old"), found.pop("new")), (self.OLD, self.NEW))
        with open(os.path.join(FIXTURES, "diff-expected.json")) as f:
            self.assertEqual(found, json.load(f))

    def test_equal_reports(self):
        result = run("diff", self.OLD, "-", stdin=open(self.OLD, "rb").read())
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(json.loads(result.stdout),
                         {"old": self.OLD, "new": "-", "tables": [], "equal": True})

    def test_a_bad_report_is_an_error_not_a_difference(self):
        with tempfile.TemporaryDirectory() as directory:
            bad = os.path.join(directory, "bad.xml")
            with open(bad, "w") as f:
                f.write(HEADER + "<T>")
            for args in ((bad, self.NEW), (self.OLD, bad), (self.OLD, "/nonexistent.xml")):
                result = run("diff", *args)
                self.assertEqual(result.returncode, 2)
                self.assertEqual(result.stdout, b"")
                self.assertIn(args[0] if args[0] != self.OLD else args[1],
                              result.stderr.decode())


def report(rows):
    """A report of (table, key columns, values) rows; values name the columns in order."""
    text = [HEADER]
    for table, keys, values in rows:
        text.append('<%s version="1">' % table)
        for name, value in values:
            text.append('<%s%s>%s</%s>' % (name, ' isKey="true"' if name in keys else "", value,
                                            name))
        text.append("</%s>\n" % table)
    text.append("</VelbrinQorRegistryScan>\n")
    return "".join(text)


def packages(*names, table="T"):
    """Rows keyed by name; "name=value" gives the row that value."""
    return [(table, ("Name",), [("Name", n.split("=")[0]), ("V", (n + "=1").split("=")[1])])
            for n in names]


def edited(seed):
    """A report and a copy with a few rows added, removed, changed and sometimes moved."""
    rng = random.Random(seed)
    old = ["p%03d=%d" % (i, rng.randrange(3)) for i in range(60)]
    new = list(old)
    for _ in range(rng.randrange(1, 12)):
        i = rng.randrange(len(new))
        action = rng.choice(("add", "remove", "change", "change", "move", "twice"))
        if action == "add":
            new.insert(i, "q%03d=%d" % (rng.randrange(1000), rng.randrange(3)))
        elif action == "remove":
            del new[i]
        elif action == "change":
            new[i] = new[i].split("=")[0] + "=9"
        elif action == "move":
            new.insert(rng.randrange(len(new)), new.pop(i))
        else:
            new.insert(i + rng.randrange(2), new[i])
    split = rng.randrange(len(new))
    return (packages(*old), packages(*new[:split]) + packages(*new[split:], table="U")
            if seed % 3 == 0 else packages(*new))


class DiffWays(unittest.TestCase):
    """Reports in the same key order are merged, others go the hash way: both give one diff.

    The hash way is the one taken when the new report comes on standard input."""

    def assert_ways_agree(self, directory, old, new):
        paths = []
        for name, rows in (("old.xml", old), ("new.xml", new)):
            paths.append(os.path.join(directory, name))
            with open(paths[-1], "w") as f:
                f.write(report(rows))
        merged = run("diff", paths[0], paths[1])
        hashed = run("diff", paths[0], "-", stdin=pathlib.Path(paths[1]).read_bytes())
        self.assertEqual(merged.returncode, hashed.returncode, merged.stderr + hashed.stderr)
        self.assertEqual(merged.stdout.replace(paths[1].encode(), b"-"), hashed.stdout)

    def test_the_merge_and_the_hash_way_give_the_same_diff(self):
        keyless = [("K", (), [("A", "1")]), ("K", (), [("A", "2")])]
        cases = {
            "equal": (packages("a", "b", "c"), packages("a", "b", "c")),
            "added, removed, changed between matches": (
                packages("a", "b", "c=1", "d", "f"), packages("a", "x", "c=2", "e", "f", "g")),
            "all different": (packages("a", "b"), packages("c", "d")),
            "one report empty": (packages("a", "b"), []),
            "old ends first": (packages("a"), packages("a", "b", "c")),
            "new ends first": (packages("a", "b", "c"), packages("c")),
            "reversed": (packages("a", "b", "c", "d"), packages("d", "c", "b", "a")),
            "a key moved back": (packages("a", "b", "c", "d"), packages("d", "a", "b", "c")),
            "a key moved ahead": (packages("a", "b", "c", "d"), packages("b", "c", "d", "a")),
            "a key moved and changed": (packages("a", "b", "c"), packages("b", "c", "a=2")),
            "duplicates side by side": (
                packages("a", "k=1", "k=2", "k=3", "b"), packages("a", "k=1", "k=5", "b")),
            "duplicates apart": (packages("k=1", "a", "k=2"), packages("k=1", "a", "k=3")),
            "a duplicate only in new": (packages("a", "k"), packages("a", "k", "k", "b")),
            "tables swapped": (packages("a") + packages("b", table="U"),
                               packages("b", table="U") + packages("a=2")),
            "a table's rows apart": (packages("a") + packages("x", table="U") + packages("b"),
                                     packages("a") + packages("x", table="U") + packages("b=2")),
            "a table in one report only": (packages("a") + packages("z", table="U"),
                                           packages("y", table="W") + packages("a")),
            "key columns changed": (
                packages("a", "b"),
                [("T", ("V",), [("Name", "a"), ("V", "1")]),
                 ("T", ("V",), [("Name", "b"), ("V", "1")])]),
            "rows without key columns": (keyless, list(reversed(keyless)) + keyless[:1]),
        }
        cases.update(("edits, seed %d" % seed, edited(seed)) for seed in range(40))
        with tempfile.TemporaryDirectory() as directory:
            for name, (old, new) in cases.items():
                with self.subTest(name):
                    self.assert_ways_agree(directory, old, new)

    def test_the_fixtures_diff_the_same_either_way(self):
        merged = run("diff", Diff.OLD, Diff.NEW)
        hashed = run("diff", Diff.OLD, "-", stdin=pathlib.Path(Diff.NEW).read_bytes())
        self.assertEqual(merged.returncode, 1, merged.stderr)
        self.assertEqual(merged.stdout.replace(Diff.NEW.encode(), b"-"), hashed.stdout)

    @unittest.skipIf(os.environ.get("RAVLON_SANITIZED"),
                     "the sanitizer's allocator keeps freed memory")
    def test_merged_reports_take_memory_independent_of_their_rows(self):
        def write(path, rows, changed):
            with open(path, "w") as f:
                f.write(HEADER)
                for i in range(rows):
                    if i % 50 == 7 and changed:
                        continue
                    version = "2.%d" % i if changed and i % 10 == 3 else "1.%d" % i
                    f.write('<T version="1"><Name isKey="true">p%07d</Name><Version>%s</Version>'
                            "<Summary>a package</Summary></T>\n" % (i, version))
                f.write("</VelbrinQorRegistryScan>\n")

        peaks = {}
        with tempfile.TemporaryDirectory() as directory:
            for rows in (10000, 100000):
                old, new = (os.path.join(directory, "%s%d.xml" % (side, rows))
                            for side in ("old", "new"))
                write(old, rows, False)
                write(new, rows, True)
                with open(os.devnull, "wb") as null:
                    process = subprocess.Popen([EXPORT, "diff", old, new], stdout=null)
                    _, status, usage = os.wait4(process.pid, 0)
                self.assertEqual(os.waitstatus_to_exitcode(status), 1)
                peaks[rows] = usage.ru_maxrss
        # The hash way would hold some 40 MB more for the larger pair.
        self.assertLess(peaks[100000] - peaks[10000], 8192, peaks)


if __name__ == "__main__":
    unittest.main()
