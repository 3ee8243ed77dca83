"""ravlon-image's package rows against Trivy's for the same Debian minbase image: Trivy reads the
tree umoci unpacks, ravlon-image the docker-archive tarball. Trivy writes two parts of a deb purl
its own way, which the comparison maps before it compares:

  distro   Trivy's is debian-<the version in /etc/debian_version> ("debian-12.15"), ravlon's
           debian-<VERSION_ID of os-release> ("debian-12")
  epoch    Trivy's is a qualifier (epoch=1), ravlon's part of the version ("1:2.38.1-5")
"""

import json
import os
import re
import subprocess
import tempfile
import unittest

from image_test import FIXTURES, IMAGE, rows

TRIVY = os.environ["RAVLON_TRIVY"]
OFFLINE = ["--skip-db-update", "--skip-java-db-update", "--offline-scan"]


def ravlons_form(purl, distro):
    """Trivy's deb purl written as ravlon writes it."""
    base, _, query = purl.partition("?")
    qualifiers = dict(pair.split("=", 1) for pair in query.split("&") if pair)
    epoch = qualifiers.pop("epoch", None)
    if epoch is not None:
        name, _, version = base.partition("@")
        base = "%s@%s:%s" % (name, epoch, version)
    qualifiers["distro"] = distro
    return base + "?" + "&".join("%s=%s" % item for item in sorted(qualifiers.items()))


class Trivy(unittest.TestCase):
    def test_package_rows_equal_trivys(self):
        with tempfile.TemporaryDirectory() as scratch:
            bundle = os.path.join(scratch, "bundle")
            subprocess.run(["umoci", "unpack", "--rootless", "--image",
                            os.path.join(FIXTURES, "oci") + ":removed", bundle],
                           check=True, capture_output=True)
            listing = os.path.join(scratch, "trivy.cdx.json")
            subprocess.run([TRIVY, "rootfs", *OFFLINE, "--quiet", "--format", "cyclonedx",
                            "--cache-dir", os.path.join(scratch, "cache"), "--output", listing,
                            os.path.join(bundle, "rootfs")], check=True, timeout=300)
            with open(listing, encoding="utf-8") as document:
                components = json.load(document)["components"]
            report = os.path.join(scratch, "report.xml")
            run = subprocess.run([IMAGE, os.path.join(FIXTURES, "removed.tar"), "-o", report],
                                 capture_output=True, text=True, timeout=120)
            self.assertEqual(run.returncode, 0, run.stderr)
            with open(report, encoding="utf-8") as text:
                software = rows(text.read(), "Software")
        ours = {row["Purl"] for row in software}
        distro = re.search(r"distro=([^&]+)", next(iter(ours))).group(1)
        theirs = {ravlons_form(component["purl"], distro) for component in components
                  if component.get("purl", "").startswith("pkg:deb/")}
        self.assertGreater(len(ours), 50)
        self.assertEqual(ours, theirs)


if __name__ == "__main__":
    unittest.main()
