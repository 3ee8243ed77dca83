"""Faults of a load: the server stopped in the middle of one, the same report from two loaders
at once, a full disk under the server's data folder. The server that is stopped or filled is
one of this test's own (its data folder on a small tmpfs, which needs root); the concurrent
loads use the shared one."""
import os
import subprocess
import time
import unittest

import fleet

SCRIPT = os.path.join(fleet.SCRIPTS, "pg_server.sh")
CAN_MOUNT = os.geteuid() == 0


def wait_for(env, condition, what, seconds=60):
    deadline = time.monotonic() + seconds
    while fleet.sql(env, "SELECT " + condition) != [["t"]]:
        if time.monotonic() > deadline:
            raise AssertionError("timed out waiting for " + what)
        time.sleep(0.05)


WAITING_LOADERS = ("(SELECT count(*) FROM pg_stat_activity WHERE application_name = "
                   "'ravlon-export' AND wait_event_type = 'Lock') >= %d")


class MachineLock:
    """A session that holds every machine's row: loads of a known machine wait for it."""

    def __init__(self, env):
        self.session = subprocess.Popen(["psql", "-X", "-q", "-v", "ON_ERROR_STOP=1"], env=env,
                                        stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL)
        self.session.stdin.write(b"BEGIN;\nSELECT 1 FROM ravlon.machines FOR UPDATE;\n")
        self.session.stdin.flush()
        wait_for(env, "(SELECT count(*) FROM pg_locks l JOIN pg_stat_activity a USING (pid) "
                      "WHERE a.application_name = 'psql' AND l.mode = 'RowShareLock' "
                      "AND l.relation = 'ravlon.machines'::regclass) > 0", "the lock")

    def release(self):
        try:
            self.session.stdin.write(b"COMMIT;\n")
            self.session.stdin.close()
        except BrokenPipeError:
            pass
        self.session.wait(timeout=60)


def finished(process):
    out, err = process.communicate(timeout=120)
    return process.returncode, out.decode(), err.decode()


class Faults(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = os.path.join(os.environ.get("RAVLON_FLEET_WORK", fleet.SCRIPTS), "faults-server")
        subprocess.run([SCRIPT, "start", cls.server] + (["64m"] if CAN_MOUNT else []), check=True)

    @classmethod
    def tearDownClass(cls):
        subprocess.run([SCRIPT, "stop", cls.server], check=True)

    def setUp(self):
        self.reports = fleet.Reports()
        self.addCleanup(self.reports.close)

    def scan(self, machine, day, packages=(("bash", "5.2"),)):
        return self.reports.write("%s-%d.xml" % (machine, day), fleet.report(machine, machine, packages),
                                  "2026-01-%02dT00:00:00Z" % day)

    def counts(self, env):
        return fleet.sql(env, 'SELECT (SELECT count(*) FROM ravlon.scans), '
                              '(SELECT count(*) FROM ravlon."Software"), '
                              '(SELECT count(*) FROM ravlon.changes), '
                              '(SELECT count(*) FROM ravlon.staging)')[0]

    def test_a_server_stopped_in_the_middle_of_a_load_keeps_none_of_it(self):
        env = fleet.fresh_database(self.server)
        first = self.scan("m1", 1)
        self.assertEqual(fleet.load(env, "--init", first).returncode, 0)
        second, other = self.scan("m1", 2, [("bash", "5.3")]), self.scan("m2", 1)
        lock = MachineLock(env)
        loading = fleet.loader(env, second, other)
        wait_for(env, WAITING_LOADERS % 1, "the loader to wait")
        # The rows of the second scan are staged in the loader's transaction when it stops.
        subprocess.run([SCRIPT, "kill", self.server], check=True)
        code, out, err = finished(loading)
        lock.release()
        self.assertEqual((code, out), (2, ""))
        self.assertIn(second + ": ", err)
        self.assertIn(other + ": not loaded: the connection to the database was lost", err)
        subprocess.run([SCRIPT, "resume", self.server], check=True)
        self.assertEqual(self.counts(env), ["1", "1", "0", "0"])
        result = fleet.load(env, second, other)
        self.assertEqual(result.returncode, 0, result.stderr.decode())
        self.assertEqual(self.counts(env), ["3", "3", "1", "0"])

    @unittest.skipUnless(CAN_MOUNT or os.environ.get("CI") == "true",
                         "a tmpfs for the data folder needs root")
    def test_a_full_disk_fails_the_load_and_the_next_one_loads_when_there_is_room(self):
        if not CAN_MOUNT:
            self.assertNotEqual(os.environ.get("CI"), "true", "CI runs as root, which may mount")
            self.skipTest("a tmpfs for the data folder needs root")
        env = fleet.fresh_database(self.server)
        self.addCleanup(fleet.drop_database, env)
        small = self.scan("m1", 1)
        self.assertEqual(fleet.load(env, "--init", small).returncode, 0)
        # The tmpfs filled up to its last 256 KiB by a file beside the server's own.
        ballast = os.path.join(self.server, "data", "ballast")
        room = os.statvfs(ballast.rsplit("/", 1)[0])
        with open(ballast, "wb") as f:
            os.posix_fallocate(f.fileno(), 0, room.f_bavail * room.f_frsize - 256 * 1024)
        self.addCleanup(lambda: os.path.exists(ballast) and os.remove(ballast))
        count = 500
        big = self.reports.write("big.xml", fleet.report("m1", "m1", [
            {"Name": "p%d" % i, "Version": "1", "Summary": os.urandom(2048).hex()}
            for i in range(count)]), "2026-01-02T00:00:00Z")
        result = fleet.load(env, big, small)
        self.assertEqual(result.returncode, 2)
        self.assertIn("No space left on device", result.stderr.decode())
        self.assertIn(small + ": already loaded", result.stdout.decode())
        self.assertEqual(self.counts(env), ["1", "1", "0", "0"])
        os.remove(ballast)
        result = fleet.load(env, big)
        self.assertEqual(result.returncode, 0, result.stderr.decode())
        self.assertEqual(self.counts(env), ["2", str(1 + count), str(1 + count), "0"])

    def test_the_same_reports_from_two_loaders_at_once_are_loaded_once(self):
        env = fleet.fresh_database()
        first = self.scan("m1", 1)
        self.assertEqual(fleet.load(env, "--init", first).returncode, 0)
        # Both loaders are past their check for the report when they wait for the machine.
        second = self.scan("m1", 2, [("bash", "5.3")])
        lock = MachineLock(env)
        loaders = [fleet.loader(env, second) for _ in range(2)]
        wait_for(env, WAITING_LOADERS % 2, "both loaders to wait")
        lock.release()
        results = sorted(finished(loading) for loading in loaders)
        self.assertEqual([code for code, _, _ in results], [0, 0], results)
        self.assertEqual(sorted("already loaded" in out for _, out, _ in results), [False, True])
        self.assertEqual(self.counts(env), ["2", "2", "1", "0"])
        # New machines, each report given to both loaders in the same order.
        paths = [self.scan("n%d" % i, day) for i in range(5) for day in (1, 2)]
        loaders = [fleet.loader(env, *paths) for _ in range(2)]
        results = [finished(loading) for loading in loaders]
        self.assertEqual([code for code, _, _ in results], [0, 0], results)
        self.assertEqual(sum(out.count("loaded as scan") for _, out, _ in results), len(paths))
        self.assertEqual(self.counts(env), [str(2 + len(paths)), str(2 + len(paths)), "1", "0"])


if __name__ == "__main__":
    unittest.main()
