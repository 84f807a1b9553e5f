#!/usr/bin/env python3
"""Checks the example pipelines in docs/pipelines.

Each file must parse as YAML and run `plrai s cm`, `plrai s cec` and `plrai s ue`, in that order
and one after the other, and `plrai s re` in a job of its own, each with every variable that the
README's environment table marks as required for that command, the OIDC token included. Each must also deploy as a careful CI
engineer would: shells that stop at a failing pipe stage, the package lists fetched before an
install, deployments of the endpoint one at a time, job time limits well above the tool's own
polling bound, the OIDC permission only where plrai runs, and (GitLab) deployments only from the
default branch, started by hand.

    pipelines_test.py <project root>
"""
import os
import pathlib
import re
import subprocess
import sys
import tempfile
import unittest
import uuid

import yaml

import components

ROOT = pathlib.Path(sys.argv.pop(1) if len(sys.argv) > 1 else pathlib.Path(__file__).parents[3])
COMMANDS = ["cm", "cec", "ue"]
# The rollback, started by hand instead of a deployment.
ROLLBACK = "re"
# The deletion of a preview endpoint, in a job of its own where a file has one.
TEARDOWN = "de"
# The commands that change the endpoint.
ENDPOINT_COMMANDS = {"ue", ROLLBACK, TEARDOWN}
FULL_NAMES = {"create-model": "cm", "create-endpoint-configuration": "cec",
              "upsert-endpoint": "ue", "rollback-endpoint": ROLLBACK,
              "delete-endpoint": TEARDOWN}
# GitLab's rule of the review jobs, which run for merge requests only.
MERGE_REQUEST_RULE = '$CI_PIPELINE_SOURCE == "merge_request_event"'


def review_jobs(jobs):
    """The GitLab jobs of merge request pipelines that deploy or stop a review app: every rule of
    theirs is MERGE_REQUEST_RULE, and they are not a dry preview."""
    return {name for name, job in jobs.items()
            if job.get("rules") and not is_preview(job)
            and all(MERGE_REQUEST_RULE in rule.get("if", "") for rule in job["rules"])}
# plrai s cm, or exec plrai s cm (the tool in the shell's place, so that it gets the signals).
COMMAND_LINE = re.compile(r"^\s*(?:exec\s+)?plrai\s+(?:s|sagemaker)\s+([\w-]+)")
# NAME=value, export NAME=value or export NAME, at the start of a shell line.
ASSIGNMENT = re.compile(r"^\s*(?:export\s+)?([A-Za-z_][A-Za-z0-9_]*)(?:=|\s*$)")
# echo "NAME=value" >> file: a GitHub environment file or a GitLab dotenv report.
APPEND = re.compile(r"""^\s*echo\s+["']?([A-Za-z_][A-Za-z0-9_]*)=.*>>\s*["']?([^"'\s]+)""")


def required_variables():
    """{command: variables} from the rows of README.md's environment table whose default is
    "required" (by every command the row names) or begins "required by `cmd`, ..."."""
    required = {command: set() for command in COMMANDS + [ROLLBACK, TEARDOWN]}
    for line in (ROOT / "README.md").read_text().splitlines():
        cells = [cell.strip() for cell in line.strip().strip("|").split("|")]
        if len(cells) < 4:
            continue
        name = re.fullmatch(r"`([A-Z0-9_]+)`", cells[0])
        if not name:
            continue
        if cells[-1] == "required":
            needed_by = (COMMANDS + [ROLLBACK, TEARDOWN] if cells[1] == "every command"
                         else re.findall(r"`(\w+)`", cells[1]))
        elif cells[-1].startswith("required by "):
            needed_by = re.findall(r"`(\w+)`", cells[-1].split(";")[0])
        else:
            continue
        for command in needed_by:
            required.setdefault(command, set()).add(name.group(1))
    return required


def script_lines(script):
    if script is None:
        return []
    lines = [script] if isinstance(script, str) else list(script)
    return [line for entry in lines for line in str(entry).splitlines()]


