#!/usr/bin/env python3
"""Checks the example pipelines of docs/pipelines with real tools.

    validate_pipelines.py <project root> <build directory> action-validator
        the GitHub Actions workflows against the workflow schema and plrai's action (action.yml)
        against the action schema (npm @action-validator/cli)
    validate_pipelines.py <project root> <build directory> shellcheck
        every run: block of the workflows and of the action and every job's before_script and
        script of the GitLab file, each as the bash script its runner makes of it
    validate_pipelines.py <project root> <build directory> gitlab-ci-local
        the GitLab file run by gitlab-ci-local (npm) with --force-shell-executor: its jobs in
        their order, the manual one started as a person would, against the SageMaker emulator
        and the local release tracker, installing the .deb that cpack makes of the build
    validate_pipelines.py <project root> <build directory> gitlab-ci-local-component
        the same for the GitLab file that includes plrai's CI/CD component (templates/deploy.yml),
        included from the scratch project's own files

A check whose tool is missing ends with status 77, which CTest reports as skipped. scripts/deps
installs the npm tools in PLRAI_TOOLS_DIR (default: ~/.cache/plrai/tools).
"""
import hashlib
import json
import os
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile
import time
import urllib.request

import yaml

import components

SKIP = 77
ROOT = pathlib.Path(sys.argv[1]).resolve()
BUILD = pathlib.Path(sys.argv[2]).resolve()
CHECK = sys.argv[3]
PIPELINES = ROOT / "docs/pipelines"
GITHUB_WORKFLOWS = ["github-actions.yml", "github-actions-uses.yml"]
GITLAB_PIPELINES = {"gitlab-ci-local": "gitlab-ci.yml",
                    "gitlab-ci-local-component": "gitlab-ci-component.yml"}
GITLAB_KEYWORDS = {"stages", "variables", "default", "include", "workflow", "image", "services",
                   "cache", "before_script", "after_script"}


def skip(message):
    print(f"SKIPPED: {message}")
    sys.exit(SKIP)


def fail(message):
    print(f"FAILED: {message}")
    sys.exit(1)


def npm_tool(name):
    """The npm tool `name` as scripts/deps installs it, else on PATH, else None."""
    tools = os.environ.get("PLRAI_TOOLS_DIR") or os.path.join(
        os.environ.get("XDG_CACHE_HOME") or os.path.expanduser("~/.cache"), "plrai", "tools")
    installed = pathlib.Path(tools) / "node_modules" / ".bin" / name
    return str(installed) if os.access(installed, os.X_OK) else shutil.which(name)


def gitlab_jobs(pipeline):
    """{job: body with `extends` merged in}, hidden jobs left out."""
    definitions = {name: body for name, body in pipeline.items()
                   if name not in GITLAB_KEYWORDS and isinstance(body, dict)}

    def resolve(name):
        body = definitions[name]
        parents = body.get("extends", [])
        out = {}
        for parent in [parents] if isinstance(parents, str) else parents:
            out.update(resolve(parent))
        out.update({key: value for key, value in body.items() if key != "extends"})
        return out

    return {name: resolve(name) for name in definitions if not name.startswith(".")}


def lines(script):
    return [] if script is None else [script] if isinstance(script, str) else list(script)


def shell_scripts():
    """(where, bash script) for every shell block of both files."""
    scripts = []
    for file_name in GITHUB_WORKFLOWS:
        workflow = yaml.safe_load((PIPELINES / file_name).read_text())
        shell = workflow.get("defaults", {}).get("run", {}).get("shell", "bash")
        if not shell.startswith("bash"):
            fail(f"the run steps of {file_name} use {shell!r}, not bash")
        for job_name, job in workflow["jobs"].items():
            for index, step in enumerate(job.get("steps", [])):
                if "run" in step:
                    # ${{ }} expressions are filled in before the shell sees the text.
                    text = re.sub(r"\$\{\{.*?\}\}", "expression", step["run"])
                    where = f"{file_name} {job_name} step {index + 1} ({step.get('name', '')})"
                    scripts.append((where, text))
    action = yaml.safe_load((ROOT / "action.yml").read_text())
    for index, step in enumerate(action["runs"]["steps"]):
        if not step.get("shell", "").startswith("bash"):
            fail(f"action.yml step {index + 1} does not run in bash")
        text = re.sub(r"\$\{\{.*?\}\}", "expression", step["run"])
        scripts.append((f"action.yml step {index + 1} ({step.get('name', '')})", text))
    for file_name in GITLAB_PIPELINES.values():
        pipeline = components.expand(ROOT, yaml.safe_load((PIPELINES / file_name).read_text()))
        for job_name, job in gitlab_jobs(pipeline).items():
            # The runner runs before_script and script in one shell, one line after the other.
            text = "\n".join(lines(job.get("before_script")) + lines(job.get("script")))
            scripts.append((f"{file_name} {job_name}", text))
    return scripts


