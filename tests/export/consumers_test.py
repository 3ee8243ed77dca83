"""What consumers read from ravlon-export: jq reads JSON Lines and JSON, Python's csv module
reads CSV, the CycloneDX library validates the BOM and packageurl-js parses its purls back;
each must give exactly the values that the XML report holds (as an XML parser reads them).

Checked on the fixtures with awkward values and on a real scan of this machine. Run by CTest
with RAVLON_EXPORT, RAVLON (the scanner, for the real scan), RAVLON_EXPORT_FIXTURES and, for
the CycloneDX checks, RAVLON_NODE_DIR (where npm installed the two libraries).
"""
import csv
import io
import json
import os
import shutil
import subprocess
import tempfile
import unittest
import xml.etree.ElementTree as ET

EXPORT = os.environ["RAVLON_EXPORT"]
FIXTURES = os.environ["RAVLON_EXPORT_FIXTURES"]
HERE = os.path.dirname(os.path.abspath(__file__))


def export(*args):
    result = subprocess.run([EXPORT, *args], capture_output=True, timeout=300)
    if result.returncode != 0:
        raise AssertionError("ravlon-export %s: %s" % (args, result.stderr.decode()))
    return result.stdout


def jq(program, data):
    result = subprocess.run(["jq", "-c", program], input=data, capture_output=True, timeout=300)
    if result.returncode != 0:
        raise AssertionError("jq: " + result.stderr.decode())
    # Split at line feeds only: values hold characters that splitlines() also breaks at.
    return [json.loads(line) for line in result.stdout.decode().split("\n") if line]


# controls.xml is XML 1.1, which allows control characters as references and which Python's
# parser does not read: its values are spelled out here.
CONTROL_ROWS = [("Software", "1.0", [
    ("Name", "ctl", True), ("Version", "0.1", False), ("Architecture", "amd64", False),
    ("Maintainer", "Bell \x07 Escape \x1b Start \x01", False),
    ("Summary", "del \x7f unit \x1f next \x85", False),
    ("Purl", "pkg:deb/debian/ctl@0.1?arch=amd64&distro=debian-12", False),
    ("License", "GPL-2.0-or-later AND Artistic-1.0-Perl", False)])]


def xml_rows(path):
    """[(table, version, [(column, value, is_key)])] as the XML parser reads the report."""
    if os.path.basename(path) == "controls.xml":
        return CONTROL_ROWS
    return [(row.tag, row.get("version", ""),
             [(c.tag, c.text or "", c.get("isKey") == "true") for c in row])
            for row in ET.parse(path).getroot()]


class Reports:
    """The reports every check runs on: the fixtures and a scan of this machine."""
    directory = None
    paths = []

    @classmethod
    def get(cls):
        if cls.directory is None:
            cls.directory = tempfile.mkdtemp()
            cls.paths = [os.path.join(FIXTURES, "awkward.xml"),
                         os.path.join(FIXTURES, "controls.xml")]
            scan = os.path.join(cls.directory, "scan.xml")
            subprocess.run([os.environ["RAVLON"], "-o", scan], check=True, timeout=300)
            cls.paths.append(scan)
        return cls.paths


def tearDownModule():
    if Reports.directory is not None:
        shutil.rmtree(Reports.directory)


class Formats(unittest.TestCase):
    def test_jq_reads_json_lines_as_the_report(self):
        for path in Reports.get():
            with self.subTest(report=os.path.basename(path)):
                rows = jq('[.table, (del(.table) | to_entries | map([.key, .value]))]',
                          export("-f", "jsonl", path))
                expected = [[t, [[n, v] for n, v, _ in cols]] for t, _, cols in xml_rows(path)]
                self.assertEqual(rows, expected)

    def test_jq_reads_json_as_the_report(self):
        for path in Reports.get():
            with self.subTest(report=os.path.basename(path)):
                document = export("-f", "json", path)
                rows = jq('.tables[] | . as $t | .rows[] | '
                          '[$t.name, $t.version, (to_entries | map([.key, .value]))]', document)
                expected = [[t, ver, [[n, v] for n, v, _ in cols]]
                            for t, ver, cols in xml_rows(path)]
                self.assertEqual(rows, expected)
                tables = jq('.tables[] | [.name, .key, .columns]', document)
                seen = []
                for t, _, cols in xml_rows(path):
                    entry = [t, [n for n, _, k in cols if k], [n for n, _, _ in cols]]
                    if entry not in seen:
                        seen.append(entry)
                self.assertEqual(tables, seen)

    def test_python_csv_reads_each_table_as_the_report(self):
        for path in Reports.get():
            rows = xml_rows(path)
            for table in dict.fromkeys(t for t, _, _ in rows):
                with self.subTest(report=os.path.basename(path), table=table):
                    # A program reads the values exact; spreadsheets get them inert.
                    text = export("-f", "csv", "--raw-values", "-t", table, path).decode("utf-8")
                    records = list(csv.reader(io.StringIO(text, newline="")))
                    expected = [[v for _, v, _ in cols] for t, _, cols in rows if t == table]
                    self.assertEqual(records[0], [n for n, _, _ in
                                                  next(c for t, _, c in rows if t == table)])
                    self.assertEqual(records[1:], expected)
            first = rows[0][0]
            self.assertEqual(export("-f", "csv", path), export("-f", "csv", "-t", first, path))


