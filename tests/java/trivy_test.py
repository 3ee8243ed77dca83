"""The software found in files, ravlon beside Trivy (trivy rootfs, offline) on one small tree: the
go fixtures' binaries, the java fixtures' war and ear, a global npm package and a gem. The
package URLs must be the same but for the known differences below; an ecosystem that this
Trivy build does not list offline must stay unlisted, so that the day it lists one the
comparison is made."""

import json
import os
import re
import shutil
import subprocess
import tempfile
import unittest

RAVLON = os.environ["RAVLON"]
TRIVY = os.environ["RAVLON_TRIVY"]
GO_FIXTURES = os.environ["RAVLON_GO_FIXTURES"]
JAVA_FIXTURES = os.environ["RAVLON_JAVA_FIXTURES"]
OFFLINE = ["--skip-db-update", "--skip-java-db-update", "--offline-scan"]
TABLES = {"go": "GoModules", "npm": "NpmPackages", "gem": "RubyGems", "java": "JavaArchives"}

# Where the two differ by design, as each is written.
KNOWN_DIFFERENCES = {
    # Trivy lists the Go release that built a binary as a module "stdlib"; ravlon gives it in
    # GoVersion.
    "stdlib": "pkg:golang/stdlib@",
    # Trivy leaves out a module replaced by a local folder; ravlon lists it with Replacement.
    "local replacement": "pkg:golang/github.com/pkg/errors@",
}
# Ecosystems this Trivy build lists nothing of in a root file system offline: it passes over
# jars without its Java database, and reads no global package.json nor gemspec there.
UNLISTED_BY_TRIVY = {"maven": "JavaArchives", "npm": "NpmPackages", "gem": "RubyGems"}


def configuration(shipped):
    """The shipped document with its four tables of software found in files alone."""
    with open(shipped, encoding="utf-8") as source:
        text = source.read()
    xml = text[text.index("<Xml>"):text.index("</Xml>")]
    plugins = providers = tables = ""
    for plugin, table in TABLES.items():
        plugins += re.search(r'\s*<Plugin name="%s".*?</Plugin>' % plugin, text, re.S).group(0)
        providers += re.search(r'\s*<DataProvider [^>]*listOperand="%s\.[^>]*/>' % plugin,
                               text).group(0)
        tables += re.search(r'\s*<Table name="%s".*?</Table>' % table, xml, re.S).group(0)
    return ("<Ravlon><Plugins>%s</Plugins><DataProviders>%s</DataProviders><Xml><TableGroup>%s"
            "</TableGroup></Xml></Ravlon>" % (plugins, providers, tables))


def purls(report, table):
    block = r"<%s version=\"1.0\">(.*?)</%s>" % (table, table)
    return [m.group(1).replace("&amp;", "&") for row in re.findall(block, report, re.S)
            for m in [re.search(r"<Purl[^>]*>([^<]*)</Purl>", row)] if m and m.group(1)]


def known(purl):
    return any(purl.startswith(prefix) for prefix in KNOWN_DIFFERENCES.values())


class Trivy(unittest.TestCase):
    def test_package_urls_equal_trivys_but_the_known_differences(self):
        with tempfile.TemporaryDirectory() as scratch:
            tree = os.path.join(scratch, "tree")
            for folder in ("usr/bin", "srv", "usr/lib/node_modules/left-pad",
                           "var/lib/gems/3.1.0/specifications"):
                os.makedirs(os.path.join(tree, folder))
            for binary in os.listdir(os.path.join(GO_FIXTURES, "bin")):
                shutil.copy(os.path.join(GO_FIXTURES, "bin", binary),
                            os.path.join(tree, "usr/bin", binary))
            for archive in ("shop.war", "shop.ear"):
                shutil.copy(os.path.join(JAVA_FIXTURES, "tree/srv", archive),
                            os.path.join(tree, "srv", archive))
            with open(os.path.join(tree, "usr/lib/node_modules/left-pad/package.json"), "w") as f:
                f.write('{"name": "left-pad", "version": "1.3.0", "license": "WTFPL"}\n')
            with open(os.path.join(tree, "var/lib/gems/3.1.0/specifications/rake-13.0.6.gemspec"),
                      "w") as f:
                f.write('Gem::Specification.new do |s|\n  s.name = "rake".freeze\n'
                        '  s.version = "13.0.6"\nend\n')
            config = os.path.join(scratch, "files.xml")
            with open(config, "w", encoding="utf-8") as f:
                f.write(configuration(os.path.join(os.path.dirname(RAVLON), "ravlon.xml")))
            report = subprocess.run([RAVLON, "-c", config], capture_output=True, text=True,
                                    env=dict(os.environ, RAVLON_ROOT=tree), check=True).stdout
            bom = subprocess.run([TRIVY, "rootfs", *OFFLINE, "--scanners", "vuln", "--format",
                                  "cyclonedx", "--quiet", tree],
                                 capture_output=True, text=True, check=True,
                                 env=dict(os.environ,
                                          TRIVY_CACHE_DIR=os.path.join(scratch, "cache")))
            theirs = [c["purl"] for c in json.loads(bom.stdout).get("components", [])
                      if "purl" in c]

        ours = set(purls(report, "GoModules"))
        self.assertTrue(ours)
        golang = {p for p in theirs if p.startswith("pkg:golang/")}
        self.assertEqual({p for p in ours if not known(p)}, {p for p in golang if not known(p)})
        for what, prefix in KNOWN_DIFFERENCES.items():
            self.assertTrue(any(p.startswith(prefix) for p in ours | golang), what)
        for kind, table in UNLISTED_BY_TRIVY.items():
            self.assertTrue(purls(report, table), table)
            self.assertEqual([p for p in theirs if p.startswith("pkg:%s/" % kind)], [], kind)
        self.assertIn("pkg:maven/org.apache.logging.log4j/log4j-core@2.19.0",
                      purls(report, "JavaArchives"))


if __name__ == "__main__":
    unittest.main()
