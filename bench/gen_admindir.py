#!/usr/bin/env python3
"""Writes a synthetic dpkg admin directory with N realistic package stanzas.

The stanzas carry the fields dpkg writes, in dpkg's order, and are written sorted by
package name as dpkg keeps its status file. The same seed always gives the same bytes.
"""

import argparse
import os
import random
import sys

SECTIONS = ["admin", "devel", "libs", "libdevel", "utils", "net", "python", "perl", "text",
            "web", "x11", "doc", "misc", "science", "sound", "video", "graphics", "database"]
PRIORITIES = ["required", "important", "standard", "optional", "optional", "optional",
              "optional", "extra"]
WORDS = ["alpha", "bolt", "cairo", "delta", "ember", "flux", "grain", "helix", "ion", "jade",
         "kite", "lumen", "mesa", "nova", "orbit", "pixel", "quartz", "raster", "sigma", "tango",
         "umbra", "vector", "wave", "xeno", "yarn", "zephyr", "audio", "crypt", "glib", "xml",
         "json", "yaml", "http", "ssl", "zlib", "curl", "font", "gtk", "qt", "sql", "ldap",
         "pam", "udev", "dbus", "mime", "png", "jpeg", "tiff", "ogg", "opus"]
PREFIXES = ["lib", "python3-", "lib", "node-", "golang-", "r-cran-", "libghc-", "ruby-", ""]
SUFFIXES = ["", "", "-dev", "-doc", "-common", "-utils", "-data", "-bin", "-dbg", "-tools"]
MAINTAINERS = [
    ("Debian Perl Group", "pkg-perl-maintainers@lists.alioth.debian.org"),
    ("Debian Python Team", "team+python@tracker.debian.org"),
    ("Debian QA Group", "packages@qa.debian.org"),
    ("Utopia Maintenance Team", "pkg-utopia-maintainers@lists.alioth.debian.org"),
    ("Jane Doe", "jane@example.org"),
    ("Mark Hindley", "mark@example.net"),
    ("Ondřej Surý", "ondrej@example.org"),
    ("Sébastien Villemot", "sebastien@example.org"),
    ("Jørgen Møller", "jorgen@example.dk"),
    ("Jürgen Müller", "juergen@example.de"),
    ("李小龙", "li@example.cn"),
    ("山田太郎", "yamada@example.jp"),
    ("Debian GNOME Maintainers", "pkg-gnome-maintainers@lists.alioth.debian.org"),
    ("Müller, Hans", "hans@example.ch"),
]
SENTENCES = [
    "This package provides the runtime library needed by programs linked against it.",
    "It is a small and fast implementation written in portable C with few dependencies.",
    "The tools read their configuration from a simple text file under /etc.",
    "Bindings for several scripting languages are shipped in separate packages.",
    "Most users will not need to install this package explicitly; it is pulled in",
    "as a dependency by the applications that make use of it.",
    "The format is documented, stable and compatible with earlier releases.",
    "This package contains the header files and the static library for development.",
    "Support for compressed streams, network transports and plug-ins is included.",
    "The documentation in HTML format is available in the -doc package.",
]


def package_name(rng):
    """A name and the source package it comes from."""
    prefix = rng.choice(PREFIXES)
    source = rng.choice(WORDS)
    if rng.random() < 0.5:
        source += rng.choice(WORDS)
    name = prefix + source
    if prefix == "lib" and rng.random() < 0.6:
        name += str(rng.randint(0, 12))
    return name + rng.choice(SUFFIXES), source


def upstream_version(rng):
    parts = [str(rng.randint(0, 9)), str(rng.randint(0, 40))]
    if rng.random() < 0.6:
        parts.append(str(rng.randint(0, 20)))
    version = ".".join(parts)
    if rng.random() < 0.15:
        version += "+dfsg"
    return version


def full_version(rng, upstream):
    version = upstream
    if rng.random() < 0.1:
        version = "%d:%s" % (rng.randint(1, 3), version)
    if rng.random() < 0.85:
        version += "-%d" % rng.randint(1, 9)
        if rng.random() < 0.2:
            version += "~deb12u%d" % rng.randint(1, 4)
    return version


