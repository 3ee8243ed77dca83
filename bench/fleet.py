#!/usr/bin/env python3
"""Fleet database benchmark: a generated fleet of MACHINES machines with PACKAGES packages each,
loaded scan after scan (each scan changes a few packages), into a PostgreSQL 15 server of its
own (tests/fleet/pg_server.sh; fsync on, shared_buffers 2GB, max_wal_size 4GB). Measures, after the last scan:

  - one report's load: the next scan of a machine loaded alone (median of 20), and a new machine
  - a batch of one report per machine with LOADERS loaders in parallel, at every depth of history
  - each README fleet question on the whole history (median of 5, psql's \\timing)
  - the database's size per machine-scan, and per table

    bench/fleet.py [--build build] [--machines 1000] [--packages 1000] [--scans 30] [--loaders 8]
                   [--shared-buffers 2GB]
"""
import argparse
import hashlib
import multiprocessing
import os
import random
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(HERE)
SERVER_SCRIPT = os.path.join(SOURCE, "tests", "fleet", "pg_server.sh")

ROW = ("\t<Software version=\"1.0\">\n\t\t<Name isKey=\"true\">{name}</Name>\n"
       "\t\t<Version>{version}</Version>\n\t\t<Architecture>amd64</Architecture>\n"
       "\t\t<Source>{name}</Source>\n\t\t<SourceVersion>{version}</SourceVersion>\n"
       "\t\t<Section>libs</Section>\n\t\t<Priority>optional</Priority>\n"
       "\t\t<InstalledSize>{size}</InstalledSize>\n"
       "\t\t<Maintainer>Debian Maintainers &lt;team@lists.example.org&gt;</Maintainer>\n"
       "\t\t<Homepage>https://example.org/{name}</Homepage>\n"
       "\t\t<Summary>the {name} package, generated for the fleet benchmark</Summary>\n"
       "\t\t<Status>installed</Status>\n\t\t<LastModified>1750000000</LastModified>\n"
       "\t\t<Signature>{signature:032x}</Signature>\n"
       "\t\t<Purl>pkg:deb/debian/{name}@{version}?arch=amd64&amp;distro=debian-12</Purl>\n"
       "\t\t<License>{licence}</License>\n\t</Software>\n\n")
SYSTEM = ("\t<System version=\"1.0\">\n\t\t<Hostname isKey=\"true\">host{m:05d}</Hostname>\n"
          "\t\t<OsPrettyName>Debian GNU/Linux 12 (bookworm)</OsPrettyName>\n"
          "\t\t<MachineId>{m:032x}</MachineId>\n\t</System>\n\n")
LICENCES = ["GPL-2.0-or-later", "MIT", "Apache-2.0", "BSD-3-Clause", "LGPL-2.1-or-later",
            "GPL-3.0-only, MIT", ""]


def packages_of(machine, scan, packages):
    """The packages of a machine at a scan: name -> version. Each scan upgrades three, and every
    fifth adds one and removes one."""
    rng = random.Random(machine)
    pool = ["openssl"] + ["pkg%04d" % i for i in range(int(packages * 1.5))]
    chosen = ["openssl"] + rng.sample(pool[1:], packages - 1)
    installed = {name: [rng.randint(1, 3), rng.randint(0, 20)] for name in chosen}
    for s in range(1, scan + 1):
        step = random.Random(machine * 100003 + s)
        for name in step.sample(sorted(installed), 3):
            installed[name][1] += 1
        if s % 5 == 0:
            del installed[step.choice(sorted(installed))]
            installed[step.choice(pool)] = [1, 0]
    return {name: "%d.%d-1" % tuple(v) for name, v in installed.items()}


def write_report(job):
    machine, scan, packages, path, when = job
    rows = [SYSTEM.format(m=machine)]
    for name, version in sorted(packages_of(machine, scan, packages).items()):
        rows.append(ROW.format(name=name, version=version, size=len(name) * 97,
                               signature=int(hashlib.md5((name + version).encode()).hexdigest(), 16),
                               licence=LICENCES[int(hashlib.md5(name.encode()).hexdigest(), 16) % len(LICENCES)]))
    with open(path, "w", encoding="utf-8") as f:
        f.write('<?xml version="1.0" encoding="UTF-8"?>\n<VelbrinQorRegistryScan>\n\n')
        f.write("".join(rows))
        f.write("\n</VelbrinQorRegistryScan>\n")
    os.utime(path, (when, when))
    return path


