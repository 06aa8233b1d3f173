"""The ".dmp" record of the soil model's dump mode as a numpy record type built from its layout, and
the parts of a dump file's name. Imported by the checks of tests/e2e/dump_run.sh.

A column array holds the levels -nsnow .. n of a solver vector: level j is at index j + nsnow.
"""
import os
import re

import numpy as np

COLUMN_ARRAYS = ["A", "B", "psiold", "thetaold", "thetanew", "hh", "hgeo", "q", "I", "thetasat", "dz", "thetabal",
                 "thetares", "theta"]
HEAT_ARRAYS = ["SE", "T", "lambda", "dfu", "C", "heatflux", "Tw"]
SNOW_STACKS = ["swes", "swel", "snowdensity", "snowthickness"]
SNOW_VALUES = ["upperindexsnow", "snowstorage_solid", "snowstorage_liquid", "snow_storage_total"]


def record(n, L, nsnow=0, heat=False):
    """The record of n soil levels, L land-use layers, nsnow snow levels (0: no layered snow)."""
    column = (nsnow + n + 1,)
    fields = [("rootlayers", "<i4"), ("meansuction", "<f8"), ("inputrate", "<f8"), ("baseflow", "<f8"),
              ("transpiration", "<f8", (L + 1,))]
    fields += [(a, "<f8", column) for a in COLUMN_ARRAYS]
    if heat:
        fields += [(a, "<f8", column) for a in HEAT_ARRAYS] + [("heatstep", "<f8")]
    if nsnow:
        fields += [(s, "<f8", (nsnow + 1,)) for s in SNOW_STACKS] + [(v, "<f8") for v in SNOW_VALUES]
    fields += [("soiltype", "<i4"), ("landuse", "<f8", (L,)), ("hour", "<i4"), ("day", "<i4"), ("month", "<i4"),
               ("year", "<i4"), ("nw", "<f8"), ("dt", "<f8"), ("from", "<i4")]
    if heat:
        fields += [("nh", "<f8"), ("heatperwater", "<i4"), ("airtemperature", "<f8"), ("surfacetemperature", "<f8")]
    return np.dtype(fields)


def read(path, n, nsnow=0, heat=False):
    """The record of a file; the land-use layer count is the one its size allows."""
    size = os.path.getsize(path)
    for L in range(1, 20):
        t = record(n, L, nsnow, heat)
        if t.itemsize == size:
            return np.fromfile(path, dtype=t)[0]
    raise AssertionError("%s: %d bytes fit no record of %d soil and %d snow levels" % (path, size, n, nsnow))


NAME = re.compile(r"MPI_(?P<rank>\d+)_(?:heat\((?P<heat>-?\d+)\)_)?(?:theta\((?P<theta>-?\d+)\)_)?(?P<dgw>dgw_)?"
                  r"(?:thetasnow\((?P<thetasnow>-?\d+)\)_)?dump_row_(?P<row>\d+)_col_(?P<col>\d+)_substep_(?P<sub>\d+)_"
                  r"(?P<year>\d{4})(?P<month>\d\d)(?P<day>\d\d)(?P<hour>\d\d)(?:_(?P<again>\d+))?\.dmp$")


def name(path):
    """The parts of a dump's name: the levels of the tests that failed (None: passed), "dgw", row,
    column, water sub-step, date and the number of a name used again (None the first time)."""
    m = NAME.fullmatch(os.path.basename(path))
    assert m, path
    parts = {k: (int(v) if v is not None and k != "dgw" else v) for k, v in m.groupdict().items()}
    parts["dgw"] = m.group("dgw") is not None
    return parts
