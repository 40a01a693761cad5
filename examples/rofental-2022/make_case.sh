#!/bin/sh
# Prepares this case from the station files in data/ with the gap policy, then runs
# it with both outputs and scores it against the observations:
#   examples/rofental-2022/make_case.sh [TALVERN_EXE]
# The case files (FILENAME, column.in, met.in, obs.smet, site.toml, fill.log) are
# written into this folder; the run goes to a temporary copy.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
exe=${1:-$root/build/talvern}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
export PYTHONPATH="$root/python"
/usr/bin/python3 -m talvern_tools prepare "$here/data/forcing.csv" --map "$here/columns.txt" \
    --lat 46.8285 --lon 10.8275 --alt 2659 --tz 1 \
    --station-id PVD --station-name "Proviantdepot, Rofental" \
    --fill-long daily-cycle --fill-precip zero \
    --obs "$here/data/observations.csv" --obs-col time=time --obs-col HS=snow_depth:m --obs-col SWE=swe:kg/m2 \
    -o "$tmp/case"
for f in FILENAME column.in met.in obs.smet site.toml fill.log; do
    cp "$tmp/case/$f" "$here/$f"
done
"$exe" -q --netcdf run.nc --csv run.csv "$tmp/case"
/usr/bin/python3 -m talvern_tools score "$tmp/case/run.nc" "$here/obs.smet"
