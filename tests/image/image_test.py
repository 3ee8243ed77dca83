"""ravlon-image on images made here: small ones written entry by entry for the layer rules and
every refusal, and the Debian minbase images of make_images.sh compared with dpkg-query."""

import gzip
import hashlib
import io
import json
import os
import re
import subprocess
import tarfile
import tempfile
import unittest
import zipfile

IMAGE = os.environ["RAVLON_IMAGE"]
EXPORT = os.environ["RAVLON_EXPORT"]
FIXTURES = os.environ["RAVLON_IMAGE_FIXTURES"]
GO_FIXTURES = os.environ["RAVLON_GO_FIXTURES"]
NODE_DIR = os.environ.get("RAVLON_NODE_DIR", "")
REFUSED = 3
ZSTD_MAGIC = b"\x28\xb5\x2f\xfd"

OS_RELEASE = b"ID=demo\nVERSION_ID=1\n"
STATUS = (b"Package: tool\nStatus: install ok installed\nArchitecture: all\nVersion: 1.0\n"
          b"Maintainer: M <m@example.org>\nDescription: a tool\n\n"
          b"Package: lib\nStatus: install ok installed\nArchitecture: all\nVersion: 2.0\n"
          b"Maintainer: M <m@example.org>\nDescription: a library\n\n")


def entry(name, data=None, kind=tarfile.REGTYPE, link=""):
    info = tarfile.TarInfo(name)
    info.type = kind
    info.linkname = link
    info.mode = 0o755 if kind == tarfile.DIRTYPE else 0o644
    info.size = len(data) if data is not None else 0
    return info, data


def layer_tar(entries, compress=True):
    buffer = io.BytesIO()
    with tarfile.open(fileobj=buffer, mode="w", format=tarfile.GNU_FORMAT) as tar:
        for info, data in entries:
            tar.addfile(info, io.BytesIO(data) if data is not None else None)
    raw = buffer.getvalue()
    return (gzip.compress(raw, mtime=0) if compress else raw), raw


def digest(data):
    return "sha256:" + hashlib.sha256(data).hexdigest()


def base_layer():
    return [entry("etc/", kind=tarfile.DIRTYPE), entry("etc/os-release", OS_RELEASE),
            entry("var/lib/dpkg/status", STATUS)]


class Layout:
    """An OCI image layout folder written by hand: one image per call of add()."""

    def __init__(self, path):
        self.path = path
        self.index = {"schemaVersion": 2, "manifests": []}
        os.makedirs(os.path.join(path, "blobs", "sha256"), exist_ok=True)

    def blob(self, data):
        name = digest(data)
        with open(os.path.join(self.path, "blobs", "sha256", name[7:]), "wb") as out:
            out.write(data)
        return name

    def add(self, layers, tag="latest", corrupt=None, diff_id=None):
        descriptors, diff_ids = [], []
        for at, entries in enumerate(layers):
            # A layer given as bytes is stored as it is.
            blob, raw = (entries, entries) if isinstance(entries, bytes) else layer_tar(entries)
            if isinstance(entries, bytes) and entries.startswith(b"\x1f\x8b"):
                raw = gzip.decompress(entries)
            if isinstance(entries, bytes) and entries.startswith(ZSTD_MAGIC):
                raw = subprocess.run(["zstd", "-d", "-c"], input=entries, capture_output=True,
                                     check=True).stdout
            descriptors.append({"mediaType": "application/vnd.oci.image.layer.v1.tar+gzip",
                                "digest": self.blob(blob), "size": len(blob)})
            diff_ids.append(diff_id or digest(raw))
            if corrupt == at:
                with open(os.path.join(self.path, "blobs", "sha256",
                                       descriptors[-1]["digest"][7:]), "wb") as out:
                    out.write(blob[:-8] + gzip.compress(b"x")[-8:])
        config = json.dumps({"architecture": "amd64", "os": "linux",
                             "rootfs": {"type": "layers", "diff_ids": diff_ids}}).encode()
        manifest = json.dumps({
            "schemaVersion": 2, "mediaType": "application/vnd.oci.image.manifest.v1+json",
            "config": {"mediaType": "application/vnd.oci.image.config.v1+json",
                       "digest": self.blob(config), "size": len(config)},
            "layers": descriptors}).encode()
        self.index["manifests"].append({
            "mediaType": "application/vnd.oci.image.manifest.v1+json",
            "digest": self.blob(manifest), "size": len(manifest),
            "annotations": {"org.opencontainers.image.ref.name": tag}})
        with open(os.path.join(self.path, "index.json"), "w") as out:
            json.dump(self.index, out)
        with open(os.path.join(self.path, "oci-layout"), "w") as out:
            json.dump({"imageLayoutVersion": "1.0.0"}, out)
        return digest(manifest)