class Fleet:
    def __init__(self, args, work):
        self.args = args
        self.work = work
        self.export = os.path.join(os.path.abspath(args.build), "ravlon-export")
        self.server = os.path.join(work, "server")
        subprocess.run([SERVER_SCRIPT, "start", self.server], check=True)
        self.env = dict(os.environ)
        with open(os.path.join(self.server, "env")) as f:
            self.env.update(line.strip().split("=", 1) for line in f if "=" in line)
        # Durable commits and the memory of a database server, not of the tests' one.
        self.psql("ALTER SYSTEM SET fsync = on; ALTER SYSTEM SET shared_buffers = '%s'; "
                  "ALTER SYSTEM SET max_wal_size = '4GB';" % args.shared_buffers)
        subprocess.run([SERVER_SCRIPT, "restart", self.server], check=True)
        self.psql("CREATE DATABASE fleet")
        self.env["PGDATABASE"] = "fleet"
        self.run_load(["--init"])
        self.now = time.time()
        self.pool = multiprocessing.Pool(args.loaders)

    def close(self):
        self.pool.close()
        subprocess.run([SERVER_SCRIPT, "stop", self.server], check=True)

    def psql(self, text):
        return subprocess.run(["psql", "-X", "-q", "-A", "-t", "-v", "ON_ERROR_STOP=1"],
                              input=text.encode(), env=self.env, check=True,
                              capture_output=True).stdout.decode()

    def run_load(self, files):
        result = subprocess.run([self.export, "load", *files], env=self.env, capture_output=True)
        if result.returncode != 0:
            sys.exit("load failed: " + result.stderr.decode()[:2000])

    def when(self, machine, scan):
        # Daily scans ending today, machines a few seconds apart.
        return self.now - (self.args.scans - 1 - scan) * 86400 - 86400 + machine * 7

    def reports(self, scan, machines, folder):
        os.makedirs(folder, exist_ok=True)
        jobs = [(m, scan, self.args.packages, os.path.join(folder, "m%05d-%02d.xml" % (m, scan)),
                 self.when(m, scan)) for m in machines]
        return self.pool.map(write_report, jobs, chunksize=16)

    def parallel_load(self, files):
        """Wall seconds for LOADERS loaders sharing the files."""
        shares = [files[i::self.args.loaders] for i in range(self.args.loaders)]
        start = time.monotonic()
        loaders = [subprocess.Popen([self.export, "load", *share], env=self.env,
                                    stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
                   for share in shares if share]
        for loader in loaders:
            if loader.wait() != 0:
                sys.exit("load failed: " + loader.stderr.read().decode()[:2000])
        return time.monotonic() - start

    def timed_load(self, path):
        start = time.monotonic()
        self.run_load([path])
        return (time.monotonic() - start) * 1000


def readme_questions():
    with open(os.path.join(SOURCE, "README.md"), encoding="utf-8") as f:
        section = f.read().split("### Fleet questions\n", 1)[1].split("\n## ", 1)[0]
    return [(m.group(1), "\n".join(line[4:] for line in m.group(2).splitlines()))
            for m in re.finditer(r"^    -- (.+)\n((?:    .*\n)+?    .*;\n)", section, re.M)]


def question_times(fleet, runs=5):
    results = []
    for title, sql in readme_questions():
        out = fleet.psql("\\timing on\n" + "\n".join([sql] * runs) + "\n")
        times = [float(t) for t in re.findall(r"^Time: ([0-9.]+) ms", out, re.M)]
        rows = len([line for line in out.splitlines() if line and not line.startswith("Time:")])
        results.append((title, statistics.median(times), rows // runs))
    return results


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", default=os.path.join(SOURCE, "build"))
    parser.add_argument("--machines", type=int, default=1000)
    parser.add_argument("--packages", type=int, default=1000)
    parser.add_argument("--scans", type=int, default=30)
    parser.add_argument("--loaders", type=int, default=8)
    parser.add_argument("--shared-buffers", default="2GB")
    args = parser.parse_args()
    work = tempfile.mkdtemp(prefix="ravlon-fleet-bench.")
    os.chmod(work, 0o755)
    fleet = Fleet(args, work)
    try:
        machines = list(range(args.machines))
        print("fleet benchmark: %d machines x %d packages x %d scans, %d loaders"
              % (args.machines, args.packages, args.scans, args.loaders))
        print("%-6s %10s %14s %12s" % ("scan", "batch s", "reports/s", "db MB"))
        for scan in range(args.scans):
            folder = os.path.join(work, "batch")
            # The last scan of the first 20 machines is kept for the single loads.
            batch = machines[20:] if scan == args.scans - 1 else machines
            files = fleet.reports(scan, batch, folder)
            seconds = fleet.parallel_load(files)
            shutil.rmtree(folder)
            size = int(fleet.psql("SELECT pg_database_size('fleet')")) / 2**20
            print("%-6d %10.2f %14.1f %12.0f" % (scan + 1, seconds, len(files) / seconds, size),
                  flush=True)
        singles = fleet.reports(args.scans - 1, machines[:20], os.path.join(work, "singles"))
        next_scan = [fleet.timed_load(path) for path in singles]
        new = fleet.reports(0, [args.machines + i for i in range(5)], os.path.join(work, "new"))
        new_machine = [fleet.timed_load(path) for path in new]
        report_kib = os.path.getsize(singles[0]) / 1024
        print("\none report (%.0f KiB, %d rows): next scan of a machine %.0f ms (median of %d), "
              "a new machine %.0f ms" % (report_kib, args.packages, statistics.median(next_scan),
                                         len(next_scan), statistics.median(new_machine)))
        fleet.psql("VACUUM ANALYZE")
        print("\n%-34s %10s %8s" % ("question", "median ms", "rows"))
        for title, ms, rows in question_times(fleet):
            print("%-34s %10.1f %8d" % (title, ms, rows))
        scans = int(fleet.psql("SELECT count(*) FROM ravlon.scans"))
        total = int(fleet.psql("SELECT pg_database_size('fleet')"))
        print("\ndatabase: %.0f MB, %d scans, %.0f KiB per machine-scan" % (
            total / 2**20, scans, total / scans / 1024))
        for line in fleet.psql(
                "SELECT c.relname || ' ' || pg_total_relation_size(c.oid) FROM pg_class c "
                "JOIN pg_namespace n ON n.oid = c.relnamespace WHERE n.nspname = 'ravlon' "
                "AND c.relkind = 'r' ORDER BY pg_total_relation_size(c.oid) DESC LIMIT 4"
        ).split("\n"):
            if line:
                name, size = line.rsplit(" ", 1)
                print("  %-20s %8.0f MB %8.1f KiB per machine-scan" % (
                    name, int(size) / 2**20, int(size) / scans / 1024))
    finally:
        fleet.close()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
