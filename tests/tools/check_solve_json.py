"""Checks one output of gpdual-model solve --json: valid against the schema, the same after a round
trip through Python's json, then prints every leaf as PATH=VALUE (PATH like constants.0.name).
Exit status 0 good, 1 bad, 77 when python3-jsonschema is missing.
usage: check_solve_json.py SCHEMA JSON"""
import json
import sys

try:
    import jsonschema
except ImportError:
    sys.exit(77)

schema_path, json_path = sys.argv[1], sys.argv[2]
with open(schema_path, encoding="utf-8") as f:
    schema = json.load(f)
with open(json_path, encoding="utf-8") as f:
    text = f.read()
jsonschema.Draft202012Validator.check_schema(schema)
data = json.loads(text)
errors = list(jsonschema.Draft202012Validator(schema).iter_errors(data))
for e in errors:
    print("invalid:", "/".join(str(p) for p in e.absolute_path), e.message, file=sys.stderr)
if errors:
    sys.exit(1)
if json.loads(json.dumps(data)) != data:
    print("the round trip changes the data", file=sys.stderr)
    sys.exit(1)


def results(d):
    """Every value that only an optimum has, by its path."""
    if d["objective"] is not None:
        yield "objective.value", d["objective"]["value"]
    for i, v in enumerate(d["variables"]):
        yield "variables.%d.value" % i, v["value"]
    for i, c in enumerate(d["constraints"]):
        for k in ("left", "right", "slack", "sensitivity"):
            yield "constraints.%d.%s" % (i, k), c[k] if k != "right" or c["text"] is not None else None
    for i, c in enumerate(d["constants"]):
        yield "constants.%d.sensitivity" % i, c["sensitivity"]
    for group in ("constraints", "constants"):
        for k, v in d["sensitivities"][group].items():
            yield "sensitivities.%s.%s" % (group, k), v
    for i, t in enumerate(d["terms"]):
        yield "terms.%d.dual" % i, t["dual"]


# A solve that does not end optimal shows no number as if it were a result; its last iterate, when
# there is one, stands under last_iterate alone.
optimal = data["outcome"]["termination_code"] == 0
shown = [p for p, v in results(data) if v is not None]
if not optimal and shown:
    print("not optimal, yet with values:", ", ".join(shown[:5]), file=sys.stderr)
    sys.exit(1)
if (data["last_iterate"] is not None) != (data["outcome"]["termination_code"] in (3, 4)):
    print("last_iterate is there exactly when the solve stopped at an iterate (3, 4)", file=sys.stderr)
    sys.exit(1)


def leaves(path, v):
    if isinstance(v, dict):
        for k, x in v.items():
            yield from leaves(path + [k], x)
    elif isinstance(v, list):
        for i, x in enumerate(v):
            yield from leaves(path + [str(i)], x)
    else:
        yield ".".join(path), "null" if v is None else json.dumps(v).strip('"')


for p, v in leaves([], data):
    print(f"{p}={v}")