def validate_rows(validate, rows):
    """validate(path) of a report of rows [(table, [(column, value)])]."""
    root = ET.Element("VelbrinQorRegistryScan")
    for table, columns in rows:
        row = ET.SubElement(root, table, version="1.0")
        for name, value in columns:
            ET.SubElement(row, name).text = value
    with tempfile.TemporaryDirectory() as directory:
        path = os.path.join(directory, "rows.xml")
        ET.ElementTree(root).write(path, encoding="UTF-8", xml_declaration=True)
        return validate(path)


def node(script, *args):
    env = dict(os.environ, NODE_PATH=os.path.join(os.environ["RAVLON_NODE_DIR"], "node_modules"))
    result = subprocess.run(["node", os.path.join(HERE, script), *args], capture_output=True,
                            env=env, timeout=300)
    if result.returncode != 0:
        raise AssertionError("%s: %s" % (script, result.stderr.decode()))
    return json.loads(result.stdout)


def export_and_check(format, path, script, *args):
    """The export of the report at path as parsed JSON, and what script says of it."""
    with tempfile.NamedTemporaryFile(suffix=".json") as exported:
        exported.write(export("-f", format, path))
        exported.flush()
        checked = node(script, *args, exported.name)
        with open(exported.name) as f:
            return json.load(f), checked