def run_script(lines, env, commands):
    """Walks shell lines: assignments add to `env`, each plrai command is recorded with a copy.

    Returns the names that lines append to files, by file."""
    appended = {}
    for line in lines:
        command = COMMAND_LINE.match(line)
        if command:
            commands.append((FULL_NAMES.get(command.group(1), command.group(1)), set(env)))
            continue
        append = APPEND.match(line)
        if append:
            appended.setdefault(append.group(2), set()).add(append.group(1))
            continue
        assignment = ASSIGNMENT.match(line)
        if assignment and assignment.group(1).isupper():
            env.add(assignment.group(1))
    return appended


# A step that runs plrai through its GitHub action (action.yml at the root of plrai's repository).
ACTION_USES = re.compile(r"^[\w.-]+/plrai@")


def action_command(step):
    """The command a step runs through plrai's action, else None."""
    if ACTION_USES.match(str(step.get("uses", ""))):
        command = str(step.get("with", {}).get("command", ""))
        return FULL_NAMES.get(command, command)
    return None


def before(order, first, then):
    """Whether job `first` ends before job `then` starts, by the `needs` edges in `order`."""
    seen, todo = set(), [then]
    while todo:
        job = todo.pop()
        for need in order.get(job, []):
            if need == first:
                return True
            if need not in seen:
                seen.add(need)
                todo.append(need)
    return False


def is_preview(job):
    """Whether the job runs the steps dry (PLRAI_DRY_RUN): it changes nothing, so what holds for a
    deployment does not hold for it, and test_the_previews_run_the_steps_dry checks it instead."""
    variables = job.get("env", job.get("variables")) or {}
    return str(variables.get("PLRAI_DRY_RUN", "")).lower() == "true"


def github_actions(workflow, previews=False):
    """(command, variables) in the order the jobs and their steps run: of the deployment's jobs,
    or with `previews` of the dry ones."""
    jobs = {name: job for name, job in workflow["jobs"].items() if is_preview(job) == previews}
    needs = {name: ([job["needs"]] if isinstance(job.get("needs"), str) else job.get("needs", []))
             for name, job in jobs.items()}
    ordered, placed = [], set()
    while len(ordered) < len(jobs):
        ready = [name for name in jobs if name not in placed and set(needs[name]) <= placed]
        assert ready, "the jobs' needs form a cycle"
        ordered.append(ready[0])
        placed.add(ready[0])
    commands, job_of = [], []
    for name in ordered:
        job = jobs[name]
        job_env = set(workflow.get("env", {})) | set(job.get("env", {}))
        github_env = set()
        for step in job.get("steps", []):
            env = job_env | github_env | set(step.get("env", {}))
            before_count = len(commands)
            if action_command(step):
                # The action asks for the token itself and hands it to the tool.
                commands.append((action_command(step), env | {"PELORIN_OIDC_TOKEN"}))
            appended = run_script(script_lines(step.get("run")), env, commands)
            job_of += [name] * (len(commands) - before_count)
            for target, names in appended.items():
                if "GITHUB_ENV" in target:
                    github_env |= names
    return commands, job_of, needs


GITLAB_KEYWORDS = {"stages", "variables", "default", "include", "workflow", "image", "services",
                   "cache", "before_script", "after_script"}


def merged(base, extra):
    out = dict(base)
    for key, value in extra.items():
        out[key] = merged(out[key], value) if isinstance(value, dict) and isinstance(
            out.get(key), dict) else value
    return out


def gitlab_jobs(pipeline):
    """{job: body with what it `extends` merged in}, hidden jobs left out."""
    definitions = {name: body for name, body in pipeline.items()
                   if name not in GITLAB_KEYWORDS and isinstance(body, dict)}

    def resolve(name):
        body = definitions[name]
        parents = body.get("extends", [])
        parents = [parents] if isinstance(parents, str) else parents
        out = {}
        for parent in parents:
            out = merged(out, resolve(parent))
        return merged(out, {key: value for key, value in body.items() if key != "extends"})

    return {name: resolve(name) for name in definitions if not name.startswith(".")}


