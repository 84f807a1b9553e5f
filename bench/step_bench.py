#!/usr/bin/env python3
"""Speed and memory of `plrai s cm` against the same step done with the AWS CLI and with boto3.

bench/step_bench.py [--binary build/plrai] [--runs 10]

Starts one local SageMaker emulator (tests/fixtures/moto_fixture.py, signatures verified) and
times, in alternating runs, three ways of doing the model step: exchange the OIDC token for the
role's credentials (STS AssumeRoleWithWebIdentity), list the group's approved packages newest
first, create the model from the newest:

  plrai     `plrai s cm`, one process;
  aws-cli   `aws sts assume-role-with-web-identity`, `aws sagemaker list-model-packages` and
            `aws sagemaker create-model` from a bash script, as a shell user would;
  boto3     the same three calls in one `python3` process.

For each it prints the median wall time, CPU time (user + system, children included) and peak
resident set size, and the ratios to plrai. It also measures the floor: the emulator's own
service time for the three requests (a raw HTTP client on one kept-alive connection) plus the
cost of starting a process (/bin/true), and plrai's start-up alone (`plrai --help` with the base
variables set). A peer that is not installed is skipped, saying so. Uses the standard library
only.
"""

from __future__ import annotations

import argparse
import datetime
import hashlib
import hmac
import http.client
import json
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.parse
import urllib.request
import xml.etree.ElementTree as ET
from dataclasses import dataclass, field

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
REGION = "eu-west-1"
ROLE = "arn:aws:iam::123456789012:role/bench-deploy"
GROUP = "churn"
TOKEN = "bench-oidc-token"

AWS_CLI_SCRIPT = r"""
set -euo pipefail
read -r AWS_ACCESS_KEY_ID AWS_SECRET_ACCESS_KEY AWS_SESSION_TOKEN < <(
  aws sts assume-role-with-web-identity --role-arn "$ROLE" --role-session-name assume-role \
    --web-identity-token "$TOKEN" \
    --query 'Credentials.[AccessKeyId,SecretAccessKey,SessionToken]' --output text)
export AWS_ACCESS_KEY_ID AWS_SECRET_ACCESS_KEY AWS_SESSION_TOKEN
arn=$(aws sagemaker list-model-packages --model-package-group-name "$GROUP" \
  --model-approval-status Approved --sort-by CreationTime --sort-order Descending --no-paginate \
  --query 'ModelPackageSummaryList[0].ModelPackageArn' --output text)
aws sagemaker create-model --model-name "$MODEL" --execution-role-arn "$ROLE" \
  --containers "ModelPackageName=$arn" >/dev/null
"""

BOTO3_SCRIPT = r"""
import os, boto3
region, role = os.environ["AWS_DEFAULT_REGION"], os.environ["ROLE"]
c = boto3.client("sts", region_name=region).assume_role_with_web_identity(
    RoleArn=role, RoleSessionName="assume-role", WebIdentityToken=os.environ["TOKEN"])["Credentials"]
sm = boto3.client("sagemaker", region_name=region, aws_access_key_id=c["AccessKeyId"],
                  aws_secret_access_key=c["SecretAccessKey"], aws_session_token=c["SessionToken"])
newest = sm.list_model_packages(ModelPackageGroupName=os.environ["GROUP"],
                                ModelApprovalStatus="Approved", SortBy="CreationTime",
                                SortOrder="Descending")["ModelPackageSummaryList"][0]
sm.create_model(ModelName=os.environ["MODEL"], ExecutionRoleArn=role,
                Containers=[{"ModelPackageName": newest["ModelPackageArn"]}])
"""


@dataclass
class Sample:
    wall_ms: float
    cpu_ms: float
    rss_mb: float


@dataclass
class Series:
    name: str
    samples: list[Sample] = field(default_factory=list)

    def median(self, attribute: str) -> float:
        return statistics.median(getattr(s, attribute) for s in self.samples)


# A process forked from this Python interpreter starts with its resident set counted as its
# own peak, so every run is started through GNU time, a small process, which reports the peak of
# what it ran. Without it the figures include this interpreter's (about 20 MB) and say so.
GNU_TIME = shutil.which("time", path="/usr/bin:/bin")


def run_measured(argv: list[str], env: dict[str, str], check: bool = True) -> Sample:
    """Runs one process to its end: wall time, CPU and peak RSS of it and its descendants."""
    with tempfile.TemporaryFile() as out, tempfile.NamedTemporaryFile("r") as rss_file:
        launch = [GNU_TIME, "-f", "%M", "-o", rss_file.name, *argv] if GNU_TIME else argv
        start = time.perf_counter()
        child = subprocess.Popen(launch, env=env, stdin=subprocess.DEVNULL, stdout=out,
                                 stderr=subprocess.STDOUT)
        _, status, usage = os.wait4(child.pid, 0)
        wall = time.perf_counter() - start
        child.returncode = os.waitstatus_to_exitcode(status)
        if check and child.returncode != 0:
            out.seek(0)
            raise RuntimeError(f"{argv[0]} exited with {child.returncode}:\n"
                               + out.read().decode(errors="replace")[-2000:])
        rss_kb = float(rss_file.read().split()[-1]) if GNU_TIME else usage.ru_maxrss
    return Sample(wall * 1e3, (usage.ru_utime + usage.ru_stime) * 1e3, rss_kb / 1024)


