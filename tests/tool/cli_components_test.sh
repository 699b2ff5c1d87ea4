#!/usr/bin/env bash
# mxencode components: the shipped descriptions, the filter, the schema
# documents, the folder chosen when none is given, and usage errors.
source "$(dirname "$0")/cli_lib.sh" "$1"
COMPONENTS="$(cd "$(dirname "$0")/../../components" && pwd)"

expect_out() { # expect_out NAME TEXT: the last command's stdout holds TEXT
  grep -qF -- "$2" out.txt || { echo "FAIL $1: stdout lacks '$2'"; head -20 out.txt; failures=$((failures + 1)); }
}
expect_no_out() { # expect_no_out NAME TEXT: the last command's stdout lacks TEXT
  if grep -qF -- "$2" out.txt; then echo "FAIL $1: stdout holds '$2'"; failures=$((failures + 1)); fi
}

check "shipped descriptions" 0 "$MXENCODE" components --dir "$COMPONENTS"
expect_out "shipped descriptions" "Name:  Test importer"
expect_out "shipped descriptions" "Name:  Test pass"
expect_out "shipped descriptions" "  pass-mode -> Pass_Mode (copy|share)"
expect_out "shipped descriptions" "MType: any"
[ "$(grep -c '^Name:' out.txt)" -eq 3 ] || { echo "FAIL shipped descriptions: not three components"; failures=$((failures + 1)); }
# Folder-name order: exporter, importer, pass.
[ "$(grep '^Name:' out.txt | tr '\n' '|')" = "Name:  Test exporter|Name:  Test importer|Name:  Test pass|" ] ||
  { echo "FAIL shipped descriptions: not in folder-name order"; failures=$((failures + 1)); }

check "filter" 0 "$MXENCODE" components --dir "$COMPONENTS" --filter pass
expect_out "filter" "Name:  Test pass"
expect_no_out "filter" "Test importer"

MXENCODE_COMPONENT_DIR="$COMPONENTS" check "folder from the environment" 0 "$MXENCODE" components --filter importer
expect_out "folder from the environment" "Name:  Test importer"

check "rng" 0 "$MXENCODE" components --dir "$COMPONENTS" --filter pass --rng
expect_out "rng" "<value>share</value>"
expect_out "rng" '<data type="boolean"/>'
check "xsd" 0 "$MXENCODE" components --dir "$COMPONENTS" --filter exporter --xsd
expect_out "xsd" '<xs:restriction base="xs:string">'
expect_out "xsd" '<xs:enumeration value="29.97"/>'
check "html" 0 "$MXENCODE" components --dir "$COMPONENTS" --filter exporter --html
expect_out "html" '<table class="enum_table">'
expect_out "html" '!S!25!SE!'

# A stray file beside the component folders is no component.
mkdir -p dir && cp -r "$COMPONENTS"/kxtest-pass dir/ && echo "notes" > dir/README
check "stray file" 0 "$MXENCODE" components --dir dir
expect_out "stray file" "Name:  Test pass"

check "missing folder" 1 "$MXENCODE" components --dir "$WORK/none"
expect_text "missing folder" "$WORK/none"
# Without a folder given, the default beside the command's folder.
env -u MXENCODE_COMPONENT_DIR "$MXENCODE" components >out.txt 2>err.txt
status=$?
if [ -d "$(dirname "$MXENCODE")/../share/mxencode/components" ] || [ -d "$(dirname "$MXENCODE")/../component" ]; then
  [ "$status" -eq 0 ] || { echo "FAIL default folder: exit $status"; failures=$((failures + 1)); }
else
  [ "$status" -eq 1 ] && grep -qF "component" err.txt || { echo "FAIL default folder: exit $status"; cat err.txt; failures=$((failures + 1)); }
fi
check "two formats" 2 "$MXENCODE" components --rng --xsd
expect_text "two formats" "give one of --rng, --xsd and --html"
check "unknown argument" 2 "$MXENCODE" components --verbose
expect_text "unknown argument" "components: unknown argument '--verbose'"
check "missing value" 2 "$MXENCODE" components --dir
expect_text "missing value" "components: --dir needs a value"
finish