def gitlab_ci(pipeline, previews=False):
    pipeline = components.expand(ROOT, pipeline)
    stages = pipeline.get("stages", ["build", "test", "deploy"])
    jobs = {name: job for name, job in gitlab_jobs(pipeline).items()
            if is_preview(job) == previews}
    ordered = sorted(jobs, key=lambda name: stages.index(jobs[name].get("stage", "test")))
    needs = {name: [need if isinstance(need, str) else need["job"]
                    for need in jobs[name].get("needs", [])] for name in jobs}
    # Without needs a job waits for every job of the earlier stages.
    for name in ordered:
        if "needs" not in jobs[name]:
            stage = stages.index(jobs[name].get("stage", "test"))
            needs[name] = [other for other in ordered
                           if stages.index(jobs[other].get("stage", "test")) < stage]
    commands, job_of, dotenv = [], [], {}
    for name in ordered:
        job = jobs[name]
        env = set(pipeline.get("variables", {})) | set(job.get("variables", {}))
        env |= set(job.get("id_tokens", {}))
        for other in needs[name]:
            env |= dotenv.get(other, set())
        before_count = len(commands)
        appended = run_script(script_lines(job.get("before_script")) +
                              script_lines(job.get("script")), env, commands)
        job_of += [name] * (len(commands) - before_count)
        report = job.get("artifacts", {}).get("reports", {}).get("dotenv")
        for target, names in appended.items():
            if target == report:
                dotenv[name] = dotenv.get(name, set()) | names
    return commands, job_of, needs


PIPELINES = {"github-actions.yml": github_actions, "github-actions-uses.yml": github_actions,
             "gitlab-ci.yml": gitlab_ci, "gitlab-ci-component.yml": gitlab_ci}
GITLAB_PIPELINES = [name for name, walk in PIPELINES.items() if walk is gitlab_ci]
GITHUB_WORKFLOWS = [name for name, walk in PIPELINES.items() if walk is github_actions]

# A job's limit must leave this much above the tool's polling bound for the install, the earlier
# steps and the retries, so that the tool reports its own time-out.
MARGIN_MINUTES = 15


def polling_bound_minutes():
    """The endpoint step's polling bound, as the README states it."""
    # The README wraps its lines anywhere, this phrase included.
    found = re.search(r"after\s+(\d+)\s+minutes\s+of\s+polling", (ROOT / "README.md").read_text())
    assert found, "README.md no longer states the polling bound ('after N minutes of polling')"
    return int(found.group(1))


def gitlab_minutes(timeout):
    """Minutes of a GitLab duration such as "2 hours", "1h 30m" or "90 minutes"."""
    units = {"h": 60, "hour": 60, "hours": 60, "m": 1, "min": 1, "minute": 1, "minutes": 1}
    parts = re.findall(r"(\d+)\s*([a-z]+)", str(timeout))
    assert parts and all(unit in units for _, unit in parts), f"unreadable timeout {timeout!r}"
    return sum(int(count) * units[unit] for count, unit in parts)


def installs_after_update(lines):
    """Whether every `apt-get install` of packages by name comes after an `apt-get update`."""
    updated = False
    for line in lines:
        if re.search(r"apt-get\s+update", line):
            updated = True
        if re.search(r"apt-get\s+install", line) and not updated:
            return False
    return True


# SageMaker's bound on a model, endpoint configuration or endpoint name, and its pattern.
SAGEMAKER_NAME_LENGTH = 63
SAGEMAKER_NAME = re.compile(r"[a-zA-Z0-9](-*[a-zA-Z0-9])*")
# The room the examples promise MODEL_NAME and DEPLOY_ENVIRONMENT, each.
NAME_ROOM = 20
# The suffixes the examples may use, and the most characters each can have: the run's and the
# pipeline's ids are 64-bit integers.
SUFFIXES = {"github-actions.yml": ("${{ github.run_id }}", 19),
            "github-actions-uses.yml": ("${{ github.run_id }}", 19),
            "gitlab-ci.yml": ("$CI_PIPELINE_ID", 19),
            "gitlab-ci-component.yml": ("$CI_PIPELINE_ID", 19)}


