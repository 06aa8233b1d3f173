#!/usr/bin/env bash
# Exact restart of the whole model: a variant of the example basin (interception before snow without
# canopy snow, method 12; tables with one line per step; an orchard whose phenological start falls on
# every day, so that no cell holds a negative "Pheno_start" after the first day; the example's land
# uses, whose parameters change from day to day with an altitude shift, leaving the albedo and the
# root depth to state grids (the snow model changes the one, the permafrost the other): the second
# half holds the parameters the continuous run refreshed for the day before the split)
# run continuously over 30 days and split at the first daylight step of 15 January, so that 15 days and
# 16 hours with the lakes on are compared: the lake set-up saturates the soil columns of the lake cells
# again, and the state file gives back the columns the first half left (at this split lake 1's land cell
# holds its top layer a last bit below saturation, and saturated again the second half drifts from the
# second step; a split on 10 January happens not to show it). The first half writes every state grid and
# stack at its end as double binary files and the state file, the tracers' storage grids too (gridcode
# 3); the second half reads them (snow, glacier, interception, soil and groundwater read flags 1, which
# bring the tracers' storages, the soil temperatures of heat transfer and the heads of the aquifer
# layers; the albedo, root depth, permafrost and phenology grids as standard grids). The soil's set-up
# gives the top aquifer layer the concentration of its own groundwater layer: with the groundwater model
# the tracers' outputs, and the tracers' columns of the lakes' tables, are written but not compared, and
# a third split without it compares them too.
# The soil's unfrozen fractions ("Soil_SE_Stack") are not read: each step derives them from the
# temperatures. The channel routing begins the state file with its block (channels, inflows, the
# tunnel's file inflow included, river records, reservoirs), which the second half reads with the
# soil's read control; the two lakes take their levels and cells from the volumes read, and their
# cells' ponds come with the soil's: the routed-discharge, reservoir and abstraction tables, the
# level-volume and water-level/discharge tables and the block itself continue too. From the split
# on, the second half's table lines (tracer tables and control-point files included), its grids at
# the end, its dated daily grids and its state file equal the continuous run's byte for byte, and its
# soil water at model start is the first half's at model end; with 1 and with 4 threads. Period sums, means and extremes start at the split and are left
# out; tables are written every step, since a table averaged over several steps restarts its period
# at the split.
# An irrigated variant (from groundwater, river and lake on the split day, and with method 3, whose
# amounts go on from step to step) split in four days equals its continuous run too, and so do the
# same split in three days with a water works that asks more of lake 2 than it gives (snow levels of
# the soil column melt away before the split, keeping the flux of their last step with snow) and the
# river-exchange variant split where a tributary owes the soil's river infiltration.
# DAYS and SPLIT_DAY choose another period and split day; PART=threads runs the splits with 1 and 4
# threads only, PART=variants the variants only (two tests that a parallel ctest runs side by side).
#   exact_restart_run.sh <tevalvzo64> <source dir>
set -u
prog=$(readlink -f "$1")
src=$(readlink -f "$2")
work=${WORK:-$(mktemp -d)}
[ -n "${KEEP:-}" ] || trap 'rm -rf "$work"' EXIT
fail=0
check() { if ! eval "$1"; then echo "FAILED: $2"; fail=1; fi; }
# gone_levels_keep_flux <output dir>: some snow level of the soil column holds no snow and a flux
gone_levels_keep_flux() {
    python3 - "$1" <<'EOF'
import struct, sys
def stack(name):
    with open(sys.argv[1] + "/" + name, "rb") as f:
        b = f.read()
    d = struct.unpack("<%dd" % (len(b) // 8), b)
    return int(d[11]), d[12:]
levels, q = stack("snow_qdown.stk")
_, solid = stack("swes.stk")
# level 0 holds the column's sums
sys.exit(not any(i % (levels + 1) and solid[i] == 0 and q[i] != 0 for i in range(len(q))))
EOF
}
DAYS=${DAYS:-30} SPLIT_DAY=${SPLIT_DAY:-15} PART=${PART:-all}
. "$src/tests/e2e/exact_restart_common.sh"

for threads in ${THREADS:-1 4}; do
    [ "$PART" != variants ] || continue
    base="$work/t$threads"
    make_halves "$base" $threads
    make_second "$base/second" "$base/first"
    run "$base/second" $threads; rc=$?
    check "[ $rc -eq 0 ]" "second half exits with 0 ($threads threads, got $rc)"
    [ $rc -eq 0 ] || tail -20 "$base/second/console.txt"
    check_second "$base/cont" "$base/first" "$base/second" "$threads threads"
done
if [ "$PART" != threads ]; then
    # without the groundwater model the tracers' outputs restart exactly too
    groundwater=0
    base="$work/nogw"
    make_halves "$base" $threads
    make_second "$base/second" "$base/first"
    run "$base/second" $threads; rc=$?
    check "[ $rc -eq 0 ]" "second half without groundwater exits with 0 (got $rc)"
    check_second "$base/cont" "$base/first" "$base/second" "without groundwater, $threads threads"
    # irrigated (IRRIGATED in exact_restart_common.sh), four days split on 3 January: the state file carries
    # the rivers' and reservoirs' limits the routing left for the next step and the amounts method 3 goes on
    # with, before its date line, so that the irrigation, and all that its water reaches, go on as in the
    # continuous run
    days=4 split_day=3 irrigated=1
    base="$work/irrigated"
    make_halves "$base" $threads
    make_second "$base/second" "$base/first"
    check "grep -q '(irrigation: cells whose amount goes on' '$base/first/output/storage.ftz_0' &&
           ! grep -q '^0 (irrigation: cells whose amount goes on' '$base/first/output/storage.ftz_0' &&
           tail -1 '$base/first/output/storage.ftz_0' | grep -q '(date of the last step'" \
          "the irrigated first half's state file carries the irrigation's part, cells going on, before the date line"
    run "$base/second" $threads; rc=$?
    check "[ $rc -eq 0 ]" "irrigated second half exits with 0 (got $rc)"
    check_second "$base/cont" "$base/first" "$base/second" "irrigated, $threads threads"
    # irrigated, three days, the water works asking 5 m3/s of lake 2 (WATERWORKS in
    # exact_restart_common.sh): snow levels of the soil column melt away before the split, and each keeps
    # the flux of its last step with snow, which the second half reads back with the other snow stacks
    days=3 waterworks=5
    base="$work/waterworks"
    make_halves "$base" $threads
    make_second "$base/second" "$base/first"
    check "gone_levels_keep_flux '$base/first/output'" "the first half ends with snow levels gone that keep a flux"
    run "$base/second" $threads; rc=$?
    check "[ $rc -eq 0 ]" "second half with the water works exits with 0 (got $rc)"
    check_second "$base/cont" "$base/first" "$base/second" "irrigated, water works, $threads threads"
    days=4 waterworks=
    irrigated=0
    # the river-exchange variant (RIVER in exact_restart_common.sh, the groundwater model on) split on 3
    # January at 08 h, where the gauged tributary owes the soil's river infiltration: the routing's block
    # carries what it owes, and the second half goes on as the continuous run
    groundwater=1 days=3 split_day=3 river=1
    base="$work/river"
    make_halves "$base" $threads
    make_second "$base/second" "$base/first"
    check "grep -q '(water owed by reach 1, mm per step)' '$base/first/output/storage.ftz_0'" \
          "the river-exchange variant's first half ends owing water (the routing's block)"
    run "$base/second" $threads; rc=$?
    check "[ $rc -eq 0 ]" "river-exchange second half exits with 0 (got $rc)"
    check_second "$base/cont" "$base/first" "$base/second" "river exchange, $threads threads"
    river=0
fi
# THREADS (one count, for slow sanitizer builds) leaves out the comparison of the two counts
if [ -d "$work/t1" ] && [ -d "$work/t4" ]; then
    check "diff -r '$work/t1/second/output' '$work/t4/second/output' >/dev/null" \
          "second half with 4 threads equals the one with 1 thread byte for byte"
fi
exit $fail