def docker_archive(path, images, compress=False, blobs=False, diff_id=None):
    """A docker-save tarball of images: (tags, layers) pairs. Its layers gzip-compressed with
    compress, saved as blobs/sha256/<digest of the stored bytes> with blobs instead of
    <id>/layer.tar, with diff_id instead of the real diff_id of each."""
    manifest = []
    with tarfile.open(path, "w") as tar:
        def add(name, data):
            info = tarfile.TarInfo(name)
            info.size = len(data)
            tar.addfile(info, io.BytesIO(data))
        for tags, layers in images:
            names, diff_ids = [], []
            for entries in layers:
                stored, raw = layer_tar(entries, compress=compress)
                diff_ids.append(diff_id or digest(raw))
                names.append("blobs/sha256/" + digest(stored)[7:] if blobs
                             else digest(raw)[7:] + "/layer.tar")
                add(names[-1], stored)
            config = json.dumps({"architecture": "amd64", "os": "linux",
                                 "rootfs": {"type": "layers", "diff_ids": diff_ids}}).encode()
            add(digest(config)[7:] + ".json", config)
            manifest.append({"Config": digest(config)[7:] + ".json", "RepoTags": tags,
                             "Layers": names})
        add("manifest.json", json.dumps(manifest).encode())


def oci_archive(layout, path):
    with tarfile.open(path, "w") as tar:
        for name in ("oci-layout", "index.json", "blobs"):
            tar.add(os.path.join(layout, name), arcname=name)


def packageurl_js(purls):
    """Each purl as packageurl-js reads it (its parts) and writes it back."""
    script = ("const {PackageURL} = require('packageurl-js');"
              "console.log(JSON.stringify(JSON.parse(process.argv[1]).map(text => {"
              "const purl = PackageURL.fromString(text);"
              "return [JSON.parse(JSON.stringify(purl)), purl.toString()]; })));")
    run = subprocess.run(["node", "-e", script, json.dumps(purls)], capture_output=True,
                         text=True, check=True, env=dict(os.environ,
                                                         NODE_PATH=NODE_DIR + "/node_modules"))
    return json.loads(run.stdout)


def rows(report, table):
    found = []
    for block in re.findall(r"<%s version=\"1.0\">(.*?)</%s>" % (table, table), report, re.S):
        found.append({name: re.sub(r"&(lt|gt|amp|quot|apos);",
                                   lambda m: {"lt": "<", "gt": ">", "amp": "&", "quot": "\"",
                                              "apos": "'"}[m.group(1)], value)
                      for name, value in re.findall(r"<(\w+)[^>]*>([^<]*)</\1>", block)})
    return found


class ImageRun(unittest.TestCase):
    def setUp(self):
        self.scratch = tempfile.TemporaryDirectory()
        self.dir = self.scratch.name
        self.tmp = os.path.join(self.dir, "tmp")
        os.mkdir(self.tmp)
        self.report = os.path.join(self.dir, "report.xml")

    def tearDown(self):
        self.scratch.cleanup()

    def run_image(self, *words):
        env = dict(os.environ, TMPDIR=self.tmp)
        env.pop("RAVLON_ROOT", None)
        run = subprocess.run([IMAGE, *words], capture_output=True, text=True, env=env,
                             timeout=120)
        # Whatever happened, the private tree is gone.
        self.assertEqual(os.listdir(self.tmp), [], run.stderr)
        return run

    def scan(self, *words):
        run = self.run_image(*words, "-o", self.report)
        self.assertEqual(run.returncode, 0, run.stderr)
        with open(self.report, encoding="utf-8") as report:
            return report.read()