@unittest.skipUnless(os.environ.get("RAVLON_NODE_DIR"), "the npm libraries are not installed")
class CycloneDx(unittest.TestCase):
    def validate(self, path):
        return export_and_check("cyclonedx", path, "validate_bom.js")

    def validate_rows(self, rows):
        """The BOM of a report of rows [(table, [(column, value)])], and the validator's verdict."""
        return validate_rows(self.validate, rows)

    def test_every_bom_is_valid_and_every_purl_parses_back_to_its_row(self):
        for path in Reports.get():
            with self.subTest(report=os.path.basename(path)):
                bom, checked = self.validate(path)
                self.assertTrue(checked["valid"], checked["errors"])
                self.assertEqual(checked["badExpressions"], [])
                self.assertEqual(bom["specVersion"], checked["newest"])
                packages = [(table, dict((n, v) for n, v, _ in cols))
                            for table, _, cols in xml_rows(path)
                            if any(n == "Purl" for n, _, _ in cols)]
                components = [c for c in bom["components"]
                              if c["type"] == "library" and not c["bom-ref"].startswith("source-")]
                self.assertEqual(len(components), len(packages))
                purls = {p["bomRef"]: p for p in checked["purls"]}
                if os.path.basename(path) == "scan.xml":
                    started = [dict((n, v) for n, v, _ in cols)["Started"]
                               for t, _, cols in xml_rows(path) if t == "Scan"]
                    self.assertEqual([bom["metadata"]["timestamp"]], started)
                    # One Software component per package that dpkg has installed here.
                    installed = subprocess.run(
                        ["dpkg-query", "-W", "-f", "${db:Status-Status}\\n"], capture_output=True,
                        check=True, text=True).stdout.split("\n").count("installed")
                    self.assertEqual(sum(t == "Software" for t, _ in packages), installed)
                # Each Go binary's main module depends on the binary's other modules.
                binaries = {}
                for (table, row), component in zip(packages, components):
                    if table == "GoModules":
                        binary = binaries.setdefault(row["Binary"], [None, []])
                        if row["Kind"] == "main":
                            binary[0] = component["bom-ref"]
                        else:
                            binary[1].append(component["bom-ref"])
                graph = {d["ref"]: d.get("dependsOn", []) for d in bom.get("dependencies", [])}
                for main, modules in binaries.values():
                    self.assertEqual(graph[main], modules)
                # A Python distribution depends on the rows of its own table that its
                # Depends names (those its requirements name, as the plug-in resolved them).
                python = ("PythonPackages", "PythonEnvironments")
                refs = {(table, row["Package"]): component["bom-ref"]
                        for (table, row), component in zip(packages, components)
                        if table in python}
                for (table, row), component in zip(packages, components):
                    if table in python:
                        named = [refs[(table, key.strip())]
                                 for key in row["Depends"].split(",") if key.strip()]
                        self.assertEqual(graph[component["bom-ref"]], named)
                for (table, row), component in zip(packages, components):
                    self.assertEqual(component.get("purl", ""), row["Purl"])
                    licence = row.get("LicenseExpression", "").strip(" \t") or row.get("License", "")
                    self.assertEqual("licenses" in component, licence.strip(" \t") != "")
                    if not row["Purl"]:
                        continue
                    purl = purls[component["bom-ref"]]
                    self.assertNotIn("error", purl)
                    if table == "GoModules":
                        # A main module built from its own tree has no version to publish.
                        self.assertEqual(row["Version"].replace("(devel)", ""),
                                         purl.get("version") or "")
                        self.assertEqual(purl["type"], "golang")
                        self.assertEqual(row["Name"].lower(),
                                         purl["namespace"] + "/" + purl["name"])
                        continue
                    self.assertEqual(row["Version"], purl.get("version") or "")
                    if table == "RubyGems":
                        self.assertEqual(purl["type"], "gem")
                        self.assertEqual(row["Name"], purl["name"])
                        continue
                    if table == "NpmPackages":
                        self.assertEqual(purl["type"], "npm")
                        scope = purl.get("namespace")
                        self.assertEqual(row["Name"],
                                         (scope + "/" if scope else "") + purl["name"])
                        continue
                    if table == "JavaArchives":
                        self.assertEqual(purl["type"], "maven")
                        self.assertEqual((row["Group"], row["Artifact"]),
                                         (purl["namespace"], purl["name"]))
                        continue
                    if table in ("PythonPackages", "PythonEnvironments"):
                        self.assertEqual(purl["type"], "pypi")
                        self.assertEqual(row["Name"].lower().replace("_", "-"), purl["name"])
                        continue
                    self.assertEqual(purl["type"], "deb")
                    self.assertEqual(row["Name"].split(":")[0], purl["name"])
                    self.assertEqual(row["Architecture"], purl["qualifiers"]["arch"])

    def test_each_sources_licences_map_to_their_form(self):
        # (table, purl, License, LicenseExpression or None for no such column, licenses[])
        cases = [
            ("Software", "pkg:deb/debian/a@1?arch=all", "GPL-2.0-or-later, Expat-like",
             None, [{"license": {"id": "GPL-2.0-or-later"}},
                    {"license": {"name": "Expat-like"}}]),
            ("RpmSoftware", "pkg:rpm/fedora/b@1", "(MIT OR Apache-2.0) AND BSD-3-Clause", None,
             [{"expression": "(MIT OR Apache-2.0) AND BSD-3-Clause"}]),
            ("RpmSoftware", "pkg:rpm/fedora/c@1", "GPLv2+ and MIT", None,
             [{"license": {"name": "GPLv2+ and MIT"}}]),
            ("RpmSoftware", "pkg:rpm/fedora/d@1", "MIT", None, [{"license": {"id": "MIT"}}]),
            ("PythonPackages", "pkg:pypi/e@1", "BSD License, see LICENSE", "",
             [{"license": {"name": "BSD License, see LICENSE"}}]),
            ("PythonPackages", "pkg:pypi/f@1", "Copyright 2024\nPermission, granted",
             "MIT OR Apache-2.0", [{"expression": "MIT OR Apache-2.0"}]),
        ]
        rows = []
        for table, purl, license, expression, _ in cases:
            columns = [("Name", purl.split("/")[-1].split("@")[0]), ("Version", "1"),
                       ("Purl", purl), ("License", license)]
            if expression is not None:
                columns.append(("LicenseExpression", expression))
            rows.append((table, columns))
        bom, checked = self.validate_rows(rows)
        self.assertTrue(checked["valid"], checked["errors"])
        for (table, _, license, _, expected), component in zip(cases, bom["components"]):
            with self.subTest(table=table, license=license):
                self.assertEqual(component["licenses"], expected)
        # The free text the expression won over stays as a property.
        self.assertIn({"name": "ravlon:License", "value": "Copyright 2024\nPermission, granted"},
                      bom["components"][-1]["properties"])

    def test_rpm_versions_are_as_rpm_prints_them(self):
        # (Version, Release, Epoch, the component's version)
        cases = [("1.0", "1", "(none)", "1.0-1"), ("1.0", "2", "", "1.0-2"),
                 ("3.4.5", "6.fc38", "2", "2:3.4.5-6.fc38"), ("0.1", "(none)", "0", "0.1")]
        bom, checked = self.validate_rows(
            [("RpmSoftware", [("Name", "hello"), ("Version", version), ("Release", release),
                              ("Epoch", epoch), ("Purl", "pkg:rpm/fedora/hello@" + version)])
             for version, release, epoch, _ in cases])
        self.assertTrue(checked["valid"], checked["errors"])
        self.assertEqual([c["version"] for c in bom["components"]], [c[3] for c in cases])

    def test_columns_map_to_their_fields(self):
        bom, _ = self.validate(os.path.join(FIXTURES, "awkward.xml"))
        libc, epoch, empty, unknown, os_component = bom["components"]
        self.assertEqual((libc["name"], libc["version"], libc["bom-ref"]),
                         ("libc6", "2.36-9+deb12u4", "Software-1"))
        self.assertEqual(libc["licenses"], [{"license": {"id": "LGPL-2.1-or-later"}},
                                            {"license": {"id": "GPL-2.0-or-later"}}])
        self.assertEqual(libc["supplier"], {"name": "GNU Libc Maintainers"})
        self.assertEqual(libc["publisher"],
                         "GNU Libc Maintainers <debian-glibc@lists.debian.org>")
        self.assertEqual(libc["description"], "GNU C Library: Shared libraries")
        self.assertEqual(libc["externalReferences"],
                         [{"type": "website", "url": "https://www.gnu.org/software/libc/libc.html"}])
        self.assertEqual(libc["properties"], [{"name": "ravlon:Architecture", "value": "i386"},
                                              {"name": "ravlon:Section", "value": "libs"}])
        self.assertEqual(epoch["licenses"], [{"license": {"name": "Expat-like"}},
                                             {"license": {"id": "MIT"}}])
        self.assertEqual(epoch["supplier"], {"name": "Jörg Dœ Ünïcode"})
        self.assertIn("\U0001F600", epoch["description"])
        self.assertNotIn("version", empty)
        self.assertNotIn("purl", unknown)
        self.assertEqual(unknown["licenses"], [{"license": {"name": "public-domain"}}])
        self.assertEqual(os_component, {"type": "operating-system", "bom-ref": "operating-system",
                                        "name": "debian", "version": "12",
                                        "description": "Debian GNU/Linux 12 (bookworm)"})
        machine = bom["metadata"]["component"]
        self.assertEqual((machine["type"], machine["name"]), ("device", "host-ä"))
        self.assertIn({"name": "ravlon:CpuCount", "value": "4"}, machine["properties"])
        self.assertEqual([t["name"] for t in bom["metadata"]["tools"]["components"]], ["ravlon"])

    def test_the_scan_row_names_the_tool_and_the_time_of_both_documents(self):
        package = ("Software", [("Name", "a"), ("Version", "1"), ("Purl", "pkg:deb/debian/a@1")])
        scan = ("Scan", [("Hostname", "h"), ("ScannerVersion", "9.8.7"),
                         ("Started", "2026-01-02T03:04:05Z"), ("ConfigurationFile", "/c.xml")])
        bom, checked = self.validate_rows([package, scan])
        self.assertTrue(checked["valid"], checked["errors"])
        self.assertEqual(bom["metadata"]["timestamp"], "2026-01-02T03:04:05Z")
        self.assertEqual([(t["name"], t["version"]) for t in bom["metadata"]["tools"]["components"]],
                         [("ravlon", "9.8.7")])
        self.assertEqual(len(bom["components"]), 1)
        document, checked = validate_rows(Spdx.validate, [scan, package])
        self.assertTrue(checked["valid"], checked["errors"])
        self.assertEqual(document["creationInfo"], {"created": "2026-01-02T03:04:05Z",
                                                    "creators": ["Tool: ravlon-9.8.7"]})
        # Without a Scan row: this exporter and the time of the export.
        bom, _ = self.validate_rows([package])
        self.assertEqual(bom["metadata"]["tools"]["components"][0]["version"],
                         os.environ["RAVLON_VERSION"])
        for started in ("2026-01-02 03:04:05", "2026-01-02T03:04:05+01:00", "yesterday",
                        "2026-01-02T03:04:05.Z"):
            with self.subTest(started=started), tempfile.TemporaryDirectory() as directory:
                path = os.path.join(directory, "bad.xml")
                with open(path, "w") as f:
                    f.write('<VelbrinQorRegistryScan><Scan version="1.0"><Started>%s</Started>'
                            "</Scan></VelbrinQorRegistryScan>" % started)
                for format in ("cyclonedx", "spdx"):
                    result = subprocess.run([EXPORT, "-f", format, path], capture_output=True)
                    self.assertEqual(result.returncode, 2)
                    self.assertEqual(result.stdout, b"")
                    self.assertIn(b"is not a UTC time", result.stderr)

    def assert_graph_whole(self, bom):
        """One dependencies entry per component, the machine included, and no dangling ref."""
        refs = [c["bom-ref"] for c in bom["components"]]
        if "component" in bom["metadata"]:
            refs.append(bom["metadata"]["component"]["bom-ref"])
        entries = {d["ref"]: d["dependsOn"] for d in bom["dependencies"]}
        self.assertEqual(len(entries), len(bom["dependencies"]))
        self.assertEqual(sorted(entries), sorted(refs))
        for ref, targets in entries.items():
            self.assertLessEqual(set(targets), set(refs), ref)
            self.assertEqual(len(set(targets)), len(targets), ref)
        return entries

    def test_dependencies_link_the_rows_their_depends_name(self):
        # (Name, Depends, Manual)
        software = [("app", "lib, tool:i386, absent, app", "yes"), ("lib", "", "no"),
                    ("tool:i386", "lib,lib", "no"), ("orphan", "", "no"),
                    ("cycle-a", "cycle-b", "no"), ("cycle-b", "cycle-a", "no")]
        rows = [("Software", [("Name", name), ("Version", "1"), ("Architecture", "i386"),
                              ("Purl", "pkg:deb/debian/%s@1?arch=i386" % name.split(":")[0]),
                              ("Depends", depends), ("Manual", manual)])
                for name, depends, manual in software]
        # Another table's row of the same key is not a Software row's dependency.
        rows.append(("PythonPackages", [("Name", "lib"), ("Version", "1"),
                                        ("Purl", "pkg:pypi/lib@1"), ("Depends", "app")]))
        # rpm rows are named by their Nevra: their names repeat.
        for nevra, depends in [("dual-1-1.x86_64", ""), ("dual-1-1.i686", "dual-1-1.x86_64")]:
            rows.append(("RpmSoftware", [("Name", "dual"), ("Version", "1"), ("Nevra", nevra),
                                         ("Purl", "pkg:rpm/fedora/dual@1-1"),
                                         ("Depends", depends)]))
        rows.append(("System", [("Hostname", "h"), ("OsId", "debian"), ("OsVersionId", "12")]))
        bom, checked = self.validate_rows(rows)
        self.assertTrue(checked["valid"], checked["errors"])
        entries = self.assert_graph_whole(bom)
        self.assertEqual(entries["Software-1"], ["Software-2", "Software-3"])
        self.assertEqual(entries["Software-2"], [])
        self.assertEqual(entries["Software-3"], ["Software-2"])
        self.assertEqual(entries["Software-5"], ["Software-6"])
        self.assertEqual(entries["PythonPackages-1"], [])
        self.assertEqual(entries["operating-system"], [])
        # Marked as installed on request, or needed by nothing else; a cycle nothing enters is
        # reached through neither.
        self.assertEqual(entries["RpmSoftware-2"], ["RpmSoftware-1"])
        self.assertEqual(entries["machine"], ["operating-system", "Software-1", "Software-4",
                                              "PythonPackages-1", "RpmSoftware-2"])
        for component in bom["components"]:
            self.assertNotIn("ravlon:Depends",
                             [p["name"] for p in component.get("properties", [])])

    def test_each_source_package_is_one_component_and_its_binaries_ancestor(self):
        deb = "pkg:deb/debian/%s@%s?arch=amd64&distro=debian-12"
        rpm = "pkg:rpm/fedora/%s@%s?arch=x86_64&distro=fedora-38&epoch=1"
        # (table, Name, Version, Purl, source columns, the source's purl or None)
        cases = [
            ("Software", "libc6", "2.36-9+deb12u4", deb % ("libc6", "2.36-9%2Bdeb12u4"),
             [("Source", "glibc"), ("SourceVersion", "2.36-9+deb12u4")],
             "pkg:deb/debian/glibc@2.36-9%2Bdeb12u4?arch=source&distro=debian-12"),
            ("Software", "libc-bin", "2.36-9+deb12u4", deb % ("libc-bin", "2.36-9%2Bdeb12u4"),
             [("Source", "glibc"), ("SourceVersion", "2.36-9+deb12u4")],
             "pkg:deb/debian/glibc@2.36-9%2Bdeb12u4?arch=source&distro=debian-12"),
            ("Software", "bash", "5.2", deb % ("bash", "5.2"),
             [("Source", "bash"), ("SourceVersion", "5.2")],
             "pkg:deb/debian/bash@5.2?arch=source&distro=debian-12"),
            ("Software", "nosource", "1", deb % ("nosource", "1"), [("Source", "")], None),
            ("RpmSoftware", "vim-enhanced", "9.0-1.fc38", rpm % ("vim-enhanced", "9.0-1.fc38"),
             [("SourceRpm", "vim-9.0-1.fc38.src.rpm")],
             "pkg:rpm/fedora/vim@9.0-1.fc38?arch=src&distro=fedora-38"),
            ("RpmSoftware", "gpg-pubkey", "1-2", rpm % ("gpg-pubkey", "1-2"),
             [("SourceRpm", "(none)")], None),
        ]
        rows = [(table, [("Name", name), ("Version", version), ("Purl", purl)] + source)
                for table, name, version, purl, source, _ in cases]
        rows.append(("System", [("Hostname", "h")]))
        bom, checked = self.validate_rows(rows)
        self.assertTrue(checked["valid"], checked["errors"])
        entries = self.assert_graph_whole(bom)
        sources = [c for c in bom["components"] if c["bom-ref"].startswith("source-")]
        self.assertEqual([(c["name"], c["version"], c["purl"]) for c in sources],
                         [("glibc", "2.36-9+deb12u4", cases[0][5]), ("bash", "5.2", cases[2][5]),
                          ("vim", "9.0-1.fc38", cases[4][5])])
        binaries = [c for c in bom["components"] if not c["bom-ref"].startswith("source-")]
        for case, component in zip(cases, binaries):
            with self.subTest(name=case[1]):
                ancestors = component.get("pedigree", {}).get("ancestors", [])
                self.assertEqual([a["purl"] for a in ancestors], [case[5]] if case[5] else [])
        for source in sources:
            self.assertEqual(entries[source["bom-ref"]], [])
            self.assertNotIn(source["bom-ref"], entries["machine"])
        purls = {p["bomRef"]: p for p in checked["purls"]}
        for source in sources:
            self.assertNotIn("error", purls[source["bom-ref"]])

    def test_this_machines_graph_is_whole_and_holds_each_dependency(self):
        path = Reports.get()[-1]
        bom, checked = self.validate(path)
        self.assertTrue(checked["valid"], checked["errors"])
        entries = self.assert_graph_whole(bom)
        names = {}
        for component in bom["components"]:
            if component["bom-ref"].startswith("Software-"):
                names[component["bom-ref"]] = component
        edges = sum(len(entries[ref]) for ref in names)
        listed = sum(len([d for d in dict((n, v) for n, v, _ in cols).get("Depends", "").split(",")
                          if d.strip()])
                     for table, _, cols in xml_rows(path) if table == "Software")
        self.assertEqual(edges, listed)
        self.assertGreater(edges, len(names) // 2)
        self.assertGreater(len(entries["machine"]), 0)
        self.assertLess(len(entries["machine"]), len(bom["components"]))

    # A Java archive names its vendor only in a manifest that may say nothing, as may its file
    # name of its version.
    NTIA_UNKNOWN = {"JavaArchives": {"supplier", "version"}}

    @staticmethod
    def go_path_names_no_supplier(name):
        """A Go path without a host that is not Go's own (cmd/..., std): command-line-arguments,
        a module named without a host, or a binary's file name where its build information
        names no package."""
        host = name.split("/")[0]
        return "." not in host and host not in ("cmd", "std")

    def test_go_and_npm_components_name_supplier_version_and_name(self):
        def go(name, version, kind="main"):
            return [("Binary", "/usr/lib/x/tool"), ("Name", name), ("Version", version),
                    ("Kind", kind), ("GoVersion", "go1.19.8"), ("Purl", "")]
        # (table, columns, name, version, supplier)
        cases = [
            ("GoModules", go("host.example/owner/repo/cmd/tool", ""),
             "host.example/owner/repo/cmd/tool", "(devel)", "host.example/owner"),
            ("GoModules", go("host.example/mod", "v1.33.1"), "host.example/mod", "v1.33.1",
             "host.example"),
            ("GoModules", go("other.example/x/net", "v0.1.0", "dependency"),
             "other.example/x/net", "v0.1.0", "other.example/x"),
            ("GoModules", go("example.org/local", "", "dependency"), "example.org/local", None,
             "example.org"),
            ("GoModules", go("cmd/go", ""), "cmd/go", "(devel)", "The Go Authors"),
            ("GoModules", go("command-line-arguments", ""), "command-line-arguments", "(devel)",
             None),
            ("GoModules", go("", ""), "tool", "(devel)", None),
            ("NpmPackages", [("Name", "a"), ("Version", "1"),
                             ("Supplier", "A Person <a@example.org>"), ("Purl", "pkg:npm/a@1")],
             "a", "1", "A Person"),
            ("NpmPackages", [("Name", "c"), ("Version", "1"), ("Supplier", "host.example/own"),
                             ("Purl", "pkg:npm/c@1")], "c", "1", "host.example/own"),
            ("NpmPackages", [("Name", "b"), ("Version", "1"), ("Supplier", "<b@example.org>"),
                             ("Purl", "pkg:npm/b@1")], "b", "1", "b@example.org"),
        ]
        bom, checked = self.validate_rows([(table, columns) for table, columns, _, _, _ in cases])
        self.assertTrue(checked["valid"], checked["errors"])
        for (table, columns, name, version, supplier), component in zip(cases,
                                                                         bom["components"]):
            with self.subTest(columns=columns):
                self.assertEqual(component["name"], name)
                self.assertEqual(component.get("version"), version)
                self.assertEqual(component.get("supplier"),
                                 {"name": supplier} if supplier else None)
                if table == "GoModules":
                    self.assertEqual(supplier is None, self.go_path_names_no_supplier(name))

    def test_this_machines_bom_has_the_ntia_minimum_elements(self):
        path = [p for p in Reports.get() if os.path.basename(p) == "scan.xml"][0]
        bom, _ = self.validate(path)
        self.assertRegex(bom["metadata"]["timestamp"], r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$")
        self.assertTrue(all(t["name"] and t["version"]
                            for t in bom["metadata"]["tools"]["components"]))
        refs = [c["bom-ref"] for c in bom["components"]]
        self.assertEqual(len(refs), len(set(refs)))
        self.assert_graph_whole(bom)
        missing = {}
        for component in bom["components"]:
            if component["type"] != "library":
                continue
            table = component["bom-ref"].rsplit("-", 1)[0]
            wanted = {"name", "version", "supplier"} - self.NTIA_UNKNOWN.get(table, set())
            if table == "GoModules" and self.go_path_names_no_supplier(component["name"]):
                wanted.remove("supplier")
            for element in wanted:
                if not component.get(element):
                    missing.setdefault((table, element), []).append(component["name"])
        self.assertEqual({k: v[:5] for k, v in missing.items()}, {})

    def test_a_package_files_sha256_is_its_hash_in_both_documents(self):
        sha = "0123456789abcdef" * 4
        rows = [("Software", [("Name", name), ("Version", "1"), ("Purl", "pkg:deb/debian/%s@1" % name),
                              ("Sha256", value)])
                for name, value in [("good", sha), ("upper", sha.upper()), ("none", "")]]
        bom, checked = self.validate_rows(rows)
        self.assertTrue(checked["valid"], checked["errors"])
        good, upper, none = bom["components"]
        self.assertEqual(good["hashes"], [{"alg": "SHA-256", "content": sha}])
        self.assertNotIn("properties", good)
        self.assertNotIn("hashes", upper)
        self.assertIn({"name": "ravlon:Sha256", "value": sha.upper()}, upper["properties"])
        self.assertNotIn("hashes", none)
        document, checked = validate_rows(Spdx.validate, rows)
        self.assertTrue(checked["valid"], checked["errors"])
        self.assertEqual([p.get("checksums") for p in document["packages"]],
                         [[{"algorithm": "SHA256", "checksumValue": sha}], None, None])

    def test_a_java_archives_sha1_and_sha256_are_its_hashes_in_both_documents(self):
        sha1, sha256 = "0123456789" * 4, "0123456789abcdef" * 4
        rows = [("JavaArchives", [("Archive", "/srv/a.war!/WEB-INF/lib/x-1.jar"), ("Name", "x"),
                                  ("Version", "1"), ("Purl", "pkg:maven/org.example/x@1"),
                                  ("Sha1", one), ("Sha256", two)])
                for one, two in [(sha1, sha256), (sha1, ""), (sha1[:-1], sha256)]]
        bom, checked = self.validate_rows(rows)
        self.assertTrue(checked["valid"], checked["errors"])
        self.assertEqual([c.get("hashes") for c in bom["components"]],
                         [[{"alg": "SHA-1", "content": sha1}, {"alg": "SHA-256", "content": sha256}],
                          [{"alg": "SHA-1", "content": sha1}],
                          [{"alg": "SHA-256", "content": sha256}]])
        self.assertIn({"name": "ravlon:Sha1", "value": sha1[:-1]}, bom["components"][2]["properties"])
        document, checked = validate_rows(Spdx.validate, rows)
        self.assertTrue(checked["valid"], checked["errors"])
        self.assertEqual([p.get("checksums") for p in document["packages"]],
                         [[{"algorithm": "SHA1", "checksumValue": sha1},
                           {"algorithm": "SHA256", "checksumValue": sha256}],
                          [{"algorithm": "SHA1", "checksumValue": sha1}],
                          [{"algorithm": "SHA256", "checksumValue": sha256}]])

    def test_every_bom_is_new(self):
        path = os.path.join(FIXTURES, "controls.xml")
        first, second = (json.loads(export("-f", "cyclonedx", path)) for _ in range(2))
        self.assertNotEqual(first["serialNumber"], second["serialNumber"])


@unittest.skipUnless(os.environ.get("RAVLON_NODE_DIR"), "the npm libraries are not installed")
class Spdx(unittest.TestCase):
    @staticmethod
    def validate(path):
        return export_and_check("spdx", path, "validate_spdx.js", os.environ["RAVLON_SPDX_SCHEMA"])

    def test_every_document_is_valid_with_one_package_per_package_row(self):
        for path in Reports.get():
            with self.subTest(report=os.path.basename(path)):
                document, checked = self.validate(path)
                self.assertTrue(checked["valid"], checked["errors"][:5])
                self.assertEqual(checked["problems"], [])
                rows = [dict((n, v) for n, v, _ in cols) for _, _, cols in xml_rows(path)
                        if any(n == "Purl" for n, _, _ in cols)]
                packages = [p for p in document["packages"]
                            if p["primaryPackagePurpose"] == "LIBRARY"]
                self.assertEqual(len(packages), len(rows))
                for row, package in zip(rows, packages):
                    purls = [r["referenceLocator"] for r in package.get("externalRefs", [])]
                    self.assertEqual(purls, [row["Purl"]] if row["Purl"] else [])
                    self.assertNotEqual(package["licenseDeclared"], "")
                described = [r["relatedSpdxElement"] for r in document["relationships"]
                             if r["relationshipType"] == "DESCRIBES"]
                self.assertEqual(len(described), 1 if "System" in
                                 [t for t, _, _ in xml_rows(path)] else len(packages))

    def test_licences_suppliers_and_the_machine(self):
        # (columns beyond Name and Version, licenseDeclared, supplier)
        cases = [
            ([("Purl", "pkg:deb/debian/a@1?arch=all"), ("Maintainer", "Team A <a@example.org>"),
              ("License", "GPL-2+, Expat-like, BSD-3-clause")],
             "GPL-2.0-or-later AND LicenseRef-Expat-like AND BSD-3-Clause",
             "Organization: Team A (a@example.org)"),
            ([("Purl", "pkg:deb/debian/b@1?arch=all"), ("License", "MPL-1.1+, Expat like")],
             "MPL-1.1+ AND LicenseRef-Expat-like-2", "NOASSERTION"),
            ([("Purl", "pkg:rpm/fedora/c@1"), ("Vendor", "Fedora Project"),
              ("License", "MIT OR Apache-2.0")], "MIT OR Apache-2.0",
             "Organization: Fedora Project"),
            ([("Purl", "pkg:pypi/d@1"), ("Author", ""),
              ("AuthorEmail", '"Doe, J." <j@example.org>, K <k@example.org>'),
              ("License", "Copyright (c) me")], "LicenseRef-Copyright--c--me",
             "Organization: Doe, J. (j@example.org)"),
            ([("Purl", "pkg:pypi/e@1"), ("AuthorEmail", "e@example.org"), ("License", "")],
             "NOASSERTION", "Organization: e@example.org (e@example.org)"),
            ([("Purl", "pkg:gem/g@1"), ("Authors", "Ryan Davis, Eric Hodel"), ("License", "MIT")],
             "MIT", "Organization: Ryan Davis"),
            ([("Purl", "pkg:deb/debian/f@1?arch=all"),
              ("License", "GPL-2+ with Libtool exception, Apache-2.0 OR MIT")],
             "GPL-2.0-or-later WITH Libtool-exception AND LicenseRef-Apache-2.0-OR-MIT",
             "NOASSERTION"),
        ]
        rows = [("T", [("Name", "p%d" % i), ("Version", "1")] + columns)
                for i, (columns, _, _) in enumerate(cases)]
        rows.append(("System", [("Hostname", "host-ä"), ("OsId", "debian"), ("OsVersionId", "12")]))
        document, checked = validate_rows(self.validate, rows)
        self.assertTrue(checked["valid"], checked["errors"])
        self.assertEqual(checked["problems"], [])
        for (columns, licence, supplier), package in zip(cases, document["packages"]):
            with self.subTest(columns=columns):
                self.assertEqual(package["licenseDeclared"], licence)
                self.assertEqual(package["supplier"], supplier)
        self.assertEqual({e["licenseId"]: e["name"] for e in document["hasExtractedLicensingInfos"]},
                         {"LicenseRef-Expat-like": "Expat-like",
                          "LicenseRef-Expat-like-2": "Expat like",
                          "LicenseRef-Copyright--c--me": "Copyright (c) me",
                          "LicenseRef-Apache-2.0-OR-MIT": "Apache-2.0 OR MIT"})
        machine, operating_system = document["packages"][-2:]
        self.assertEqual((machine["name"], machine["primaryPackagePurpose"]), ("host-ä", "DEVICE"))
        self.assertEqual((operating_system["name"], operating_system["versionInfo"]), ("debian", "12"))
        relationships = {(r["spdxElementId"], r["relationshipType"], r["relatedSpdxElement"])
                         for r in document["relationships"]}
        self.assertIn(("SPDXRef-DOCUMENT", "DESCRIBES", machine["SPDXID"]), relationships)
        for package in document["packages"][:-2] + [operating_system]:
            self.assertIn((machine["SPDXID"], "CONTAINS", package["SPDXID"]), relationships)
        self.assertEqual(document["creationInfo"]["creators"],
                         ["Tool: ravlon-" + os.environ["RAVLON_VERSION"]])


    def test_the_graph_as_depends_on_and_the_sources_as_generated_from(self):
        deb = "pkg:deb/debian/%s@1?arch=amd64"
        rows = [("Software", [("Name", name), ("Version", "1"), ("Purl", deb % name),
                              ("Source", source), ("SourceVersion", "1"), ("Depends", depends),
                              ("Manual", manual)])
                for name, source, depends, manual in [
                    ("app", "app", "lib, absent", "yes"), ("lib", "glibc", "", "no"),
                    ("lib-bin", "glibc", "lib", "no")]]
        rows.append(("System", [("Hostname", "h")]))
        document, checked = validate_rows(self.validate, rows)
        self.assertTrue(checked["valid"], checked["errors"])
        self.assertEqual(checked["problems"], [])
        ids = {p["name"] + "/" + p["primaryPackagePurpose"]: p["SPDXID"]
               for p in document["packages"]}
        app, lib, lib_bin = ids["app/LIBRARY"], ids["lib/LIBRARY"], ids["lib-bin/LIBRARY"]
        app_source, glibc = ids["app/SOURCE"], ids["glibc/SOURCE"]
        relationships = {(r["spdxElementId"], r["relationshipType"], r["relatedSpdxElement"])
                         for r in document["relationships"]}
        machine = "SPDXRef-machine"
        self.assertEqual(relationships, {
            ("SPDXRef-DOCUMENT", "DESCRIBES", machine),
            (machine, "CONTAINS", app), (machine, "CONTAINS", lib), (machine, "CONTAINS", lib_bin),
            (machine, "DEPENDS_ON", app), (machine, "DEPENDS_ON", lib_bin),
            (app, "DEPENDS_ON", lib), (lib_bin, "DEPENDS_ON", lib),
            (app, "GENERATED_FROM", app_source), (lib, "GENERATED_FROM", glibc),
            (lib_bin, "GENERATED_FROM", glibc)})
        glibc_package = [p for p in document["packages"] if p["SPDXID"] == glibc][0]
        self.assertEqual(glibc_package["externalRefs"][0]["referenceLocator"],
                         "pkg:deb/debian/glibc@1?arch=source")


if __name__ == "__main__":
    unittest.main()
