#!/usr/bin/env python3
"""Turns the example basin's control file into its meteorology-only form: the interpolation of its six
station, regression and radar inputs, the precipitation correction, the radiation correction and the
land-use phenology; no snow, glaciers, permafrost, evapotranspiration, interception, soil, heat or tracers.
    meteo_only_example.py <example.ctl>   (rewritten in place)"""
import re
import sys

path = sys.argv[1]
with open(path) as f:
    lines = f.read().split('\n')

# the first value line of these sections is their switch
switched_off = {'evapotranspiration', 'snow_model', 'ice_firn', 'permafrost', 'unsatzon_model', 'heat_transfer',
                'interception_model', 'LayeredSnowModel', 'RegionalSuperposition', 'data_assimilation'}
out = []
section = None
first_value = False
skip = 0
for line in lines:
    m = re.match(r'^\[(.+)\]', line)
    if m:
        section = m.group(1)
        first_value = True
        out.append(line)
        continue
    if skip:
        skip -= 1
        continue
    if first_value and line.strip() and not line.startswith('#'):
        first_value = False
        if section in switched_off:
            line = re.sub(r'^\s*\d+', '0', line)
        elif section == 'substance_transport':
            skip = int(line.split()[0])
            line = re.sub(r'^\s*\d+', '0', line)
        elif section == 'meteo_data_count':
            line = re.sub(r'^\s*\d+', '6', line)
    if section == 'meteo_names' and line.strip() == 'precipitation_mesh':
        continue
    out.append(line)
with open(path, 'w') as f:
    f.write('\n'.join(out))
