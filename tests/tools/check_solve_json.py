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
