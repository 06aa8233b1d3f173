#!/usr/bin/env bash
# The example basin in spin-up mode: a temperature pre-spin-up that sets the soil temperatures, the
# period run twice, response units over elevation classes and
# soil types. The unit grids equal a classification made apart and the expected files, the outputs
# with 1 and 4 threads are byte for byte the same. UPDATE_EXPECTED=1 rewrites the expected unit grids.
#   spinup_run.sh <tevalvzo64> <source dir>
set -u
prog=$(readlink -f "$1")
src=$(readlink -f "$2")
days=2
expected="$src/tests/e2e/expected_spinup"
# E2E_THREADS: the thread counts to run, first and last compared (one count in slow sanitizer builds)
counts=${E2E_THREADS:-1 4}
lo=${counts%% *}
hi=${counts##* }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail=0
check() { if ! eval "$1"; then echo "FAILED: $2"; fail=1; fi; }

for threads in $counts; do
    dir="$work/t$threads"
    "$src/scripts/make-example-run" "$dir" "$days" >/dev/null
    python3 - "$dir/example.ctl" "$src/examples" <<'PY'
import sys
path = sys.argv[1]
sys.path.insert(0, sys.argv[2])
import basin_balance as bb
# a spin-up runs without lakes: no level can set a lake, and the data assimilation's reservoir rule goes
text = bb.without_reservoir_rules(open(path).read())
section = """[SpinUp]
1       spin-up switch
1 2     temperature pre-spin-up, repetitions
2       classification grids
elevation_model 100 linear
soil_types 1 linear

"""
text = text.replace("[region_transition_distance]", section + "[region_transition_distance]", 1)
# the temperature pre-spin-up steps the air temperature alone: it comes first among the inputs
names = "[meteo_names]\nprecipitation\ntemperature\n"
assert names in text
text = text.replace(names, "[meteo_names]\ntemperature\nprecipitation\n", 1)
open(path, "w").write(text)
PY
    (cd "$dir" && OMP_NUM_THREADS=$threads "$prog" example.ctl -diagfile:diag.xml >console.txt 2>&1); rc=$?
    check "[ $rc -eq 0 ]" "spin-up run with $threads threads exits with 0 (got $rc)"
    [ $rc -eq 0 ] || tail -20 "$dir/console.txt"
    check "! grep -q 'level=\"0\"' '$dir/diag.xml'" "a successful spin-up run has no FATAL line ($threads threads)"
    check "[ \$(grep -c 'SpinUp reached end of defined time range for run #1' '$dir/console.txt') -eq 1 ]" \
          "the period is repeated once ($threads threads)"
    check "python3 '$src/tests/e2e/check_units.py' '$dir' 100 >/dev/null" \
          "unit grids equal the classification made apart ($threads threads)"
    check "[ \$(grep -c 'pre-SpinUp reached end of defined time range' '$dir/console.txt') -eq 1 ]" \
          "the temperature pre-spin-up runs once ($threads threads)"
    for f in FreezingDegreeDays thawingDegreeDays AnnualTemperature Soil_Temperature_Stack; do
        check "[ -s '$dir/output/$f' ]" "the pre-spin-up writes $f ($threads threads)"
    done
done
for f in FreezingDegreeDays thawingDegreeDays AnnualTemperature Soil_Temperature_Stack soil_temperature.stack; do
    check "cmp -s '$work/t$lo/output/$f' '$work/t$hi/output/$f'" "$f with 4 threads equals that with 1 thread"
done

if [ "${UPDATE_EXPECTED:-0}" = 1 ] && [ $fail -eq 0 ]; then
    mkdir -p "$expected"
    cp "$work/t$lo/output/All_HydrologicResponseUnits" "$work/t$lo/output/Master_HydrologicResponseUnits" "$expected/"
fi
for f in All_HydrologicResponseUnits Master_HydrologicResponseUnits; do
    check "cmp -s '$expected/$f' '$work/t$lo/output/$f'" "$f equals the expected file"
done
check "diff -r '$work/t$lo/output' '$work/t$hi/output' >/dev/null" \
      "spin-up outputs with 4 threads equal those with 1 thread byte for byte"

# A SIGTERM, as a scheduler sends it, in the third of 30 repetitions of four hours: the run ends with
# its step, saving, and starts no further repetition (the menu's answer 1 would end each at that step).
dir="$work/sigterm"
cp -r "$work/t$lo" "$dir"
rm -f "$dir"/output/* "$dir"/console.txt "$dir"/diag.xml
sed -i -e 's/^1 2     temperature pre-spin-up, repetitions$/0 30    temperature pre-spin-up, repetitions/' \
       -e 's/^endday = .*/endday = 1/' -e 's/^endhour = .*/endhour = 3/' "$dir/example.ctl"
check "grep -q '^0 30 ' '$dir/example.ctl' && grep -q '^endhour = 3$' '$dir/example.ctl'" "the run of 30 repetitions is set"
(cd "$dir" && OMP_NUM_THREADS=$lo exec "$prog" example.ctl -diagfile:diag.xml </dev/null >console.txt 2>&1) &
pid=$!
# the third repetition has begun (a sanitizer build takes minutes to it)
while kill -0 $pid 2>/dev/null && ! grep -q 'for run #2,' "$dir/console.txt" 2>/dev/null; do sleep 0.1; done
kill -TERM $pid
wait $pid; rc=$?
check "[ $rc -eq 99 ]" "a SIGTERM in a spin-up ends the run with 99 (got $rc)"
check "grep -q 'SpinUp ended by SIGTERM in repetition 3 of 30: no further repetition starts' '$dir/console.txt'" \
      "the run says in which repetition the SIGTERM ended it"
check "! grep -q 'for run #3,' '$dir/console.txt'" "no further repetition starts after the SIGTERM"
check "grep -q 'reached end of simulation sucessfully' '$dir/console.txt'" "the run saves as it ends"
check "xmllint --noout '$dir/diag.xml'" "the diagnostics file of the run ended by SIGTERM is well-formed"
[ $fail -eq 0 ] || tail -20 "$dir/console.txt"

exit $fail