# The rule of a GitLab preview: merge request pipelines whose target is the default branch.
PREVIEW_RULE = ('$CI_PIPELINE_SOURCE == "merge_request_event" && '
                '$CI_MERGE_REQUEST_TARGET_BRANCH_NAME == $CI_DEFAULT_BRANCH')
# The files with a preview job, and the event it runs on.
PREVIEWS = {"github-actions.yml": "pull_request", "gitlab-ci.yml": "merge_request_event"}


class PipelinesTest(unittest.TestCase):
    def test_the_previews_run_the_steps_dry(self):
        """One job of each file in PREVIEWS runs the three steps in order with PLRAI_DRY_RUN
        true and their variables, for pull or merge requests only, under a role of its own; the
        other files have none."""
        required = required_variables()
        for file_name, walk in PIPELINES.items():
            with self.subTest(file_name):
                document = yaml.safe_load((ROOT / "docs/pipelines" / file_name).read_text())
                commands, job_of, needs = walk(document, previews=True)
                if file_name not in PREVIEWS:
                    self.assertEqual(commands, [])
                    continue
                self.assertEqual([command for command, _ in commands], COMMANDS)
                self.assertEqual(len(set(job_of)), 1, "one preview job")
                for command, env in commands:
                    missing = required[command] - env
                    self.assertFalse(missing, f"plrai s {command} lacks {sorted(missing)}")
                if "jobs" in document:
                    self.assertIn(PREVIEWS[file_name], document.get("on", document.get(True)))
                    job = document["jobs"][job_of[0]]
                    # A closed pull request gets the teardown, not a preview.
                    self.assertEqual(job["if"], "${{ github.event_name == 'pull_request' && "
                                                "github.event.action != 'closed' }}")
                    for name, other in document["jobs"].items():
                        if name != job_of[0] and "github.event.action == 'closed'" not in other["if"]:
                            self.assertIn("github.event_name == 'workflow_dispatch'", other["if"])
                    variables = {**document.get("env", {}), **job.get("env", {})}
                else:
                    job = gitlab_jobs(components.expand(ROOT, document))[job_of[0]]
                    self.assertEqual([rule["if"] for rule in job["rules"]], [PREVIEW_RULE])
                    variables = {**document.get("variables", {}), **job.get("variables", {})}
                    self.assertEqual(variables.get("PLR_RELEASE_INTEGRATION_TOKEN"), "")
                self.assertTrue(variables["SAGEMAKER_EXECUTION_ROLE_ARN"].endswith("-preview"),
                                "the preview runs under a read-only role of its own")

    def test_the_names_leave_room_within_sagemakers_limit(self):
        """The configuration name MODEL_NAME-suffix-DEPLOY_ENVIRONMENT, the longest the steps
        make, fits with MODEL_NAME and DEPLOY_ENVIRONMENT of NAME_ROOM characters each, and each
        file says so where it sets them."""
        for file_name, (suffix, suffix_length) in SUFFIXES.items():
            with self.subTest(file_name):
                text = (ROOT / "docs/pipelines" / file_name).read_text()
                document = yaml.safe_load(text)
                variables = document["env" if "jobs" in document else "variables"]
                self.assertEqual(variables.get("MODEL_NAME_SUFFIX"), suffix)
                self.assertLessEqual(NAME_ROOM + 1 + suffix_length + 1 + NAME_ROOM,
                                     SAGEMAKER_NAME_LENGTH)
                for name in ("MODEL_NAME", "DEPLOY_ENVIRONMENT"):
                    self.assertLessEqual(len(variables[name]), NAME_ROOM, name)
                    self.assertRegex(variables[name], SAGEMAKER_NAME, name)
                self.assertRegex(text, r"# MODEL_NAME and DEPLOY_ENVIRONMENT: at most %d "
                                       r"characters each" % NAME_ROOM)


    def test_the_readme_says_what_each_command_requires(self):
        required = required_variables()
        for command in COMMANDS + [ROLLBACK]:
            self.assertIn("PELORIN_OIDC_TOKEN", required[command], command)
        self.assertIn("ENDPOINT_INSTANCE_COUNT", required["cec"])
        self.assertIn("PELORIN_WORKFLOW_ID", required["ue"])
        self.assertIn("PELORIN_WORKFLOW_ID", required[ROLLBACK])
        self.assertIn("ENDPOINT_DELETE_CONFIRM", required[TEARDOWN])
        self.assertIn("DEPLOY_ENVIRONMENT", required[TEARDOWN])

    def test_each_pipeline_runs_the_three_commands_in_order_with_their_variables(self):
        required = required_variables()
        self.assertEqual(sorted(p.name for p in (ROOT / "docs/pipelines").glob("*.yml")),
                         sorted(PIPELINES))
        for file_name, walk in PIPELINES.items():
            with self.subTest(file_name):
                document = yaml.safe_load((ROOT / "docs/pipelines" / file_name).read_text())
                commands, job_of, needs = walk(document)
                for (command, env), job in zip(commands, job_of):
                    missing = required[command] - env
                    self.assertFalse(missing, f"plrai s {command} in {job} lacks {sorted(missing)}")
                # A review job deploys the merge request's own endpoint with the three commands.
                reviews = (review_jobs(gitlab_jobs(components.expand(ROOT, document)))
                           if walk is gitlab_ci else set())
                for review in reviews:
                    ran = [command for (command, _), job in zip(commands, job_of) if job == review]
                    self.assertIn(ran, [COMMANDS, [TEARDOWN]], review)
                kept = [(command, job) for (command, _), job in zip(commands, job_of)
                        if job not in reviews]
                forward = [job for command, job in kept if command not in (ROLLBACK, TEARDOWN)]
                self.assertEqual([command for command, _ in kept
                                  if command not in (ROLLBACK, TEARDOWN)], COMMANDS)
                # The rollback runs once, and the teardown at most once, each in a job that runs
                # nothing else.
                for command, most in ((ROLLBACK, 1), (TEARDOWN, 1)):
                    alone = [job for (ran, _), job in zip(commands, job_of) if ran == command]
                    if command == ROLLBACK:
                        self.assertEqual(len(alone), 1)
                    self.assertLessEqual(len(alone), most)
                    for job in alone:
                        self.assertEqual(job_of.count(job), 1, job)
                # One command at a time: each one's job waits for the previous one's.
                for first, then in zip(forward, forward[1:]):
                    if first != then:
                        self.assertTrue(before(needs, first, then), f"{then} may start before {first}")

    def test_the_github_workflows_deploy_safely(self):
        for file_name in GITHUB_WORKFLOWS:
            with self.subTest(file_name):
                self.check_github_workflow(file_name)

    def check_github_workflow(self, file_name):
        workflow = yaml.safe_load((ROOT / "docs/pipelines" / file_name).read_text())
        shell = workflow.get("defaults", {}).get("run", {}).get("shell", "")
        self.assertRegex(shell, r"^bash .*-\w*e\w*u\w*o pipefail",
                         "run steps need bash with -e, -u and -o pipefail")
        # No permission for the whole workflow; each job asks for what it needs.
        self.assertEqual(workflow.get("permissions"), {})
        bound = polling_bound_minutes()
        for name, job in workflow["jobs"].items():
            with self.subTest(job=name):
                runs = [line for step in job.get("steps", [])
                        for line in script_lines(step.get("run"))]
                commands = [FULL_NAMES.get(found.group(1), found.group(1))
                            for found in map(COMMAND_LINE.match, runs) if found]
                commands += [action_command(step) for step in job.get("steps", [])
                             if action_command(step)]
                asks_for_token = job.get("permissions", {}).get("id-token") == "write"
                self.assertEqual(asks_for_token, bool(commands),
                                 "id-token: write belongs to the jobs that run plrai, and only them")
                self.assertTrue(installs_after_update(runs), "apt-get install before update")
                # The runner's signal must reach plrai, not only the shell around it.
                for line in runs:
                    if COMMAND_LINE.match(line):
                        self.assertRegex(line, r"^\s*exec\s", "plrai runs in the shell's place")
                if ENDPOINT_COMMANDS & set(commands) and not is_preview(job):
                    self.assertTrue(job.get("environment"), "the deploy job needs an environment")
                    concurrency = job.get("concurrency") or workflow.get("concurrency")
                    self.assertTrue(concurrency and concurrency.get("group"),
                                    "the endpoint job needs a concurrency group")
                    self.assertFalse(concurrency.get("cancel-in-progress", False),
                                     "a deployment in progress must not be cancelled")
                    self.assertGreaterEqual(job.get("timeout-minutes", 360), bound + MARGIN_MINUTES)

    def test_the_github_identifiers_follow_the_run_not_the_attempt(self):
        """A re-run after a cancel must derive the names of its own first attempt, so that it
        adopts the endpoint update that attempt started; another run must get its own."""
        for file_name in GITHUB_WORKFLOWS:
            with self.subTest(file_name):
                self.check_identifiers(file_name)

    def check_identifiers(self, file_name):
        workflow = yaml.safe_load((ROOT / "docs/pipelines" / file_name).read_text())
        steps = [step for job in workflow["jobs"].values() for step in job.get("steps", [])
                 if "GITHUB_ENV" in str(step.get("run", "")) and "PELORIN_PIPELINE_ID" in
                 str(step.get("run", ""))]
        # One step makes the run's identifiers; a job of its own (the rollback) repeats it as it is.
        self.assertGreaterEqual(len(steps), 1)
        self.assertEqual(len({step["run"] for step in steps}), 1,
                         "one step makes the run's identifiers")
        shell = workflow["defaults"]["run"]["shell"].replace("{0}", "").split()

        def identifiers(run_id, attempt, repository="acme/churn-model"):
            with tempfile.TemporaryDirectory() as scratch:
                script = pathlib.Path(scratch, "step.sh")
                script.write_text(steps[0]["run"])
                github_env = pathlib.Path(scratch, "github_env")
                env = {"PATH": os.environ["PATH"], "GITHUB_ENV": str(github_env),
                       "GITHUB_REPOSITORY": repository, "GITHUB_RUN_ID": str(run_id),
                       "GITHUB_RUN_ATTEMPT": str(attempt), "PELORIN_PROJECT_ID": str(uuid.uuid4())}
                subprocess.run(shell + [str(script)], env=env, check=True, timeout=30)
                return dict(line.split("=", 1) for line in github_env.read_text().splitlines())

        first = identifiers(1001, 1)
        self.assertEqual(set(first), {"PELORIN_PIPELINE_ID", "PELORIN_WORKFLOW_ID"})
        for value in first.values():
            self.assertEqual(str(uuid.UUID(value)), value, "identifiers are UUIDs")
        self.assertNotEqual(first["PELORIN_PIPELINE_ID"], first["PELORIN_WORKFLOW_ID"])
        cases = [("a re-run of the same run", (1001, 2), True),
                 ("another run", (1002, 1), False),
                 ("the same run number in another repository", (1001, 1, "acme/other"), False)]
        for name, args, same in cases:
            with self.subTest(name):
                other = identifiers(*args)
                for key in first:
                    self.assertEqual(other[key] == first[key], same, key)

    def test_the_deployments_link_to_the_endpoint_from_the_step_outputs(self):
        # GitHub: the job's environment url reads the console_url output of the step that runs
        # the endpoint command, with the outputs switched on for the workflow.
        # The action sets the outputs on; the long workflow does so itself.
        for file_name in GITHUB_WORKFLOWS:
            workflow = yaml.safe_load((ROOT / "docs/pipelines" / file_name).read_text())
            if file_name == "github-actions.yml":
                self.assertEqual(workflow["env"].get("PLRAI_CI_OUTPUTS"), "github")
            for name, job in workflow["jobs"].items():
                if is_preview(job):
                    continue
                endpoint_steps = [step for step in job.get("steps", [])
                                  if action_command(step) == "ue" or
                                  any(COMMAND_LINE.match(line) and
                                      FULL_NAMES.get(COMMAND_LINE.match(line).group(1),
                                                     COMMAND_LINE.match(line).group(1)) == "ue"
                                      for line in script_lines(step.get("run")))]
                if not endpoint_steps:
                    continue
                with self.subTest(file_name, job=name):
                    self.assertEqual(len(endpoint_steps), 1)
                    self.assertEqual(job["environment"]["url"],
                                     "${{ steps.%s.outputs.console_url }}" % endpoint_steps[0]["id"])
        # GitLab: the endpoint job writes the dotenv report it declares, and its environment url
        # reads the variable that report carries.
        for file_name in GITLAB_PIPELINES:
            with self.subTest(file_name):
                pipeline = components.expand(
                    ROOT, yaml.safe_load((ROOT / "docs/pipelines" / file_name).read_text()))
                job = gitlab_jobs(pipeline)["upsert-endpoint"]
                report = job["artifacts"]["reports"]["dotenv"]
                self.assertEqual(job["variables"]["PLRAI_CI_OUTPUTS"], f"dotenv:{report}")
                self.assertEqual(job["artifacts"].get("when"), "always",
                                 "a failed deployment's outputs are wanted too")
                self.assertEqual(job["environment"]["url"], "$PLRAI_CONSOLE_URL")

    def test_the_gitlab_pipelines_deploy_safely(self):
        for file_name in GITLAB_PIPELINES:
            with self.subTest(file_name):
                self.check_gitlab_pipeline(file_name)

    def check_gitlab_pipeline(self, file_name):
        pipeline = components.expand(
            ROOT, yaml.safe_load((ROOT / "docs/pipelines" / file_name).read_text()))
        jobs = gitlab_jobs(pipeline)
        bound = polling_bound_minutes()
        manual = []
        reviews = review_jobs(jobs)
        for name, job in jobs.items():
            with self.subTest(job=name):
                lines = script_lines(job.get("before_script")) + script_lines(job.get("script"))
                self.assertRegex(lines[0], r"^set -\w*e\w*u\w*o pipefail$",
                                 "the job's shell must stop at a failing pipe stage")
                self.assertTrue(installs_after_update(lines), "apt-get install before update")
                # Only pipelines of the default branch deploy; merge requests to it preview, and
                # the review jobs of merge requests deploy an endpoint of their own.
                rules = job.get("rules", [])
                self.assertTrue(rules, "every job needs rules")
                if name not in reviews:
                    for rule in rules:
                        self.assertIn(PREVIEW_RULE if is_preview(job) else
                                      "$CI_COMMIT_BRANCH == $CI_DEFAULT_BRANCH", rule.get("if", ""))
                manual += [name for rule in rules if rule.get("when") == "manual"]
                commands = [FULL_NAMES.get(found.group(1), found.group(1))
                            for found in map(COMMAND_LINE.match, lines) if found]
                if ENDPOINT_COMMANDS & set(commands) and not is_preview(job):
                    self.assertTrue(job.get("environment"), "the endpoint job needs an environment")
                    self.assertTrue(job.get("resource_group"),
                                    "the endpoint job needs a resource_group")
                    self.assertGreaterEqual(gitlab_minutes(job.get("timeout", "60 minutes")),
                                            bound + MARGIN_MINUTES)
        # Two jobs are started by hand: the first one that runs plrai, and the rollback; and
        # the stop job of a review environment, which GitLab starts.
        self.assertEqual(sorted(name for name in manual if name not in reviews),
                         ["create-model", "rollback-endpoint"])
        for name in reviews:
            job = jobs[name]
            environment = job.get("environment", {})
            if environment.get("action") == "stop":
                self.assertIn(name, manual, "GitLab runs a stop job only when it is manual")
                script = script_lines(job.get("script"))
                self.assertTrue(any(re.match(r"^\s*plrai\s+s\s+de\b", line) for line in script))
                self.assertEqual(job["variables"]["ENDPOINT_DELETE_CONFIRM"],
                                 "$MODEL_NAME-" + job["variables"]["DEPLOY_ENVIRONMENT"])
            else:
                stop = environment.get("on_stop")
                self.assertIn(stop, reviews, "a review environment is stopped by a review job")
                self.assertEqual(jobs[stop]["environment"]["name"], environment["name"])
                self.assertTrue(environment.get("auto_stop_in"), "a forgotten review is stopped")


if __name__ == "__main__":
    unittest.main(verbosity=2)
