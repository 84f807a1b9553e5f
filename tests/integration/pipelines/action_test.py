#!/usr/bin/env python3
"""Runs the shell steps of plrai's GitHub action (action.yml) as a runner runs them.

Each step's `run` goes to the step's shell with the variables a runner sets: the step's `env`
with the inputs filled in, RUNNER_TEMP, GITHUB_OUTPUT and the token service's
ACTIONS_ID_TOKEN_REQUEST_URL and _TOKEN, served here by a loopback server. A stand-in `plrai`
on PATH records what it was given and the signals it gets; stand-ins for apt-get and dpkg-query
record the installs.

    action_test.py <project root>
"""
import http.server
import json
import os
import pathlib
import re
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import urllib.parse

import yaml

ROOT = pathlib.Path(sys.argv.pop(1) if len(sys.argv) > 1 else pathlib.Path(__file__).parents[3])
ACTION = yaml.safe_load((ROOT / "action.yml").read_text())
STEPS = {step["name"].split(" ")[0]: step for step in ACTION["runs"]["steps"]}
INSTALL, RUN = STEPS["Install"], STEPS["plrai"]
# The shape of a JWT, as the token service sends one.
TOKEN = "eyJhbGciOiJSUzI1NiJ9.eyJhdWQiOiJzdHMuYW1hem9uYXdzLmNvbSJ9.c2lnbmF0dXJlLW9mLXRoZS10ZXN0"
REQUEST_TOKEN = "runner-request-token-5f1c"

# Writes what it was started with, then waits for a signal and reports it.
FAKE_PLRAI = """#!/usr/bin/env bash
printf '%s\\n' "$$" "$*" "${PELORIN_OIDC_TOKEN:-}" "${PLRAI_CI_OUTPUTS:-}" >"$PLRAI_FAKE_LOG"
trap 'echo TERM >>"$PLRAI_FAKE_LOG"; exit 143' TERM
if [ -n "${PLRAI_FAKE_WAIT:-}" ]; then
  while :; do sleep 0.1; done
fi
"""
APT_GET = """#!/usr/bin/env bash
echo "apt-get $*" >>"$PLRAI_FAKE_INSTALLS"
"""
DPKG_QUERY = """#!/usr/bin/env bash
[ -n "${PLRAI_FAKE_INSTALLED:-}" ] || exit 1
printf '%s' "$PLRAI_FAKE_INSTALLED"
"""


class TokenService(http.server.BaseHTTPRequestHandler):
    requests = []
    answer = json.dumps({"count": 1, "value": TOKEN}).encode()

    def do_GET(self):
        TokenService.requests.append((self.path, self.headers.get("Authorization")))
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(self.answer)))
        self.end_headers()
        self.wfile.write(self.answer)

    def log_message(self, *args):
        pass


def inputs_with_defaults(given):
    values = {name: str(declared.get("default", "")) for name, declared in ACTION["inputs"].items()}
    values.update(given)
    return values


class ActionTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), TokenService)
        threading.Thread(target=cls.server.serve_forever, daemon=True).start()

    @classmethod
    def tearDownClass(cls):
        cls.server.shutdown()

    def setUp(self):
        TokenService.requests = []
        self.scratch = pathlib.Path(tempfile.mkdtemp(prefix="plrai-action-"))
        self.addCleanup(subprocess.run, ["rm", "-rf", str(self.scratch)])
        self.bin = self.scratch / "bin"
        self.bin.mkdir()
        for name, text in (("plrai", FAKE_PLRAI), ("apt-get", APT_GET), ("dpkg-query", DPKG_QUERY)):
            (self.bin / name).write_text(text)
            (self.bin / name).chmod(0o755)
        (self.scratch / "temp").mkdir()
        self.log = self.scratch / "plrai.log"
        self.installs = self.scratch / "installs"

    def runner_env(self, step, inputs, **more):
        """The environment a runner gives the step, as for a job with id-token: write."""
        values = inputs_with_defaults(inputs)
        env = {"PATH": f"{self.bin}:{os.environ['PATH']}", "HOME": str(self.scratch),
               "RUNNER_TEMP": str(self.scratch / "temp"),
               "GITHUB_OUTPUT": str(self.scratch / "output"),
               "GITHUB_STEP_SUMMARY": str(self.scratch / "summary"),
               "ACTIONS_ID_TOKEN_REQUEST_URL":
                   f"http://127.0.0.1:{self.server.server_port}/token?api-version=2.0",
               "ACTIONS_ID_TOKEN_REQUEST_TOKEN": REQUEST_TOKEN,
               "PLRAI_FAKE_LOG": str(self.log), "PLRAI_FAKE_INSTALLS": str(self.installs)}
        for name, value in step.get("env", {}).items():
            env[name] = re.sub(r"\$\{\{\s*inputs\.([\w-]+)\s*\}\}",
                               lambda m: values[m.group(1)], str(value))
        env.update(more)
        return {name: value for name, value in env.items() if value is not None}

    def start(self, step, env):
        script = self.scratch / "step.sh"
        script.write_text(step["run"])
        shell = step["shell"].replace("{0}", str(script)).split()
        return subprocess.Popen(shell, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                text=True)

    def run_step(self, step, env):
        process = self.start(step, env)
        out, _ = process.communicate(timeout=60)
        return process.returncode, out

    def test_the_token_is_asked_for_with_the_audience_masked_and_handed_to_the_tool(self):
        for audience in ("sts.amazonaws.com", "https://example.org/aud x"):
            with self.subTest(audience):
                status, out = self.run_step(RUN, self.runner_env(
                    RUN, {"command": "cec", "audience": audience}))
                self.assertEqual(status, 0, out)
                path, authorization = TokenService.requests[-1]
                query = urllib.parse.parse_qs(urllib.parse.urlsplit(path).query)
                self.assertEqual(query, {"api-version": ["2.0"], "audience": [audience]})
                self.assertEqual(authorization, f"bearer {REQUEST_TOKEN}")
                self.assertEqual(out.splitlines()[0], f"::add-mask::{TOKEN}")
                self.assertEqual(out.count(TOKEN), 1, "the token appears only in its mask line")
                _, args, token, outputs = self.log.read_text().splitlines()[:4]
                self.assertEqual((args, token, outputs), ("s cec", TOKEN, "github"))

    def test_a_cancel_reaches_the_tool(self):
        """The runner signals the step's shell; exec put the tool in its place."""
        process = self.start(RUN, self.runner_env(RUN, {"command": "ue"}, PLRAI_FAKE_WAIT="1"))
        deadline = time.monotonic() + 30
        while not (self.log.exists() and self.log.read_text().strip()):
            self.assertLess(time.monotonic(), deadline, "the tool did not start")
            time.sleep(0.05)
        self.assertEqual(self.log.read_text().splitlines()[0], str(process.pid))
        process.send_signal(signal.SIGTERM)
        process.communicate(timeout=30)
        self.assertEqual(process.returncode, 143)
        self.assertEqual(self.log.read_text().splitlines()[-1], "TERM")

    def test_what_stops_the_step_before_the_tool_runs(self):
        cases = [
            ("no id-token: write", {"command": "cm"},
             {"ACTIONS_ID_TOKEN_REQUEST_URL": None, "ACTIONS_ID_TOKEN_REQUEST_TOKEN": None},
             "give it the permission id-token: write"),
            ("an unknown command", {"command": "deploy"}, {}, 'command is "deploy", but it takes'),
            ("no command", {"command": ""}, {}, 'command is "", but it takes'),
            ("two of them", {"command": "cm create-model"}, {},
             'command is "cm create-model", but it takes one of cm create-model cec'),
        ]
        for name, inputs, more, message in cases:
            with self.subTest(name):
                TokenService.requests = []
                status, out = self.run_step(RUN, self.runner_env(RUN, inputs, **more))
                self.assertEqual(status, 1, out)
                self.assertIn("::error title=plrai::", out)
                self.assertIn(message, out)
                self.assertFalse(self.log.exists(), "the tool ran")
                self.assertEqual(TokenService.requests, [])

    def make_deb(self, version):
        package = self.scratch / f"pkg-{version}"
        (package / "DEBIAN").mkdir(parents=True)
        (package / "DEBIAN/control").write_text(
            f"Package: plrai\nVersion: {version}\nArchitecture: all\n"
            "Maintainer: plrai test <plrai@example.org>\nDescription: test\n")
        deb = self.scratch / f"plrai_{version}_all.deb"
        subprocess.run(["dpkg-deb", "--build", "--root-owner-group", str(package), str(deb)],
                       check=True, capture_output=True)
        digest = subprocess.run(["sha256sum", str(deb)], check=True, capture_output=True,
                                text=True).stdout.split()[0]
        return deb.as_uri(), digest

    def test_the_package_is_installed_once_per_job(self):
        url, digest = self.make_deb("0.0.6-1")
        inputs = {"deb-url": url, "deb-sha256": digest}

        def install(installed=None, **given):
            self.installs.unlink(missing_ok=True)
            status, out = self.run_step(INSTALL, self.runner_env(
                INSTALL, dict(inputs, **given), PLRAI_FAKE_INSTALLED=installed))
            calls = self.installs.read_text().splitlines() if self.installs.exists() else []
            return status, out, calls

        status, out, calls = install()
        self.assertEqual(status, 0, out)
        self.assertEqual(calls[0], "apt-get update -q")
        self.assertRegex(calls[1], r"^apt-get install -y -q .*/plrai\.deb$")
        # A second use in the same job finds the marker; a new job's runner that has this version
        # keeps it.
        self.assertEqual(install()[2], [])
        marker = self.scratch / "temp/plrai-deb.sha256"
        marker.unlink()
        self.assertEqual(install(installed="0.0.6-1")[2], [])
        marker.unlink()
        self.assertEqual(len(install(installed="0.0.5-1")[2]), 2)

        status, out, calls = install(**{"deb-sha256": "0" * 64})
        self.assertEqual((status, calls), (1, []), out)
        self.assertIn("does not have the SHA-256 deb-sha256", out)
        status, out, calls = install(**{"deb-sha256": ""})
        self.assertEqual((status, calls), (1, []), out)
        self.assertIn("deb-url needs deb-sha256", out)
        # Without a URL the runner must have the tool already.
        self.assertEqual(install(**{"deb-url": ""})[:1], (0,))
        (self.bin / "plrai").unlink()
        status, out, _ = install(**{"deb-url": ""})
        self.assertEqual(status, 1, out)
        self.assertIn("plrai is not installed", out)

    def test_every_output_is_the_tools(self):
        """Each output of the action reads the step output of the same name."""
        for name, output in ACTION["outputs"].items():
            with self.subTest(name):
                self.assertEqual(output["value"], "${{ steps.plrai.outputs.%s }}" % name)


if __name__ == "__main__":
    unittest.main(verbosity=2)
