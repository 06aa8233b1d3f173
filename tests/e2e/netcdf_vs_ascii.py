#!/usr/bin/env python3
"""Compares the netCDF outputs of one run with the ASCII outputs of another.

usage: netcdf_vs_ascii.py <ascii output dir> <netcdf output dir>

Every "<name>.nc" must have an ASCII grid "<name>" (or stack: its last level) whose values agree with
the variable's last time slice within one unit of the sixth significant digit (the ASCII text's precision); missing cells
must be missing in both. Exits non-zero on any difference.
"""
import math
import os
import re
import subprocess
import sys


def variable_name(path):
    name = os.path.basename(path).split('.')[0]
    return name.replace('_', '').replace('-', '')


def ascii_grid(path):
    """The values of an ASCII grid; of a stack (levels 0..L per cell) those of its last level, the
    last time slice of its netCDF file."""
    tokens = open(path).read().split()
    if tokens[0].lower() == 'stack_ncols':
        header = {tokens[2 * i].lower(): float(tokens[2 * i + 1]) for i in range(12)}
        levels = int(header['numlevels'])
        values = [float(v) for v in tokens[24:]][levels::levels + 1]
        return int(header['stack_ncols']), int(header['nrows']), header['nodata'], values
    header = {tokens[2 * i].lower(): float(tokens[2 * i + 1]) for i in range(6)}
    values = [float(v) for v in tokens[12:]]
    return int(header['ncols']), int(header['nrows']), header['nodata_value'], values


def netcdf_last_slice(path, var):
    dump = subprocess.run(['ncdump', '-v', var, path], capture_output=True, text=True, check=True).stdout
    dims = dict((m.group(1), int(m.group(2))) for m in re.finditer(r'\t(\w+) = (\d+) ;', dump))
    body = dump.split(' %s =' % var, 1)[1].split(';', 1)[0]
    values = [float(v) for v in body.replace('\n', ' ').split(',') if v.strip()]
    missing = float(re.search(r'%s:missing_value = ([^ ;]+)' % var, dump).group(1).rstrip('.f'))
    nx, ny = dims['x'], dims['y']
    return nx, ny, missing, values[-nx * ny:]


def same(a, b):
    if a == b:
        return True
    scale = max(abs(a), abs(b))
    return abs(a - b) <= 10 ** (math.floor(math.log10(scale)) - 5)


def main():
    ascii_dir, nc_dir = sys.argv[1], sys.argv[2]
    # grids only: the ASCII stack format (the firn stack) has a layout of its own
    files = sorted(f for f in os.listdir(nc_dir) if f.endswith('.nc') and not f.endswith('.stk.nc'))
    bad = 0
    if not files:
        print('no netCDF outputs in', nc_dir)
        return 1
    for f in files:
        text_path = os.path.join(ascii_dir, f[:-3])
        if not os.path.exists(text_path):
            print('no ASCII output for', f)
            bad += 1
            continue
        ncols, nrows, nodata, text = ascii_grid(text_path)
        nx, ny, missing, nc = netcdf_last_slice(os.path.join(nc_dir, f), variable_name(f))
        if (nx, ny) != (ncols, nrows):
            print(f, 'has', nx, 'x', ny, 'cells, the ASCII grid', ncols, 'x', nrows)
            bad += 1
            continue
        for r in range(nrows):
            for c in range(ncols):
                a, b = text[r * ncols + c], nc[c * nrows + r]
                if (a == nodata) != (b == missing) or (a != nodata and not same(a, b)):
                    print('%s row %d column %d: ASCII %r, netCDF %r' % (f, r + 1, c + 1, a, b))
                    bad += 1
                    break
    print('%d netCDF outputs compared, %d differ' % (len(files), bad))
    return 1 if bad else 0


if __name__ == '__main__':
    sys.exit(main())
