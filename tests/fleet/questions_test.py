"""The README's fleet questions, run as the README has them on a small fleet loaded here, each
with the answer that this fleet must give."""
import os
import re
import unittest

import fleet

OPENSSL_OLD, OPENSSL_FIXED, OPENSSL_NEW = "3.0.9-1", "3.0.11-1~deb12u2", "3.0.13-1~deb12u1"

# machine id, host name, its scans: days ago and the packages (name, version, licence) then.
BASE = [("bash", "5.2.15-2+b7", "GPL-3.0-or-later"), ("libfoo", "1.0-1", "MIT, GPL-2.0-only")]
FLEET = [
    ("m1", "web1", [(9, [("openssl", OPENSSL_OLD, "Apache-2.0")]),
                    (5, [("openssl", "3.0.11-1~deb12u1", "Apache-2.0")]),
                    (1, [("openssl", "3.0.11-1~deb12u1", "Apache-2.0"), ("curl", "7.88.1-10", "curl")])]),
    ("m2", "web2", [(8, [("openssl", OPENSSL_FIXED, "Apache-2.0"), ("telnet", "0.17-44", "BSD-4-Clause")]),
                    (2, [("openssl", OPENSSL_FIXED, "Apache-2.0")])]),
    # Reported daily, then no more.
    ("m3", "db1", [(30, [("openssl", OPENSSL_OLD, "Apache-2.0")]),
                   (29, [("openssl", OPENSSL_OLD, "Apache-2.0")]),
                   (28, [("openssl", OPENSSL_OLD, "Apache-2.0")])]),
    # Reports every 20 days.
    ("m4", "db2", [(40, [("openssl", "3.0.11-1", "Apache-2.0")]),
                   (20, [("openssl", "3.0.11-1", "Apache-2.0")]),
                   (0.5, [("openssl", OPENSSL_NEW, "Apache-2.0")])]),
    # One machine id under two host names: a cloned image.
    ("m5", "clone-a", [(6, [])]),
    ("m5", "clone-b", [(3, [])]),
    # A second machine called web1, seen once long ago.
    ("m6", "web1", [(15, [])]),
]

EXPECTED = {
    "openssl older than 3.0.11-1~deb12u2": [
        ["m3", "db1", OPENSSL_OLD], ["m1", "web1", "3.0.11-1~deb12u1"]],
    "changes of the last 7 days": [
        ["web1", "Software", "changed", "openssl", OPENSSL_OLD, "3.0.11-1~deb12u1"],
        # The host name is the key of System: that row is another one.
        ["clone-b", "System", "added", "", "", ""],
        ["clone-b", "System", "removed", "", "", ""],
        ["web2", "Software", "removed", "telnet", "0.17-44", ""],
        ["web1", "Software", "added", "curl", "", "7.88.1-10"],
        ["db2", "Software", "changed", "openssl", "3.0.11-1", OPENSSL_NEW]],
    "licences by machine": [
        ["GPL-2.0-only", "6", "6", "clone-b db1 db2 web1 web1 web2"],
        ["GPL-3.0-or-later", "6", "6", "clone-b db1 db2 web1 web1 web2"],
        ["MIT", "6", "6", "clone-b db1 db2 web1 web1 web2"],
        ["Apache-2.0", "4", "4", "db1 db2 web1 web2"],
        ["curl", "1", "1", "web1"]],
    "machines that stopped reporting": [["m3", "db1"]],
    "not reported for 7 days": [["m3", "db1"], ["m6", "web1"]],
    "host names of several machines": [["web1", "m1 m6"]],
    "machine ids of several hosts": [["m5", "clone-a clone-b"]],
}


def readme_questions():
    """The SQL blocks of the README's section on fleet questions, by their comment line."""
    readme = os.path.join(fleet.SCRIPTS, "..", "..", "README.md")
    with open(readme, encoding="utf-8") as f:
        text = f.read()
    section = text.split("### Fleet questions\n", 1)[1].split("\n## ", 1)[0]
    questions = {}
    for match in re.finditer(r"^    -- (.+)\n((?:    .*\n)+?    .*;\n)", section, re.M):
        questions[match.group(1)] = "\n".join(line[4:] for line in match.group(2).splitlines())
    return questions


class Questions(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.env = fleet.fresh_database()
        cls.reports = fleet.Reports()
        paths = []
        for machine, host, scans in FLEET:
            for days, packages in scans:
                paths.append(cls.reports.write(
                    "%s-%s-%s.xml" % (machine, host, days),
                    fleet.report(machine, host, BASE + packages), fleet.utc(days_ago=days)))
        result = fleet.load(cls.env, "--init", *paths)
        assert result.returncode == 0, result.stderr.decode()

    @classmethod
    def tearDownClass(cls):
        cls.reports.close()

    def test_every_question_gives_its_answer(self):
        questions = readme_questions()
        self.assertEqual(sorted(questions), sorted(EXPECTED))
        for title, sql in questions.items():
            with self.subTest(title):
                rows = fleet.sql(self.env, sql)
                if title == "changes of the last 7 days":
                    # Times are of the run; the order is by them.
                    rows = [row[1:] for row in rows]
                elif title in ("machines that stopped reporting", "not reported for 7 days"):
                    rows = [row[:2] for row in rows]
                self.assertEqual(rows, EXPECTED[title], sql)

    def test_questions_on_history_use_the_indexes(self):
        # With sequential scans priced out, a question that has no index to use shows as one.
        questions = readme_questions()
        for title in ("changes of the last 7 days", "openssl older than 3.0.11-1~deb12u2"):
            with self.subTest(title):
                plan = fleet.sql(self.env, "SET enable_seqscan = off;\nEXPLAIN " + questions[title])
                text = "\n".join(row[0] for row in plan)
                self.assertNotIn("Seq Scan on changes", text)
                self.assertNotIn('Seq Scan on "Software"', text)


if __name__ == "__main__":
    unittest.main()