class Emulator:
    def __init__(self) -> None:
        self.dir = tempfile.mkdtemp(prefix="plrai-bench-")
        port_file = os.path.join(self.dir, "port")
        self.log = open(os.path.join(self.dir, "emulator.log"), "wb")
        self.process = subprocess.Popen(
            [sys.executable, os.path.join(ROOT, "tests/fixtures/moto_fixture.py"),
             "--port-file", port_file], stdout=self.log, stderr=self.log)
        deadline = time.monotonic() + 60
        while not (os.path.exists(port_file) and os.path.getsize(port_file) > 0):
            if self.process.poll() is not None or time.monotonic() > deadline:
                self.stop()
                raise RuntimeError("the emulator did not start; see its log above")
            time.sleep(0.05)
        with open(port_file, encoding="ascii") as f:
            self.port = int(f.read())
        self.url = f"http://127.0.0.1:{self.port}"

    def control(self, name: str, body: dict | None = None) -> dict:
        data = json.dumps(body or {}).encode()
        request = urllib.request.Request(f"{self.url}/_fixture/{name}", data=data, method="POST",
                                         headers={"Content-Type": "application/json"})
        with urllib.request.urlopen(request, timeout=30) as answer:
            return json.load(answer)

    def stop(self) -> None:
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.log.close()
        shutil.rmtree(self.dir, ignore_errors=True)


def sign(key: bytes, text: str) -> bytes:
    return hmac.new(key, text.encode(), hashlib.sha256).digest()


class RawClient:
    """The three requests over one kept-alive connection, SigV4 signed by hand; measures only
    the time from sending a request to having read its answer."""

    def __init__(self, port: int) -> None:
        self.host = f"127.0.0.1:{port}"
        self.connection = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
        self.credentials: tuple[str, str, str] | None = None

    def _send(self, headers: dict[str, str], body: bytes) -> tuple[float, int, bytes]:
        start = time.perf_counter()
        self.connection.request("POST", "/", body=body, headers=headers)
        answer = self.connection.getresponse()
        data = answer.read()
        return (time.perf_counter() - start) * 1e3, answer.status, data

    def assume_role(self) -> float:
        form = urllib.parse.urlencode({
            "Action": "AssumeRoleWithWebIdentity", "Version": "2011-06-15", "RoleArn": ROLE,
            "RoleSessionName": "assume-role", "WebIdentityToken": TOKEN}).encode()
        took, status, data = self._send(
            {"Host": self.host, "Content-Type": "application/x-www-form-urlencoded; charset=utf-8"},
            form)
        if status != 200:
            raise RuntimeError(f"AssumeRoleWithWebIdentity answered {status}: {data[:300]!r}")
        ns = {"s": "https://sts.amazonaws.com/doc/2011-06-15/"}
        creds = ET.fromstring(data).find(".//s:Credentials", ns)
        self.credentials = tuple(creds.find(f"s:{k}", ns).text  # type: ignore[assignment,union-attr]
                                 for k in ("AccessKeyId", "SecretAccessKey", "SessionToken"))
        return took

    def sagemaker(self, operation: str, payload: dict) -> tuple[float, dict]:
        assert self.credentials is not None
        access, secret, session = self.credentials
        body = json.dumps(payload).encode()
        now = datetime.datetime.now(datetime.timezone.utc)
        amz_date, day = now.strftime("%Y%m%dT%H%M%SZ"), now.strftime("%Y%m%d")
        headers = {"content-type": "application/x-amz-json-1.1", "host": self.host,
                   "x-amz-date": amz_date, "x-amz-security-token": session,
                   "x-amz-target": f"SageMaker.{operation}"}
        signed = ";".join(sorted(headers))
        canonical = "\n".join(["POST", "/", ""] + [f"{k}:{headers[k]}" for k in sorted(headers)]
                              + ["", signed, hashlib.sha256(body).hexdigest()])
        scope = f"{day}/{REGION}/sagemaker/aws4_request"
        to_sign = "\n".join(["AWS4-HMAC-SHA256", amz_date, scope,
                             hashlib.sha256(canonical.encode()).hexdigest()])
        key = sign(sign(sign(sign(("AWS4" + secret).encode(), day), REGION), "sagemaker"),
                   "aws4_request")
        signature = hmac.new(key, to_sign.encode(), hashlib.sha256).hexdigest()
        headers["authorization"] = (f"AWS4-HMAC-SHA256 Credential={access}/{scope}, "
                                    f"SignedHeaders={signed}, Signature={signature}")
        took, status, data = self._send(headers, body)
        if status != 200:
            raise RuntimeError(f"{operation} answered {status}: {data[:300]!r}")
        return took, json.loads(data)