class LayerRules(ImageRun):
    def test_layers_apply_in_order_with_whiteouts_opaque_folders_and_links(self):
        layout = Layout(os.path.join(self.dir, "oci"))
        doc = "usr/share/doc/"
        copyright_text = (b"Format: https://www.debian.org/doc/packaging-manuals/copyright-format"
                          b"/1.0/\n\nFiles: *\nLicense: %s\n")
        layout.add([
            [entry("usr/lib/os-release", OS_RELEASE), entry("var/lib/dpkg/status", STATUS),
             entry(doc + "tool/copyright", copyright_text % b"GPL-2+"),
             entry(doc + "lib/copyright", copyright_text % b"GPL-3+"),
             entry(doc + "lib/NEWS", b"old"),
             entry("etc/", kind=tarfile.DIRTYPE), entry("etc/hostname", b"lower-host\n"),
             entry("etc/os-release", kind=tarfile.SYMTYPE, link="/usr/lib/os-release")],
            [entry(doc + ".wh.tool"),
             entry(doc + "new/copyright", copyright_text % b"Expat"),
             # Hard links to a file of this layer and to one of the layer below.
             entry(doc + "lib/copyright", None, tarfile.LNKTYPE, doc + "new/copyright"),
             entry(doc + "lib/.wh..wh..opq"),
             entry("etc/machine-id", None, tarfile.LNKTYPE, "etc/hostname")]])
        report = self.scan(os.path.join(self.dir, "oci"))
        software = {row["Name"]: row for row in rows(report, "Software")}
        self.assertEqual(set(software), {"tool", "lib"})
        self.assertEqual(software["tool"]["License"], "")
        self.assertEqual(software["lib"]["License"], "MIT")
        self.assertEqual(software["lib"]["Purl"], "pkg:deb/demo/lib@2.0?arch=all&distro=demo-1")
        system = rows(report, "System")[0]
        self.assertEqual(system["OsId"], "demo")
        self.assertEqual(system["ImageTags"], "latest")
        self.assertEqual(system["MachineId"], "lower-host")

    def test_a_link_to_an_absolute_path_stays_inside_the_tree(self):
        outside = os.path.join(self.dir, "outside")
        os.mkdir(outside)
        layout = Layout(os.path.join(self.dir, "oci"))
        layout.add([[entry("etc", kind=tarfile.SYMTYPE, link=outside)],
                    [entry("etc/os-release", OS_RELEASE), entry("var/lib/dpkg/status", STATUS)]])
        report = self.scan(os.path.join(self.dir, "oci"))
        self.assertEqual(os.listdir(outside), [])
        self.assertEqual(rows(report, "System")[0]["OsId"], "demo")

    def test_every_format_and_tag(self):
        layout = os.path.join(self.dir, "oci")
        first = Layout(layout).add([base_layer()], tag="one")
        second = Layout(layout)
        with open(os.path.join(layout, "index.json")) as index:
            second.index = json.load(index)
        only_lib = [entry("var/lib/dpkg/status", STATUS.split(b"\n\n")[1] + b"\n\n")]
        second.add([base_layer(), only_lib], tag="two")
        oci_archive(layout, os.path.join(self.dir, "image.oci.tar"))
        docker_archive(os.path.join(self.dir, "image.tar"),
                       [(["example.org/a/one:1"], [base_layer()]),
                        (["example.org/a/two:2"], [base_layer(), only_lib])])
        for source, tag, name in ((layout, "one", "oci"), ("image.oci.tar", "one", "image"),
                                  ("image.tar", "1", "example.org/a/one")):
            with self.subTest(source=source):
                path = os.path.join(self.dir, source)
                run = self.run_image(path)
                self.assertEqual(run.returncode, REFUSED)
                self.assertIn("choose one with --tag", run.stderr)
                self.assertEqual(self.run_image("--tag", "none", path).returncode, REFUSED)
                system = rows(self.scan("--tag", tag, path), "System")[0]
                self.assertEqual(system["ImageName"], name)
                self.assertEqual(system["ImageArchitecture"], "amd64")
                self.assertEqual(system["ImageDigest"], "" if source == "image.tar" else first)
                self.assertTrue(system["ImagePurl"].startswith("pkg:oci/"), system)
                self.assertEqual(system["KernelName"], "")
                other = "two" if tag == "one" else "2"
                self.assertEqual([row["Name"] for row in
                                  rows(self.scan("-t", other, path), "Software")], ["lib"])

    def test_of_the_executables_only_go_binaries_are_unpacked(self):
        with open(os.path.join(GO_FIXTURES, "bin", "plain"), "rb") as binary:
            go = binary.read()
        with open("/bin/true", "rb") as binary:
            other = binary.read()
        layout = Layout(os.path.join(self.dir, "oci"))
        executable = lambda name, data: (lambda info: (setattr(info[0], "mode", 0o755), info)[1])(
            entry(name, data))
        # Past the bytes held in memory before a file is written anyway.
        large = b"\x7fELF" + bytes(17 << 20)
        layout.add([base_layer() + [
            executable("usr/local/bin/hello", go), executable("usr/bin/true", other),
            executable("usr/bin/script", b"#!/bin/sh\n"), entry("usr/bin/data", go),
            executable("usr/bin/large", large),
            executable("usr/bin/late", large + b"\xff Go buildinf:" + bytes(64))],
            [executable("opt/tool/hello", go)]])
        run = self.run_image("-v", os.path.join(self.dir, "oci"), "-o", self.report)
        self.assertEqual(run.returncode, 0, run.stderr)
        # os-release, status, the two Go binaries and the file whose signature comes late.
        self.assertIn(" 5 files of ", run.stderr)
        with open(self.report, encoding="utf-8") as report:
            binaries = {row["Binary"] for row in rows(report.read(), "GoModules")}
        # The late one holds no build information past its signature.
        self.assertEqual(binaries, {"/usr/local/bin/hello", "/opt/tool/hello"})

    def test_docker_save_layers_stored_compressed_or_not(self):
        only_lib = [entry("var/lib/dpkg/status", STATUS.split(b"\n\n")[1] + b"\n\n")]
        layers = [base_layer(), only_lib]
        path = os.path.join(self.dir, "image.tar")
        for compress, blobs in ((True, False), (True, True), (False, True)):
            with self.subTest(compress=compress, blobs=blobs):
                docker_archive(path, [(["example.org/a/b:1"], layers)], compress, blobs)
                self.assertEqual([row["Name"] for row in rows(self.scan(path), "Software")],
                                 ["lib"])

    def test_layers_stored_as_zstd_or_empty(self):
        only_lib = [entry("var/lib/dpkg/status", STATUS.split(b"\n\n")[1] + b"\n\n")]
        zstd = subprocess.run(["zstd", "-q", "-c"], input=layer_tar(only_lib, compress=False)[0],
                              capture_output=True, check=True).stdout
        for name, layers, names in (
                ("empty", [base_layer(), b"", gzip.compress(b""), b"\0" * 1024,
                           gzip.compress(b"\0" * 1024)], {"tool", "lib"}),
                ("zstd", [base_layer(), zstd], {"lib"})):
            with self.subTest(name):
                layout = os.path.join(self.dir, name)
                Layout(layout).add(layers)
                self.assertEqual({row["Name"] for row in rows(self.scan(layout), "Software")},
                                 names)

    def test_java_archives_are_unpacked_by_name_and_zip_signature(self):
        jar = io.BytesIO()
        with zipfile.ZipFile(jar, "w") as archive:
            archive.writestr("META-INF/MANIFEST.MF", "Manifest-Version: 1.0\n")
        jar = jar.getvalue()
        empty = io.BytesIO()
        zipfile.ZipFile(empty, "w").close()
        layout = Layout(os.path.join(self.dir, "oci"))
        layout.add([base_layer() + [
            entry("opt/app/lib/a.jar", jar), entry("srv/site.war", jar),
            entry("usr/share/java/empty.ear", empty.getvalue()),
            entry("opt/app/lib/b.jar", None, tarfile.LNKTYPE, "opt/app/lib/a.jar"),
            entry("opt/app/not-a.jar", b"text"), entry("opt/app/data.zip", jar),
            entry("opt/app/gone.jar", jar), entry("var/tmp/tiny.jar", b"PK")],
            [entry("opt/app/.wh.gone.jar")]])
        run = self.run_image("-v", os.path.join(self.dir, "oci"), "-o", self.report)
        self.assertEqual(run.returncode, 0, run.stderr)
        # os-release, status, a.jar, site.war, empty.ear and gone.jar (its whiteout comes later).
        self.assertIn(" 6 files of ", run.stderr)
        with open(self.report, encoding="utf-8") as report:
            archives = {row["Archive"] for row in rows(report.read(), "JavaArchives")}
        self.assertEqual(archives, {"/opt/app/lib/a.jar", "/opt/app/lib/b.jar", "/srv/site.war",
                                    "/usr/share/java/empty.ear"})