def check_action_validator():
    tool = npm_tool("action-validator")
    if not tool:
        skip("action-validator is not installed (scripts/deps installs it from npm when the npm "
             "registry is reachable)")
    # The tool tells an action from a workflow by the file's name.
    for path in [PIPELINES / name for name in GITHUB_WORKFLOWS] + [ROOT / "action.yml"]:
        result = subprocess.run([tool, str(path)], capture_output=True, text=True, timeout=120)
        print(result.stdout + result.stderr)
        if result.returncode != 0:
            fail(f"action-validator refused {path.name} (status {result.returncode})")
        print(f"{path.name}: valid")


def check_shellcheck():
    tool = shutil.which("shellcheck")
    if not tool:
        skip("shellcheck is not installed (Debian's shellcheck; scripts/deps installs it)")
    failures = 0
    scripts = shell_scripts()
    for where, text in scripts:
        result = subprocess.run([tool, "--shell=bash", "--severity=style", "-"],
                                input="#!/usr/bin/env bash\n" + text + "\n", capture_output=True,
                                text=True, timeout=120)
        if result.returncode != 0:
            failures += 1
            print(f"{where}:\n{result.stdout}{result.stderr}")
    if failures:
        fail(f"shellcheck found problems in {failures} of {len(scripts)} blocks")
    print(f"shellcheck: {len(scripts)} blocks clean")


class Peer:
    """A fixture server started with --port-file; stopped with the test."""

    def __init__(self, argv, scratch, name, env=None):
        self.port_file = scratch / f"{name}.port"
        self.log = open(scratch / f"{name}.log", "w")
        self.process = subprocess.Popen(argv + ["--port-file", str(self.port_file)],
                                        stdout=self.log, stderr=subprocess.STDOUT, env=env)
        deadline = time.monotonic() + 30
        while not (self.port_file.exists() and self.port_file.read_text().strip()):
            if self.process.poll() is not None or time.monotonic() > deadline:
                self.stop()
                fail(f"{name} did not start: {(scratch / f'{name}.log').read_text()}")
            time.sleep(0.1)
        self.url = f"http://127.0.0.1:{self.port_file.read_text().strip()}"

    def call(self, path, body=None):
        request = urllib.request.Request(
            self.url + path, method="GET" if body is None else "POST",
            data=None if body is None else json.dumps(body).encode(),
            headers={"Content-Type": "application/json"})
        with urllib.request.urlopen(request, timeout=10) as answer:
            return json.load(answer)

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.log.close()


# Stands in for apt-get on the machine running the test: `update` does nothing, a .deb is
# unpacked into the scratch root (whose usr/bin is on PATH), and named packages must already be
# installed here.
APT_GET = """#!/usr/bin/env bash
set -euo pipefail
case ${1:-} in
  update) exit 0 ;;
  install) shift ;;
  *) echo "apt-get stand-in: unexpected arguments: $*" >&2; exit 1 ;;
esac
for arg in "$@"; do
  case $arg in
    -*) ;;
    *.deb) dpkg-deb -x "$arg" "$PLRAI_TEST_ROOT" ;;
    *) dpkg-query -W -f='${Status}' "$arg" 2>/dev/null | grep -q 'install ok installed' ||
         { echo "apt-get stand-in: $arg is not installed on this machine" >&2; exit 1; } ;;
  esac
done
"""