def emulator_floor(emulator: Emulator, rounds: int) -> tuple[float, list[float]]:
    """Median service time of each of the three requests, and their sum."""
    client = RawClient(emulator.port)
    times: list[list[float]] = [[], [], []]
    for i in range(rounds):
        times[0].append(client.assume_role())
        took, listed = client.sagemaker("ListModelPackages", {
            "ModelApprovalStatus": "Approved", "ModelPackageGroupName": GROUP,
            "SortBy": "CreationTime", "SortOrder": "Descending"})
        times[1].append(took)
        arn = listed["ModelPackageSummaryList"][0]["ModelPackageArn"]
        took, _ = client.sagemaker("CreateModel", {
            "ModelName": f"churn-raw-{i}", "Containers": [{"ModelPackageName": arn}],
            "ExecutionRoleArn": ROLE})
        times[2].append(took)
    medians = [statistics.median(t) for t in times]
    return sum(medians), medians


def build_libcurl_probe(directory: str) -> str | None:
    """A program that only loads libcurl: what linking Debian's libcurl costs a process."""
    compiler = shutil.which("cc")
    if compiler is None:
        print("skipping the libcurl load probe: no C compiler", file=sys.stderr)
        return None
    source = os.path.join(directory, "curl_version.c")
    binary = os.path.join(directory, "curl_version")
    with open(source, "w", encoding="ascii") as f:
        f.write("#include <curl/curl.h>\n#include <stdio.h>\n"
                "int main(void) { puts(curl_version()); return 0; }\n")
    built = subprocess.run([compiler, "-O2", source, "-o", binary, "-lcurl"], capture_output=True)
    if built.returncode != 0:
        print("skipping the libcurl load probe: it does not build", file=sys.stderr)
        return None
    return binary


def base_env(emulator: Emulator, home: str) -> dict[str, str]:
    return {
        "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
        "HOME": home,
        "AWS_CONFIG_FILE": os.path.join(home, "no-config"),
        "AWS_SHARED_CREDENTIALS_FILE": os.path.join(home, "no-credentials"),
        "AWS_ENDPOINT_URL": emulator.url,
        "NO_PROXY": "127.0.0.1,localhost",
    }


def plrai_env(common: dict[str, str]) -> dict[str, str]:
    return dict(common, REGION_NAME=REGION, MODEL_NAME=GROUP, SAGEMAKER_EXECUTION_ROLE_ARN=ROLE,
                PELORIN_OIDC_TOKEN=TOKEN,
                PELORIN_PIPELINE_ID="3f6c1a2b-4d5e-4f60-8a7b-9c0d1e2f3a4b")


def peer_env(common: dict[str, str], model: str) -> dict[str, str]:
    env = dict(common, AWS_DEFAULT_REGION=REGION, ROLE=ROLE, TOKEN=TOKEN, GROUP=GROUP,
               MODEL=model, AWS_PAGER="")
    # pyenv's shims and the interpreter's own settings come from the caller's environment.
    for name in ("PYENV_ROOT", "PYENV_VERSION", "PYTHONPATH", "VIRTUAL_ENV"):
        if name in os.environ:
            env[name] = os.environ[name]
    return env


