"""Checks JSON files against a JSON Schema: check_json_schema.py SCHEMA FILE...
Prints each failure and exits 1 when any file does not conform."""
import json
import sys

import jsonschema

with open(sys.argv[1], encoding="utf-8") as f:
    schema = json.load(f)
jsonschema.Draft202012Validator.check_schema(schema)
validator = jsonschema.Draft202012Validator(schema, format_checker=jsonschema.Draft202012Validator.FORMAT_CHECKER)
failed = False
for path in sys.argv[2:]:
    with open(path, encoding="utf-8") as f:
        document = json.load(f)
    for error in validator.iter_errors(document):
        failed = True
        print(f"{path}: {'/'.join(str(p) for p in error.absolute_path)}: {error.message}")
sys.exit(1 if failed else 0)