def depends(rng, names):
    items = []
    for _ in range(rng.randint(1, 6)):
        dep = rng.choice(names)
        roll = rng.random()
        if roll < 0.4:
            dep += " (>= %s)" % upstream_version(rng)
        elif roll < 0.5:
            dep += " (= %s)" % full_version(rng, upstream_version(rng))
        if rng.random() < 0.1:
            dep += " | " + rng.choice(names)
        items.append(dep)
    return "libc6 (>= 2.34), " + ", ".join(items)


def description(rng, name):
    lines = ["Description: %s %s for %s" % (rng.choice(WORDS), rng.choice(["library", "tools",
             "module", "daemon", "bindings", "utilities"]), name)]
    for paragraph in range(rng.randint(1, 3)):
        if paragraph:
            lines.append(" .")
        lines.extend(" " + sentence for sentence in rng.sample(SENTENCES, rng.randint(2, 6)))
    return lines


def stanza(rng, name, source, names, arch, installed):
    upstream = upstream_version(rng)
    version = full_version(rng, upstream)
    architecture = "all" if rng.random() < 0.3 else arch
    maintainer = rng.choice(MAINTAINERS)
    lines = ["Package: " + name,
             "Status: " + ("install ok installed" if installed else "deinstall ok config-files"),
             "Priority: " + rng.choice(PRIORITIES),
             "Section: " + rng.choice(SECTIONS),
             "Installed-Size: %d" % int(rng.lognormvariate(5, 1.6)),
             "Maintainer: %s <%s>" % maintainer,
             "Architecture: " + architecture]
    multi_arch = rng.random()
    if multi_arch < 0.35 and architecture != "all":
        lines.append("Multi-Arch: same")
    elif multi_arch < 0.55:
        lines.append("Multi-Arch: foreign")
    source_roll = rng.random()
    if source_roll < 0.15:
        lines.append("Source: %s (%s)" % (source, full_version(rng, upstream)))
    elif source_roll < 0.6 and source != name:
        lines.append("Source: " + source)
    lines.append("Version: " + version)
    if not installed:
        lines.append("Config-Version: " + version)
    lines.append("Depends: " + depends(rng, names))
    if not installed:
        lines.append("Conffiles:")
        lines.append(" /etc/%s/%s.conf %032x" % (source, name, rng.getrandbits(128)))
    lines.extend(description(rng, name))
    if rng.random() < 0.9:
        lines.append("Homepage: https://%s.example.org/" % source)
    return "\n".join(lines) + "\n"


def unique_names(rng, count):
    """Maps count distinct package names to their source names."""
    sources = {}
    while len(sources) < count:
        name, source = package_name(rng)
        if name in sources:
            name = "%s%d" % (name, rng.randint(0, 10 * count))
        sources.setdefault(name, source)
    return sources


def write_admindir(out, count, seed, arch):
    rng = random.Random(seed)
    sources = unique_names(rng, count)
    names = sorted(sources)
    for sub in ("info", "updates", "triggers"):
        os.makedirs(os.path.join(out, sub), exist_ok=True)
    for empty in ("available", "diversions", "statoverride"):
        open(os.path.join(out, empty), "wb").close()
    with open(os.path.join(out, "status"), "w", encoding="utf-8", newline="\n") as status:
        for name in names:
            installed = rng.random() >= 0.02
            status.write(stanza(rng, name, sources[name], names, arch, installed))
            status.write("\n")


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--count", type=int, default=1000, help="number of stanzas")
    parser.add_argument("--seed", type=int, default=1, help="random seed")
    parser.add_argument("--arch", default="amd64", help="native architecture of the packages")
    parser.add_argument("--out", required=True, help="admin directory to write")
    args = parser.parse_args()
    if args.count < 1:
        parser.error("--count must be at least 1")
    write_admindir(args.out, args.count, args.seed, args.arch)
    return 0


if __name__ == "__main__":
    sys.exit(main())