def row(name: str, series: Series, reference: Series | None) -> str:
    wall, cpu, rss = (series.median(a) for a in ("wall_ms", "cpu_ms", "rss_mb"))
    ratio = ""
    if reference is not None and series is not reference:
        ratio = f"{wall / reference.median('wall_ms'):.0f}× / {rss / reference.median('rss_mb'):.1f}×"
    return f"| {name} | {wall:.1f} | {cpu:.1f} | {rss:.1f} | {ratio} |"


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n", 1)[0])
    parser.add_argument("--binary", default=os.path.join(ROOT, "build", "plrai"))
    parser.add_argument("--runs", type=int, default=10, help="runs of each peer (at least 10)")
    args = parser.parse_args()
    runs = max(args.runs, 10)
    if not os.access(args.binary, os.X_OK):
        print(f"{args.binary} is not built: cmake -S . -B build -DCMAKE_BUILD_TYPE=Release && "
              "cmake --build build --target plrai", file=sys.stderr)
        return 1

    peers: dict[str, list[str] | None] = {"plrai": [args.binary, "s", "cm"]}
    bash = shutil.which("bash")
    aws = shutil.which("aws")
    if aws is None or bash is None:
        print("skipping aws-cli: no `aws` (or bash) on PATH", file=sys.stderr)
        peers["aws-cli"] = None
    else:
        peers["aws-cli"] = [bash, "-c", AWS_CLI_SCRIPT]
    probe = subprocess.run([sys.executable, "-c", "import boto3"], capture_output=True)
    if probe.returncode != 0:
        print(f"skipping boto3: {sys.executable} cannot import it", file=sys.stderr)
        peers["boto3"] = None
    else:
        peers["boto3"] = [sys.executable, "-c", BOTO3_SCRIPT]

    if GNU_TIME is None:
        print("no GNU time (Debian package time): peak RSS figures include this Python "
              "process's own", file=sys.stderr)
    emulator = Emulator()
    try:
        home = tempfile.mkdtemp(prefix="plrai-bench-home-")
        emulator.control("role", {"RoleArn": ROLE})
        emulator.control("seed", {"ModelPackageGroupName": GROUP, "Region": REGION,
                                  "Statuses": ["Approved", "PendingManualApproval", "Approved"]})
        common = base_env(emulator, home)

        # Warm-up: one of each, so caches (page cache, the emulator's first answers) are hot.
        run_measured([args.binary, "--help"], plrai_env(common))
        series = {name: Series(name) for name, argv in peers.items() if argv is not None}
        for i in range(-1, runs):
            for name in series:
                argv = peers[name]
                assert argv is not None
                model = f"churn-{name}-{i + 1}"
                env = (dict(plrai_env(common), MODEL_NAME_SUFFIX=f"{name}-{i + 1}")
                       if name == "plrai" else peer_env(common, model))
                sample = run_measured(argv, env)
                if i >= 0:
                    series[name].samples.append(sample)

        libcurl_only = build_libcurl_probe(home)
        load = Series("a C program that only calls curl_version()")
        true = Series("/bin/true")
        help_ = Series("plrai --help")
        curl = Series("curl --version")
        curl_path = shutil.which("curl")
        for _ in range(runs):
            true.samples.append(run_measured(["/bin/true"], common))
            help_.samples.append(run_measured([args.binary, "--help"], plrai_env(common)))
            if curl_path:
                curl.samples.append(run_measured([curl_path, "--version"], common))
            if libcurl_only:
                load.samples.append(run_measured([libcurl_only], common))
        service_ms, per_request = emulator_floor(emulator, max(runs, 20))
    finally:
        emulator.stop()

    floor_ms = service_ms + true.median("wall_ms")
    plrai = series["plrai"]
    print(f"Runs: {runs} of each, alternating; one emulator; {os.cpu_count()} cores.")
    print()
    print("| Run | wall ms (median) | CPU ms | peak RSS MB | wall / RSS vs plrai |")
    print("|---|---|---|---|---|")
    print(row("`plrai s cm`", plrai, plrai))
    for name, label in (("aws-cli", "AWS CLI, three commands from bash"),
                        ("boto3", "boto3, one Python process")):
        if name in series:
            print(row(label, series[name], plrai))
        else:
            print(f"| {label} | skipped (not installed) | | | |")
    print(row("`plrai --help` (start-up alone)", help_, None))
    print(row("`/bin/true`", true, None))
    if curl.samples:
        print(row("`curl --version`", curl, None))
    if load.samples:
        print(row("C program linked to libcurl, calling `curl_version()`", load, None))
    print(f"| emulator, the three requests in one process | {service_ms:.1f} | | | |")
    print(f"| floor: emulator + `/bin/true` | {floor_ms:.1f} | | | |")
    print()
    print("Emulator service time per request (median): "
          + ", ".join(f"{n} {t:.1f} ms" for n, t in zip(
              ("AssumeRoleWithWebIdentity", "ListModelPackages", "CreateModel"), per_request)))

    over = plrai.median("wall_ms") - floor_ms
    verdicts = [f"plrai s cm is {over:.1f} ms above the floor (target: at most 10 ms)"
                + ("" if over <= 10 else "  MISSED")]
    if curl.samples:
        extra = plrai.median("rss_mb") - curl.median("rss_mb")
        verdicts.append(f"plrai s cm peak RSS is {extra:+.1f} MB against curl --version "
                        "(target: at most +2 MB)" + ("" if extra <= 2 else "  MISSED"))
    else:
        verdicts.append("skipping the RSS target: no curl on PATH")
    for name, target in (("aws-cli", 50), ("boto3", 15)):
        if name in series:
            ratio = series[name].median("wall_ms") / plrai.median("wall_ms")
            verdicts.append(f"{ratio:.0f} times faster than {name} (target: {target})"
                            + ("" if ratio >= target else "  MISSED"))
    print()
    for verdict in verdicts:
        print(verdict)
    return 0


if __name__ == "__main__":
    sys.exit(main())
