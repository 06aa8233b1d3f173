#!/usr/bin/env bash
# The date line of the state file: the example split as the exact restart splits it, over two days at
# 2 January 08 h. The first half's state file ends with the date of its last step (2 January 07 h)
# and its time step. A second half that starts at 08 h continues without a word; one that starts 6
# hours early (02 h: six hours run twice) or 6 hours late (14 h: six hours run by neither) still runs,
# with one WARNING naming the state's date, the run's start and the step after the state's; a state
# file written before the line (the line taken out) reads as before, without the WARNING. A second half
# of 30-minute steps is warned as well and refused (code 71): with the soil's block read first (read
# control 1) and with only the routing's block read (read control 3), the refusal names the state's
# 60-minute step and its date. A first half that ends on its first day names the day of its land-use
# parameters in the line before its date line.
#   restart_date_run.sh <tevalvzo64> <source dir>
set -u
prog=$(readlink -f "$1")
src=$(readlink -f "$2")
work=${WORK:-$(mktemp -d)}
[ -n "${KEEP:-}" ] || trap 'rm -rf "$work"' EXIT
fail=0
check() { if ! eval "$1"; then echo "FAILED: $2"; fail=1; fi; }
DAYS=2 SPLIT_DAY=2 SPLIT_HOUR=8
. "$src/tests/e2e/exact_restart_common.sh"
threads=${THREADS:-2}
date_line='2020 1 2 7 0 60 (date of the last step: year, month, day, hour, minute; time step in minutes)'

make_halves "$work" "$threads"
check "[ \"\$(tail -1 '$work/first/output/storage.ftz_0')\" = '$date_line' ]" \
      "the first half's state file ends with the date of its last step and its time step"

# second <name> <start hour> [sed edits of the control file]: a second half started at that hour, run
second() {
    local dir="$work/$1" hour=$2
    shift 2
    make_second "$dir" "$work/first"
    sed -i "s/^starthour = .*/starthour = $hour/" "$dir/example.ctl"
    [ $# -eq 0 ] || sed -i "$@" "$dir/example.ctl"
    cp "$dir/grids/landuse.asc_2020010100" "$dir/grids/landuse.asc_20200102$(printf %02d "$hour")"
    run "$dir" "$threads"
}
# warnings <dir>: the WARNINGs of its diagnostics file about the state file's date
warnings() { grep -c 'level="2" description= "the state file ./grids/storage.ftz_0 holds' "$1/diag.xml"; }

second continued 8; rc=$?
check "[ $rc -eq 0 ]" "the second half from 08 h exits with 0 (got $rc)"
check "[ \"\$(warnings '$work/continued')\" = 0 ]" "the second half from 08 h is not warned"
check "[ \"\$(tail -1 '$work/continued/output/storage.ftz_0')\" = '2020 1 2 23 0 60 ${date_line#* * * * * * }' ]" \
      "the second half's state file ends with the date of its own last step"

for case in "early 2 the 6 hours from 2.1.2020 02:00 run a second time" \
            "late 14 the 6 hours from 2.1.2020 08:00 are run by neither"; do
    read -r name hour said <<<"$case"
    second "$name" "$hour"; rc=$?
    check "[ $rc -eq 0 ]" "the second half 6 hours $name exits with 0 (got $rc)"
    check "[ \"\$(warnings '$work/$name')\" = 1 ]" "one WARNING for the second half 6 hours $name"
    check "grep -q 'holds the state after the step of 2.1.2020 07:00, but this run starts at 2.1.2020 $(printf %02d "$hour"):00, not at the step after it, 2.1.2020 08:00: $said' '$work/$name/diag.xml'" \
          "the WARNING names the state's date, the start and the step after the state's ($name)"
done

# a state file written before the date line: read as before
make_second "$work/older" "$work/first"
sed -i '$d' "$work/older/grids/storage.ftz_0"
check "! grep -q '(date of the last step' '$work/older/grids/storage.ftz_0'" "the older state file holds no date line"
sed -i "s/^starthour = .*/starthour = 2/" "$work/older/example.ctl"
cp "$work/older/grids/landuse.asc_2020010100" "$work/older/grids/landuse.asc_2020010202"
run "$work/older" "$threads"; rc=$?
check "[ $rc -eq 0 ]" "the older state file is read (got $rc)"
check "[ \"\$(warnings '$work/older')\" = 0 ]" "the older state file is read without the WARNING"

# a run of 30-minute steps: every step of the control file halved
half=(-e 's/^timestep = 60/timestep = 30/'
      -e 's/^60\([[:space:]]*\(time step\|min_to_int_end\|time interval in minutes\)\)/30\1/')
for read in 1 3; do
    second "steps$read" 8 "${half[@]}" \
        -e "/^\[unsatzon_model\]/,/^\[/ s/^1\([[:space:]]*read control parameter for storage grids\)/$read\1/"
    rc=$?
    check "[ $rc -eq 71 ]" "the 30-minute second half (read control $read) is refused with 71 (got $rc)"
    check "[ \"\$(warnings '$work/steps$read')\" = 1 ]" "one WARNING for the 30-minute second half (read control $read)"
    check "grep -q 'level=\"0\" description= \"the state file ./grids/storage.ftz_0 was written by a run of 60-minute steps, the last of them 2.1.2020 07:00; this run has 30-minute steps' '$work/steps$read/diag.xml'" \
          "the refusal names the state's step and date (read control $read)"
done
check "grep -q 'maxzeit of actual subbasin' '$work/steps1/diag.xml'" "read control 1: the soil's block refuses the state"
check "grep -q 'error reading reservoir state in file ./grids/storage.ftz_0' '$work/steps3/diag.xml'" \
      "read control 3: the routing's block refuses the state (the reservoirs' running averages of another step)"

# the land-use line: a first half that ends before the end of its first day (1 January 07 h) holds the
# land-use parameters its set-up filled for 1 January, not those of the day before its next step's, and
# says so before its date line; one that ends on its second day holds those of the day before and
# writes none
"$src/scripts/make-example-run" "$work/short" 2 >/dev/null
sed "s|^endday = .*|endday = 1|" "$work/first/example.ctl" >"$work/short/example.ctl"
run "$work/short" "$threads"; rc=$?
check "[ $rc -eq 0 ]" "the first half of 8 hours exits with 0 (got $rc)"
check "[ \"\$(tail -2 '$work/short/output/storage.ftz_0')\" = '2020 1 1 (land use: the day whose parameters the run holds: year, month, day)
2020 1 1 7 0 60 ${date_line#* * * * * * }' ]" \
      "the first half of 8 hours names the day of its land-use parameters before its date line"
check "! grep -q '(land use: ' '$work/first/output/storage.ftz_0'" "the first half to 2 January 07 h writes no land-use line"
exit $fail
