"""plrai's GitLab CI/CD component (templates/deploy.yml) expanded as GitLab expands an include
of it, for the checks that read a pipeline's jobs."""
import pathlib
import re

import yaml

TEMPLATE = "templates/deploy.yml"
# include: component: <host>/<project path>/deploy@<version>
COMPONENT = re.compile(r"/deploy@[^/]+$")


def is_component(entry):
    return isinstance(entry, dict) and (
        COMPONENT.search(str(entry.get("component", ""))) or entry.get("local") == TEMPLATE)


def expand(root, pipeline):
    """`pipeline` with the jobs of each include of the component added, inputs filled in."""
    spec_text, body_text = (pathlib.Path(root) / TEMPLATE).read_text().split("\n---\n", 1)
    spec = yaml.safe_load(spec_text)["spec"]["inputs"]
    includes = pipeline.get("include", [])
    out = {key: value for key, value in pipeline.items() if key != "include"}
    for entry in includes if isinstance(includes, list) else [includes]:
        if not is_component(entry):
            continue
        given = entry.get("inputs", {})
        values = {}
        for name, input_spec in spec.items():
            if name not in given and "default" not in input_spec:
                raise ValueError(f"the include lacks the input {name}")
            value = str(given.get(name, input_spec.get("default")))
            if "options" in input_spec and value not in map(str, input_spec["options"]):
                raise ValueError(f"input {name} is {value!r}, not one of {input_spec['options']}")
            values[name] = value
        unknown = set(given) - set(spec)
        if unknown:
            raise ValueError(f"unknown inputs {sorted(unknown)}")
        text = re.sub(r"\$\[\[\s*inputs\.([\w-]+)\s*\]\]", lambda m: values[m.group(1)],
                      body_text)
        out.update(yaml.safe_load(text))
    return out
