#!/usr/bin/env bash
# The example basin with silting-up on (example_siltingup.ctl of scripts/make-example-run): its
# silting-up and soil outputs equal the expected files, its outputs with 1 and 4 threads are the same
# byte for byte, no cell's direct runoff of silting-up exceeds the water that reached it, the basin's
# water balance closes, and the same run with user formulas restating the built-in method writes the
# same outputs.
# UPDATE_EXPECTED=1 rewrites the expected files from the one-thread run.
#   siltingup_run.sh <tevalvzo64> <source dir>
set -u
prog=$(readlink -f "$1")
src=$(readlink -f "$2")
days=3
expected="$src/tests/e2e/expected_siltingup"
tolerances="$src/tests/e2e/tolerances.txt"
# E2E_THREADS: the thread counts to run, first and last compared (one count in slow sanitizer builds)
counts=${E2E_THREADS:-1 4}
lo=${counts%% *}
hi=${counts##* }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail=0
check() { if ! eval "$1"; then echo "FAILED: $2"; fail=1; fi; }
# the outputs compared with the expected files: silting-up's own, the water around it and the soil's runoff
kept="sdisp.zon qdsu.zon sdisp.asc rainpause.asc ekin.asc tsbb.asc qdsu.asc qdsu.sum throughfall.sum
      throughfall.zon qd.zon qi.zon qg.zon infex.zon infilt.zon pond.zon"

run_variant() {  # dir threads
    (cd "$1" && OMP_NUM_THREADS=$2 "$prog" example_siltingup.ctl -diagfile:diag.xml >console.txt 2>&1)
}

for threads in $counts; do
    dir="$work/t$threads"
    "$src/scripts/make-example-run" "$dir" "$days" >/dev/null
    run_variant "$dir" "$threads"; rc=$?
    check "[ $rc -eq 0 ]" "silting-up run with $threads threads exits with 0 (got $rc)"
    [ $rc -eq 0 ] || tail -20 "$dir/console.txt"
    check "! grep -q 'level=\"0\"' '$dir/diag.xml'" "a successful silting-up run has no FATAL line ($threads threads)"
done

if [ "${UPDATE_EXPECTED:-0}" = 1 ] && [ $fail -eq 0 ]; then
    rm -rf "$expected"
    mkdir -p "$expected"
    for f in $kept; do cp "$work/t$lo/output/$f" "$expected/"; done
    echo "expected files rewritten: $(ls "$expected" | wc -l) files"
fi
check "python3 '$src/tests/e2e/compare_outputs.py' '$tolerances' '$expected' '$work/t$lo/output'" \
      "silting-up outputs equal the expected files"
check "diff -r '$work/t$lo/output' '$work/t$hi/output' >/dev/null" \
      "silting-up outputs with $hi threads equal those with $lo thread byte for byte"

# the direct runoff of silting-up never exceeds the water that reached the cell (the throughfall
# before silting-up took its share), summed over the period; and some water did run off
check "python3 - '$work/t$lo/output' <<'PY'
import sys
def cells(path):
    lines = open(path).read().split(chr(10))
    return [float(v) for line in lines[6:] for v in line.split()]
out = sys.argv[1]
qdsu, water = cells(out + '/qdsu.sum'), cells(out + '/throughfall.sum')
assert len(qdsu) == len(water)
bad = [(q, w) for q, w in zip(qdsu, water) if q != -9999 and q > w + 1e-9 * max(1.0, w)]
sys.exit(1 if bad or max(qdsu) <= 0 else 0)
PY" "the direct runoff of silting-up stays below the water that reached every cell, and some ran off"

# the basin's water balance with silting-up on closes over days 2 and 3: its direct runoff reaches the
# soil's surface water and the runoff, nothing is lost or made between them (examples/basin_balance.py
# on two runs prepared by its balance_control(), ending with day 1 and day 3)
balance_ok=1
for d in 1 $days; do
    dir="$work/balance$d"
    "$src/scripts/make-example-run" "$dir" "$d" >/dev/null
    python3 - "$dir" "$src/examples" <<'PY'
import sys
sys.path.insert(0, sys.argv[2])
import basin_balance as bb
text = open(sys.argv[1] + "/example_siltingup.ctl").read()
open(sys.argv[1] + "/example.ctl", "w").write(bb.double_grids(bb.balance_control(text)))
PY
    (cd "$dir" && OMP_NUM_THREADS=$hi "$prog" example.ctl -diagfile:diag.xml >console.txt 2>&1) || balance_ok=0
done
check "[ $balance_ok -eq 1 ]" "the balance runs with silting-up exit with 0"
check "python3 '$src/examples/basin_balance.py' '$work/balance1' '$work/balance$days' --limit 0.5 --digits" \
      "the basin's water balance closes with silting-up on"

# user formulas restating method 2 with the soils' SU_PAR01..08: the same outputs
dir="$work/formulas"
"$src/scripts/make-example-run" "$dir" "$days" >/dev/null
python3 - "$dir/example_siltingup.ctl" <<'PY'
import sys
path = sys.argv[1]
text = open(path).read()
head = "[SiltingUpModel]\n"
start = text.index(head)
end = text.index("\n[", start + len(head))
section = text[start:end]
method = "2       method (1: built-in parameters"
assert method in section
section = section.replace(method, "3       method (1: built-in parameters", 1)
section += """
SiltingUpExpressions
{
  X = A;
  Y = B * K^C * (100*L)^D;
  W = (P > 0.05) * (P < 76.2) * (11.89 + 8.73 * LOG10(P + (P <= 0.05))) + (P >= 76.2) * 28.33;
  Z = (O > 0) * E * (100*L)^F * K^G * (O + (O <= 0))^H;
  V = (Y + (X - Y) * EXP(-Z * Q)) * R / 60;
}
"""
open(path, "w").write(text[:start] + section + text[end:])
PY
run_variant "$dir" "$hi"; rc=$?
check "[ $rc -eq 0 ]" "the run with user formulas exits with 0 (got $rc)"
[ $rc -eq 0 ] || tail -20 "$dir/console.txt"
check "diff -r '$work/t$lo/output' '$dir/output' >/dev/null" \
      "user formulas restating method 2 write the outputs of method 2 byte for byte"
diff -rq "$work/t$lo/output" "$dir/output" | head -5

exit $fail
