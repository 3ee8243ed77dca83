"""The Ansible role of packaging/ansible, played with Debian's ansible-playbook on this machine:
localhost scans itself, and three local-connection aliases each scan a fixture root of their
own with a machine id of its own; every one ends up in the database, and loading the fetched
reports again changes nothing."""
import json
import os
import shutil
import subprocess
import tempfile
import unittest

import fleet

SOURCE = os.path.abspath(os.path.join(fleet.SCRIPTS, "..", ".."))
PLAYBOOK = os.path.join(SOURCE, "packaging", "ansible", "fleet.yml")
RAVLON = os.environ.get("RAVLON", os.path.join(os.path.dirname(fleet.EXPORT), "ravlon"))
ALIASES = {"alias-a": "aaaa0000000000000000000000000001",
           "alias-b": "bbbb0000000000000000000000000002",
           "alias-c": "cccc0000000000000000000000000003"}


def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


def fixture_root(root, host, machine):
    write(os.path.join(root, "etc", "machine-id"), machine + "\n")
    write(os.path.join(root, "etc", "hostname"), host + "\n")
    write(os.path.join(root, "etc", "os-release"), 'ID=debian\nVERSION_ID="12"\n'
                                                   'PRETTY_NAME="Fixture of %s"\n' % host)
    write(os.path.join(root, "var", "lib", "dpkg", "status"),
          "Package: %s-tool\nStatus: install ok installed\nArchitecture: all\nVersion: 1.0-1\n"
          "Description: the tool of %s\n\n" % (host, host))


class Play(unittest.TestCase):
    def setUp(self):
        if shutil.which("ansible-playbook") is None:
            self.assertNotEqual(os.environ.get("CI"), "true", "setup.sh installs ansible")
            self.skipTest("ansible-playbook is not installed")
        self.work = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.work)
        os.chmod(self.work, 0o755)
        self.env = fleet.fresh_database()
        result = fleet.load(self.env, "--init")
        self.assertEqual(result.returncode, 0, result.stderr.decode())

    def play(self, *args):
        database = {name: self.env[name] for name in ("PGHOST", "PGPORT", "PGUSER", "PGDATABASE")}
        environment = dict(os.environ, ANSIBLE_HOME=os.path.join(self.work, "ansible"),
                           ANSIBLE_LOCAL_TEMP=os.path.join(self.work, "ansible", "tmp"),
                           ANSIBLE_NOCOLOR="1", ANSIBLE_RETRY_FILES_ENABLED="0")
        return subprocess.run(
            ["ansible-playbook", "-i", os.path.join(self.work, "inventory"), PLAYBOOK,
             "-e", json.dumps({"ravlon_database_environment": database}), *args],
            cwd=self.work, env=environment, capture_output=True, timeout=600)

    def test_every_host_of_the_inventory_ends_in_the_database(self):
        lines = ["localhost ravlon_report=%s/localhost.xml" % self.work]
        for host, machine in ALIASES.items():
            root = os.path.join(self.work, "roots", host)
            fixture_root(root, host, machine)
            lines.append("%s ravlon_root=%s ravlon_report=%s/%s.xml" % (host, root, self.work, host))
        settings = ["ansible_connection=local", "ansible_python_interpreter=/usr/bin/python3",
                    "ravlon_command=" + RAVLON, "ravlon_export_command=" + fleet.EXPORT,
                    "ravlon_reports_dir=%s/collected" % self.work]
        # Root becomes root through su without a password; anyone else scans as themselves.
        settings.append("ansible_become_method=su" if os.geteuid() == 0 else "ravlon_become=false")
        write(os.path.join(self.work, "inventory"),
              "[fleet]\n%s\n\n[fleet:vars]\n%s\n" % ("\n".join(lines), "\n".join(settings)))
        result = self.play()
        self.assertEqual(result.returncode, 0, result.stdout.decode() + result.stderr.decode())
        machines = fleet.sql(self.env, "SELECT machine_id, host_name, os FROM ravlon.machines "
                                       "ORDER BY host_name")
        own = [row for row in machines if row[0] not in ALIASES.values()]
        self.assertEqual(len(own), 1, machines)
        self.assertEqual([row for row in machines if row[0] in ALIASES.values()],
                         [[machine, host, "Fixture of " + host] for host, machine in ALIASES.items()])
        self.assertEqual(fleet.sql(self.env, 'SELECT host_name, "Name" FROM ravlon_current."Software" '
                                             "WHERE machine_id <> :'v1' ORDER BY 1", own[0][0]),
                         [[host, host + "-tool"] for host in ALIASES])
        # The fetched reports kept their scan's time: loading them again, from the controller or
        # from each host, finds them loaded.
        for where in ("controller", "host"):
            with self.subTest(where):
                result = self.play("--tags", "load", "-e", "ravlon_load_from=" + where)
                out = result.stdout.decode()
                self.assertEqual(result.returncode, 0, out + result.stderr.decode())
                self.assertEqual(out.count(" changed=0 "), 4, out)
        self.assertEqual(fleet.sql(self.env, "SELECT count(*) FROM ravlon.scans"), [["4"]])


if __name__ == "__main__":
    unittest.main()