def check_gitlab_ci_local(file_name="gitlab-ci.yml"):
    tool = npm_tool("gitlab-ci-local")
    if not tool:
        skip("gitlab-ci-local is not installed (scripts/deps installs it from npm when the npm "
             "registry is reachable)")
    for needed in ("rsync", "git", "dpkg-deb", "cpack"):
        if not shutil.which(needed):
            skip(f"gitlab-ci-local needs {needed}, which is not installed")
    text = (PIPELINES / file_name).read_text()
    pipeline = components.expand(ROOT, yaml.safe_load(text))
    variables = pipeline["variables"]
    jobs = gitlab_jobs(pipeline)
    # The rollback is started by hand after a deployment that went wrong, never as part of one:
    # the run is one deployment, so it stays unstarted (shellcheck and pipelines_test.py check it).
    rollbacks = {name for name, job in jobs.items()
                 if any(re.match(r"^\s*(?:exec\s+)?plrai\s+(?:s|sagemaker)\s+"
                                 r"(?:re|rollback-endpoint)\b", line)
                        for line in lines(job.get("script")))}
    # Previews and review jobs run in merge request pipelines only, and this run is one of the
    # default branch.
    previews = {name for name, job in jobs.items()
                if str(job.get("variables", {}).get("PLRAI_DRY_RUN", "")).lower() == "true"}
    jobs = {name: job for name, job in jobs.items() if name not in rollbacks | previews}
    jobs = {name: job for name, job in jobs.items()
            if not any("merge_request_event" in rule.get("if", "") for rule in job.get("rules", []))}
    manual = [name for name, job in jobs.items()
              if any(rule.get("when") == "manual" for rule in job.get("rules", []))]

    with tempfile.TemporaryDirectory(prefix="plrai-gitlab-ci-local-") as scratch_name:
        scratch = pathlib.Path(scratch_name)
        # The package, as the pipeline downloads it.
        cpack = subprocess.run(["cpack", "-G", "DEB", "-B", str(scratch / "deb")], cwd=BUILD,
                               capture_output=True, text=True, timeout=300)
        if cpack.returncode != 0:
            fail(f"cpack failed:\n{cpack.stdout}{cpack.stderr}")
        deb = next((scratch / "deb").glob("plrai_*.deb"))
        digest = hashlib.sha256(deb.read_bytes()).hexdigest()

        # A project with the example as its .gitlab-ci.yml, on its default branch.
        project = scratch / "project"
        project.mkdir()
        # gitlab-ci-local includes the component from the project's own files, as a pipeline of
        # plrai's project would.
        (project / ".gitlab-ci.yml").write_text(
            re.sub(r"(?m)^(\s*- )component: \S+/deploy@\S+$", rf"\1local: {components.TEMPLATE}",
                   text))
        (project / "templates").mkdir()
        shutil.copy(ROOT / components.TEMPLATE, project / components.TEMPLATE)
        git = ["git", "-c", "user.name=plrai test", "-c", "user.email=plrai@localhost"]
        for command in (["init", "-q", "-b", "main"], ["add", "."],
                        ["commit", "-q", "-m", "pipeline"],
                        ["remote", "add", "origin", "https://gitlab.example.com/models/churn.git"]):
            subprocess.run(git + command, cwd=project, check=True, capture_output=True)

        bin_dir = scratch / "bin"
        bin_dir.mkdir()
        (bin_dir / "apt-get").write_text(APT_GET)
        (bin_dir / "apt-get").chmod(0o755)
        root = scratch / "root"
        root.mkdir()

        oidc_token = "oidc-token-of-the-gitlab-ci-local-run"
        tracker_token = "tracker-token-of-the-gitlab-ci-local-run"
        project_id = "5a6b7c8d-9e0f-4a1b-8c2d-3e4f5a6b7c8d"
        emulator = Peer([sys.executable, str(ROOT / "tests/fixtures/moto_fixture.py")], scratch,
                        "emulator")
        tracker = Peer([sys.executable, str(ROOT / "tests/fixtures/release_tracker.py"), "serve"],
                       scratch, "tracker",
                       env=dict(os.environ, PLR_RELEASE_INTEGRATION_TOKEN=tracker_token))
        try:
            emulator.call("/_fixture/role", {"RoleArn": variables["SAGEMAKER_EXECUTION_ROLE_ARN"]})
            emulator.call("/_fixture/seed", {"ModelPackageGroupName": variables["MODEL_NAME"],
                                             "Region": variables["REGION_NAME"],
                                             "Statuses": ["Approved", "PendingManualApproval"]})
            # Only the job's token is accepted, so each job proves the token reached plrai.
            emulator.call("/_fixture/web-identity", {"Token": oidc_token})

            # What the project's CI/CD settings and the runner would give the jobs. The runner's
            # own id_tokens are GitLab's to make, so the token comes in as a variable; the
            # emulator's CI_PROJECT_DIR points into a container even with the shell executor.
            settings = {
                "PLRAI_DEB_URL": deb.as_uri(), "PLRAI_DEB_SHA256": digest,
                "PLRAI_PROJECT_ID": project_id, "PLR_RELEASE_INTEGRATION_TOKEN": tracker_token,
                "PELORIN_OIDC_TOKEN": oidc_token, "CI_PROJECT_DIR": str(project),
                "RELEASE_TRACKER_HOST": tracker.url, "AWS_ENDPOINT_URL": emulator.url,
                "AWS_CONFIG_FILE": str(scratch / "no-aws-config"),
                "AWS_SHARED_CREDENTIALS_FILE": str(scratch / "no-aws-credentials"),
                "NO_PROXY": "127.0.0.1,localhost",
            }
            argv = [tool, "--force-shell-executor", "--no-color", "--home", str(scratch / "home")]
            for name in manual:
                argv += ["--manual", name]
            for name, value in settings.items():
                argv += ["--variable", f"{name}={value}"]
            env = {key: value for key, value in os.environ.items()
                   if not key.startswith(("AWS_", "PELORIN_", "PLR_"))}
            env.update(PATH=f"{bin_dir}:{root}/usr/bin:{os.environ['PATH']}", HOME=str(scratch),
                       PLRAI_TEST_ROOT=str(root))
            started = time.monotonic()
            run = subprocess.run(argv, cwd=project, env=env, capture_output=True, text=True,
                                 timeout=600)
            output = run.stdout + run.stderr
            print(output)
            print(f"gitlab-ci-local took {time.monotonic() - started:.1f} s")

            if run.returncode != 0:
                fail(f"gitlab-ci-local ended with status {run.returncode}")
            for name in jobs:
                if not re.search(rf"PASS\s+{re.escape(name)}\b", output):
                    fail(f"job {name} did not pass")
            for secret in (oidc_token, tracker_token):
                if secret in output:
                    fail("a token appears in the job logs")

            # The three steps derived the same names from the identifiers the first job made.
            requests = emulator.call("/_fixture/requests")["requests"]
            calls = [r for r in requests if r["service"] == "sagemaker"]
            by_operation = {}
            for r in calls:
                by_operation.setdefault(r["operation"], []).append(r["json"] or {})
            for operation in ("CreateModel", "CreateEndpointConfig", "CreateEndpoint"):
                if len(by_operation.get(operation, [])) != 1:
                    fail(f"expected one {operation}, the emulator saw "
                         f"{[r['operation'] for r in calls]}")
            model = by_operation["CreateModel"][0]["ModelName"]
            config = by_operation["CreateEndpointConfig"][0]
            if config["ProductionVariants"][0]["ModelName"] != model:
                fail(f"the configuration serves {config['ProductionVariants'][0]['ModelName']}, "
                     f"not the model {model} the first job created")
            endpoint = by_operation["CreateEndpoint"][0]
            if endpoint["EndpointConfigName"] != config["EndpointConfigName"]:
                fail(f"the endpoint uses {endpoint['EndpointConfigName']}, not "
                     f"{config['EndpointConfigName']}")
            # The suffix is the pipeline's id, a number, rather than the 36-character UUID.
            if not re.fullmatch(rf"{re.escape(variables['MODEL_NAME'])}-\d{{1,19}}", model):
                fail(f"the model is {model}, not {variables['MODEL_NAME']}-<pipeline id>")
            expected_endpoint = f"{variables['MODEL_NAME']}-{variables['DEPLOY_ENVIRONMENT']}"
            if endpoint["EndpointName"] != expected_endpoint:
                fail(f"the endpoint is {endpoint['EndpointName']}, not {expected_endpoint}")

            # The endpoint job's dotenv report, as gitlab-ci-local keeps its artifacts, carries the
            # console link the environment's url names.
            report_name = jobs["upsert-endpoint"]["artifacts"]["reports"]["dotenv"]
            # Every job of the component writes a report of that name: the endpoint job's is in
            # the folder named after it.
            reports = sorted(path for path in project.glob(f".gitlab-ci-local/**/{report_name}")
                             if "upsert-endpoint" in path.parts)
            if not reports:
                fail(f"the endpoint job left no {report_name} report")
            report = dict(line.split("=", 1) for line in reports[0].read_text().splitlines())
            expected_link = (f"https://console.aws.amazon.com/sagemaker/home?region="
                             f"{variables['REGION_NAME']}#/endpoints/{variables['MODEL_NAME']}-"
                             f"{variables['DEPLOY_ENVIRONMENT']}")
            if report.get("PLRAI_CONSOLE_URL") != expected_link or report.get(
                    "PLRAI_STATUS") != "succeeded":
                fail(f"the dotenv report holds {report}")

            # Tracked: the release reached the tracker, RUNNING then SUCCESS, for this project.
            releases = [r for r in tracker.call("/_tracker/requests")["requests"]
                        if r["path"] == "/release-agent/v1/release" and r["status"] // 100 == 2]
            statuses = [json.loads(r["body"]).get("status") for r in releases]
            if not statuses or statuses[-1] != "SUCCESS":
                fail(f"the tracker recorded the releases {statuses}, not one ending in SUCCESS")
            print(f"gitlab-ci-local: {', '.join(jobs)} passed; SageMaker saw "
                  f"{', '.join(r['operation'] for r in calls)}; the tracker recorded {statuses}")
        finally:
            tracker.stop()
            emulator.stop()


CHECKS = {"action-validator": check_action_validator, "shellcheck": check_shellcheck}

if __name__ == "__main__":
    if CHECK in GITLAB_PIPELINES:
        check_gitlab_ci_local(GITLAB_PIPELINES[CHECK])
    else:
        CHECKS[CHECK]()