class Refusals(ImageRun):
    def refused(self, layers, because, *options, corrupt=None, diff_id=None):
        layout = Layout(os.path.join(self.dir, "oci"))
        layout.add(layers, corrupt=corrupt, diff_id=diff_id)
        run = self.run_image(*options, os.path.join(self.dir, "oci"), "-o", self.report)
        self.assertEqual(run.returncode, REFUSED, run.stderr)
        self.assertIn(because, run.stderr)
        self.assertEqual(run.stderr.count("\n"), 1, run.stderr)
        self.assertFalse(os.path.exists(self.report))

    def test_each_refusal(self):
        outside = os.path.join(self.dir, "outside")
        cases = [
            ("absolute", [[entry(outside + "/x", b"x")]], "is an absolute path", ()),
            ("dotdot", [[entry("etc/../../outside/x", b"x")]], "climbs out", ()),
            ("symlink", [[entry("etc/os-release", kind=tarfile.SYMTYPE, link="../../outside")]],
             "leaves the image", ()),
            ("hard link out", [[entry("etc/os-release", None, tarfile.LNKTYPE, "../outside")]],
             "leaves the image", ()),
            ("hard link nowhere", [[entry("etc/os-release", None, tarfile.LNKTYPE, "etc/none")]],
             "no file of the image", ()),
            ("character device", [[entry("dev/null", kind=tarfile.CHRTYPE)]], "is a device", ()),
            ("block device", [[entry("dev/sda", kind=tarfile.BLKTYPE)]], "is a device", ()),
            ("bytes", [base_layer()], "bytes, the limit", ("--max-bytes", "20")),
            ("files", [base_layer()], "entries, the limit", ("--max-files", "2")),
        ]
        for name, layers, because, options in cases:
            with self.subTest(name):
                self.refused(layers, because, *options)
                self.assertFalse(os.path.exists(outside))
        with self.subTest("digest"):
            self.refused([base_layer(), base_layer()], "is not the manifest's", corrupt=1)
        with self.subTest("diff_id"):
            self.refused([base_layer()], "is not the configuration's diff_id",
                         diff_id=digest(b"other"))

    def test_a_docker_save_layer_that_is_not_its_digest_is_refused(self):
        path = os.path.join(self.dir, "image.tar")
        for blobs in (False, True):
            with self.subTest(blobs=blobs):
                docker_archive(path, [([], [base_layer()])], True, blobs, digest(b"other"))
                run = self.run_image(path, "-o", self.report)
                self.assertEqual(run.returncode, REFUSED, run.stderr)
                self.assertIn("is not the configuration's diff_id", run.stderr)
        # A blob whose name is not the digest of its bytes.
        docker_archive(path, [([], [base_layer()])], True, True)
        with tarfile.open(path) as tar:
            members = [(member, tar.extractfile(member).read()) for member in tar.getmembers()]
        with tarfile.open(path, "w") as tar:
            for member, data in members:
                if member.name.startswith("blobs/"):
                    data = gzip.compress(gzip.decompress(data), mtime=1)
                tar.addfile(member, io.BytesIO(data))
        run = self.run_image(path, "-o", self.report)
        self.assertEqual(run.returncode, REFUSED, run.stderr)
        self.assertIn("is not the manifest's", run.stderr)

    def test_a_changed_manifest_or_configuration_is_refused(self):
        path = os.path.join(self.dir, "oci")
        Layout(path).add([base_layer()])
        with open(os.path.join(path, "index.json")) as listing:
            index = json.load(listing)
        manifest_file = os.path.join(path, "blobs", "sha256",
                                     index["manifests"][0]["digest"][7:])
        with open(manifest_file, "ab") as out:
            out.write(b" ")
        run = self.run_image(path)
        self.assertEqual(run.returncode, REFUSED)
        self.assertIn("does not match its digest", run.stderr)

    def test_no_image(self):
        bad = os.path.join(self.dir, "bad.tar")
        with tarfile.open(bad, "w") as tar:
            tar.add(__file__, arcname="x")
        for words, because in (([bad], "neither an OCI archive"),
                               ([self.dir], "not an OCI image layout folder"),
                               ([os.path.join(self.dir, "none")], "No such file"),
                               ([], "no image named"), (["--max-files", "x", bad], "number")):
            with self.subTest(because):
                run = self.run_image(*words)
                self.assertEqual(run.returncode, REFUSED)
                self.assertIn(because, run.stderr)


