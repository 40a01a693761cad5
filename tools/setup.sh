#!/usr/bin/env bash
# Installs what talvern needs beyond a C++ compiler and CMake, from Debian's
# packages. Both README commands call it; it does nothing when everything is
# there. As root it runs apt-get; otherwise it prints the line to run.
#
#   build:   googletest (libgtest-dev), libcli11-dev, libnetcdf-dev, libhdf5-dev, netcdf-bin,
#            libbenchmark-dev and hyperfine (benchmarks only)
#   python:  python3-numpy, python3-pandas, python3-matplotlib, python3-xarray,
#            python3-netcdf4, python3-pytest, python3-pil (figures with a palette),
#            python3-dask (gridded forcing opened lazily), python3-scipy
#            (quasi-random sequences), python3-cmaes (calibration)
#   engines: parallel (GNU parallel), slurm-wlm and munge (Slurm job arrays),
#            time (GNU time, a test of the members' measured memory)
#   install: man-db (the manual page), python3-setuptools, python3-pip and
#            python3-venv (installing the Python package with pip)
#   export:  libxml2-utils (xmllint, the CAAML schema check of the tests)
#   page:    chromium (the tests open the page of `view` in headless Chromium)
set -euo pipefail

packages=(libgtest-dev libcli11-dev libnetcdf-dev libhdf5-dev netcdf-bin libbenchmark-dev hyperfine chromium
          python3-numpy python3-pandas python3-matplotlib python3-xarray
          python3-netcdf4 python3-pytest python3-pil python3-dask python3-scipy python3-cmaes
          parallel slurm-wlm munge time
          man-db python3-setuptools python3-pip python3-venv libxml2-utils)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  echo "talvern needs these Debian packages; install them with:" >&2
  echo "  sudo apt-get install -y ${missing[*]}" >&2
  exit 1
fi

echo "setup: installing ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
# A fresh machine has no package lists yet.
apt-get update -qq >/dev/null || true
if ! apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null; then
  apt-get update -qq >/dev/null
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
