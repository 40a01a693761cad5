#!/usr/bin/env bash
# Runs the bundled example, the station winter and the Rofental winter with
# CSV and NetCDF output and compares every output byte with a reference.
#   tools/check_bytes.sh make DIR    write the reference into DIR
#   tools/check_bytes.sh check DIR   compare with the reference in DIR
# Binary: $TALVERN_EXE, or build/talvern. The NetCDF file is compared as
# ncdump text without its history attribute (it carries the date of the run).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
mode="${1:?make or check}"
ref="$(realpath -m "${2:?reference folder}")"
exe="$(realpath "${TALVERN_EXE:-$root/build/talvern}")"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
status=0
cases="small col-de-porte-2005 rofental-2022"
for case in $cases; do
  cp -r "$root/examples/$case" "$work/$case"
  ( cd "$work/$case" && { "$exe" --csv run.csv --netcdf run.nc >console.txt 2>&1; echo "exit $?" >>console.txt; }
    ncdump run.nc | grep -v ':history = ' >run.cdl ) &
done
wait
for case in $cases; do
  files="report.out budget.out outflow.out run.csv console.txt run.cdl"
  if [[ $mode == make ]]; then
    mkdir -p "$ref/$case"
    for f in $files; do cp "$work/$case/$f" "$ref/$case/$f"; done
  else
    for f in $files; do
      if ! cmp -s "$ref/$case/$f" "$work/$case/$f"; then
        echo "DIFFERS: $case/$f"; status=1
      fi
    done
  fi
done
[[ $mode == check && $status == 0 ]] && echo "all output bytes identical"
exit $status