class DebianImages(ImageRun):
    def dpkg_optional(self):
        """The shipped configuration for an rpm tree, which lacks dpkg's rows that the shipped
        configuration requires."""
        with open(os.path.join(os.path.dirname(IMAGE), "ravlon.xml"),
                  encoding="utf-8") as shipped:
            configuration = shipped.read()
        configuration = re.sub(r'(listOperand="dpkg.packages"[^>]*failOnError=)"true"',
                               r'\1"false"', configuration)
        path = os.path.join(self.dir, "rpm.xml")
        with open(path, "w", encoding="utf-8") as out:
            out.write(configuration)
        return path

    def reference(self):
        with open(os.path.join(FIXTURES, "removed.dpkg")) as listing:
            lines = [line.rstrip("\n").split("\t") for line in listing if line.strip()]
        return {(name, version, modified) for name, version, status, modified in lines
                if status.startswith("ii")}

    def test_rows_equal_dpkg_query_in_the_unpacked_image_in_every_format(self):
        with open(os.path.join(FIXTURES, "done")) as done:
            removed, opaque = done.read().split()
        for words in ((os.path.join(FIXTURES, "oci"), "--tag", "removed"),
                      (os.path.join(FIXTURES, "removed.oci.tar"),),
                      (os.path.join(FIXTURES, "removed.tar"),)):
            with self.subTest(words[0]):
                report = self.scan(*words[1:], words[0])
                software = rows(report, "Software")
                self.assertEqual({(row["Name"], row["Version"], row["LastModified"])
                                  for row in software}, self.reference())
                self.assertNotIn(removed, {row["Name"] for row in software})
                licence = {row["Name"]: row["License"] for row in software}[opaque]
                self.assertEqual(licence, "MIT")
                self.assertEqual([row["Name"] for row in rows(report, "PythonPackages")],
                                 ["demo_tool"])
                system = rows(report, "System")[0]
                self.assertEqual(system["OsId"], "debian")
                self.assertEqual(system["MemoryTotal"], "")

    def test_the_java_archive_of_a_layer_is_listed(self):
        with open(os.path.join(FIXTURES, "demo-app-3.1.jar"), "rb") as jar:
            sha256 = hashlib.sha256(jar.read()).hexdigest()
        for source in ("removed.tar", "removed.oci.tar"):
            with self.subTest(source):
                [row] = rows(self.scan(os.path.join(FIXTURES, source)), "JavaArchives")
                self.assertEqual((row["Group"], row["Artifact"], row["Version"], row["Sha256"],
                                  row["Purl"]),
                                 ("org.example", "demo-app", "3.1", sha256,
                                  "pkg:maven/org.example/demo-app@3.1"))
                self.assertEqual(row["Archive"], "/opt/demo/lib/demo-app-3.1.jar")

    def test_rpm_rows_equal_rpm_in_the_unpacked_image(self):
        with open(os.path.join(FIXTURES, "rpm.rpm")) as listing:
            reference = {tuple(line.rstrip("\n").split("\t")) for line in listing if line.strip()}
        rpm_configuration = self.dpkg_optional()
        columns = ("Name", "Version", "Release", "Epoch", "Architecture", "HeaderSha256")
        for words in ((os.path.join(FIXTURES, "oci"), "--tag", "rpm"),
                      (os.path.join(FIXTURES, "rpm.tar"),)):
            with self.subTest(words[0]):
                report = self.scan(*words[1:], words[0], "-c", rpm_configuration)
                self.assertEqual({tuple(row[column] for column in columns)
                                  for row in rows(report, "RpmSoftware")}, reference)
                self.assertEqual(rows(report, "System")[0]["OsId"], "fixture")
        # The shipped configuration: the same rows, and the code of the dpkg provider missing.
        run = self.run_image(os.path.join(FIXTURES, "rpm.tar"), "-o", self.report)
        self.assertEqual(run.returncode, 52, run.stderr)
        with open(self.report, encoding="utf-8") as written:
            self.assertEqual({tuple(row[column] for column in columns)
                              for row in rows(written.read(), "RpmSoftware")}, reference)

    def test_the_bom_describes_the_image(self):
        report = self.scan(os.path.join(FIXTURES, "removed.tar"))
        bom = json.loads(subprocess.run([EXPORT, "-f", "cyclonedx", self.report],
                                        capture_output=True, check=True).stdout)
        component = bom["metadata"]["component"]
        self.assertEqual(component["type"], "container")
        self.assertEqual(component["name"], "example.org/demo/removed")
        [(parts, text)] = packageurl_js([component["purl"]])
        self.assertEqual(text, component["purl"])
        image_id = rows(report, "System")[0]["ImageId"]
        self.assertEqual(parts, {"type": "oci", "name": "removed", "version": image_id,
                                 "qualifiers": {"arch": "amd64", "tag": "1",
                                                "repository_url": "example.org/demo/removed"}})

    def test_image_purls_read_back_as_written(self):
        purls = []
        for words in ((os.path.join(FIXTURES, "oci"), "--tag", "removed"),
                      (os.path.join(FIXTURES, "removed.oci.tar"),),
                      (os.path.join(FIXTURES, "rpm.tar"),)):
            purls.append(rows(self.scan(*words[1:], words[0], "-c", self.dpkg_optional()),
                              "System")[0]["ImagePurl"])
        # A name of upper-case letters from the file name, which the purl writes in lower case.
        layout = os.path.join(self.dir, "MyImage")
        Layout(layout).add([base_layer()], tag="Latest")
        purls.append(rows(self.scan(layout), "System")[0]["ImagePurl"])
        self.assertTrue(purls[-1].startswith("pkg:oci/myimage@sha256:"), purls)
        self.assertIn("tag=Latest", purls[-1])
        self.assertEqual([text for _, text in packageurl_js(purls)], purls)


if __name__ == "__main__":
    unittest.main()
