#!/usr/bin/env python3
"""The forms of `lumo_host check --json`: every published schema is as it was
published (checker/schema/PUBLISHED holds its SHA-256), today's schema is the
highest version and declares that version, and every stored report of an
earlier version (tests/checker/reports/check-report-VERSION-*.json, written by
that version's lumo_host) still follows the schema of its own version.
Today's reports are validated against today's schema by check_json_test.cmake.

Usage: check_schemas_test.py SCHEMA_FOLDER REPORT_FOLDER
"""
import glob
import hashlib
import json
import os
import re
import sys

import jsonschema

schemas_folder, reports_folder = sys.argv[1:3]
failures = []

schemas = {}
for path in glob.glob(os.path.join(schemas_folder, "check-report-*.schema.json")):
    version = int(re.search(r"check-report-(\d+)\.schema\.json$", path).group(1))
    with open(path, "rb") as file:
        data = file.read()
    schemas[version] = (path, data, json.loads(data))
if not schemas:
    sys.exit(f"no schema in {schemas_folder}")
today = max(schemas)
if list(sorted(schemas)) != list(range(1, today + 1)):
    failures.append(f"versions {sorted(schemas)}: every version from 1 to {today} stays in the tree")
declared = schemas[today][2]["properties"]["schema_version"].get("const")
if declared != today:
    failures.append(f"check-report-{today}.schema.json declares schema_version {declared}, not {today}")

with open(os.path.join(schemas_folder, "PUBLISHED"), encoding="utf-8") as published:
    for line in published:
        if not line.strip() or line.startswith("#"):
            continue
        version, digest = line.split()
        version = int(version)
        if version == today:
            failures.append(f"version {version} is published: today's form needs a version of its own")
        if version not in schemas:
            failures.append(f"published version {version} is gone from the tree")
        elif hashlib.sha256(schemas[version][1]).hexdigest() != digest:
            failures.append(f"check-report-{version}.schema.json changed after it was published: a change of the "
                            f"ids or fields is version {today + 1 if version == today else today}")

reports = sorted(glob.glob(os.path.join(reports_folder, "check-report-*.json")))
if not reports:
    failures.append(f"no stored report in {reports_folder}")
for path in reports:
    with open(path, encoding="utf-8") as file:
        report = json.load(file)
    version = report.get("schema_version")
    if version not in schemas:
        failures.append(f"{os.path.basename(path)}: no schema of version {version}")
        continue
    try:
        jsonschema.validate(report, schemas[version][2])
    except jsonschema.ValidationError as error:
        failures.append(f"{os.path.basename(path)} does not follow schema {version}: {error.message}")

for failure in failures:
    print(f"FAIL {failure}")
print(f"{len(schemas)} schema version(s), today's {today}; {len(reports)} stored report(s) checked")
sys.exit(1 if failures else 0)
