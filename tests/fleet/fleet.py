"""What the fleet tests share: the server that the CTest fixture started, one fresh database per
test, reports made from small tables, and the loader.

Run by CTest with RAVLON_EXPORT, RAVLON_FLEET_SERVER (the folder of pg_server.sh start) and
RAVLON_FLEET_SCRIPTS (this folder) set.
"""
import datetime
import os
import subprocess
import tempfile
import uuid
from xml.sax.saxutils import escape

EXPORT = os.environ["RAVLON_EXPORT"]
SERVER = os.environ.get("RAVLON_FLEET_SERVER", "")
SCRIPTS = os.environ.get("RAVLON_FLEET_SCRIPTS", os.path.dirname(os.path.abspath(__file__)))


def server_env(folder=SERVER):
    """The PG* settings of the server started in folder."""
    env = {}
    with open(os.path.join(folder, "env")) as f:
        for line in f:
            name, _, value = line.strip().partition("=")
            env[name] = value
    return env


def fresh_database(folder=SERVER):
    """A new, empty database on the server; the PG* environment that names it."""
    env = dict(os.environ)
    env.update(server_env(folder))
    name = "fleet_" + uuid.uuid4().hex[:12]
    subprocess.run(["psql", "-X", "-q", "-v", "ON_ERROR_STOP=1", "-c",
                    'CREATE DATABASE "%s"' % name], env=env, check=True, capture_output=True)
    env["PGDATABASE"] = name
    return env


def drop_database(env):
    """Removes the database that fresh_database made."""
    subprocess.run(["psql", "-X", "-q", "-d", "postgres", "-v", "ON_ERROR_STOP=1", "-c",
                    'DROP DATABASE "%s" WITH (FORCE)' % env["PGDATABASE"]], env=env, check=True,
                   capture_output=True)


def sql(env, text, *values):
    """Rows of the query as lists of strings (psql's unaligned output); values bind :v1, :v2..."""
    args = ["psql", "-X", "-q", "-A", "-t", "-F", "\t", "-v", "ON_ERROR_STOP=1"]
    for i, value in enumerate(values, 1):
        args += ["-v", "v%d=%s" % (i, value)]
    result = subprocess.run(args, input=text.encode(), env=env, capture_output=True, timeout=120)
    if result.returncode != 0:
        raise AssertionError("psql failed: %s\n%s" % (result.stderr.decode(), text))
    out = result.stdout.decode()
    return [line.split("\t") for line in out.split("\n") if line != ""]


def load(env, *args, timeout=300):
    return subprocess.run([EXPORT, "load", *args], env=env, capture_output=True, timeout=timeout)


def loader(env, *args):
    """A loader started in the background."""
    return subprocess.Popen([EXPORT, "load", *args], env=env, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE)


def moment(text):
    """Seconds since the epoch of a time such as 2026-01-01T00:00:00Z."""
    return datetime.datetime.strptime(text, "%Y-%m-%dT%H:%M:%S%z").timestamp()


def utc(days_ago=0.0, hours=0.0):
    then = datetime.datetime.now(datetime.timezone.utc) - datetime.timedelta(days=days_ago,
                                                                            hours=hours)
    return then.strftime("%Y-%m-%dT%H:%M:%SZ")


def row(table, columns, key=(), version="1.0"):
    """One report row: columns is a list of (name, value)."""
    cells = "".join('<%s%s>%s</%s>' % (name, ' isKey="true"' if name in key else "",
                                        escape(value), name) for name, value in columns)
    return '<%s version="%s">%s</%s>\n' % (table, version, cells, table)


def report(machine, host="", packages=(), tables="", os_name="Debian 12", scan_row=None):
    """A report of one machine: System, Scan (when scan_row gives its start time) and Software
    rows; packages are (name, version) or (name, version, licence) or dicts of columns."""
    text = '<?xml version="1.0" encoding="UTF-8"?>\n<VelbrinQorRegistryScan>\n'
    text += row("System", [("Hostname", host), ("OsPrettyName", os_name),
                           ("MachineId", machine)], key=("Hostname",))
    if scan_row is not None:
        text += row("Scan", [("Hostname", host), ("ScannerVersion", "1.0.0"), ("Started", scan_row)],
                    key=("Hostname",))
    for package in packages:
        if isinstance(package, dict):
            columns = list(package.items())
        else:
            columns = [("Name", package[0]), ("Version", package[1])]
            if len(package) > 2:
                columns.append(("License", package[2]))
        text += row("Software", columns, key=("Name",))
    return text + tables + "</VelbrinQorRegistryScan>\n"


class Reports:
    """Report files in a temporary folder."""

    def __init__(self):
        self.folder = tempfile.TemporaryDirectory()

    def write(self, name, text, scan_time=None):
        """The report's file; scan_time (2026-01-01T00:00:00Z) becomes its modification time,
        which is the scan's time for the loader."""
        path = os.path.join(self.folder.name, name)
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)
        if scan_time is not None:
            os.utime(path, (moment(scan_time), moment(scan_time)))
        return path

    def close(self):
        self.folder.cleanup()
