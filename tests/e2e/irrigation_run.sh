#!/usr/bin/env bash
# The example basin with its irrigation switched on. Irrigation draws on the unsaturated zone's tracer
# grids and the channel routing's arrays, which this program does not build yet: the run ends in the
# set-up with the irrigation model's own FATAL entry and code, never with a crash.
#   irrigation_run.sh <tevalvzo64> <source dir>
set -u
prog=$(readlink -f "$1")
src=$(readlink -f "$2")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail=0
check() { if ! eval "$1"; then echo "FAILED: $2"; fail=1; fi; }

# case: extra standard grids | expected code | expected text of the FATAL entry
run_case() {
    local name=$1 grids=$2 code=$3 text=$4
    local dir="$work/$name"
    "$src/scripts/make-example-run" "$dir" 1 >/dev/null
    python3 - "$dir/example.ctl" "$grids" <<'PY'
import sys
path, grids = sys.argv[1], [g for g in sys.argv[2].split(",") if g]
text = open(path).read()
# every cell of irrigation type 1: 24 mm/day from surface water on 1 January
text = text.replace("[irrigation]\n0       irrigation switch (0: off)\n60      time step (minutes)\n",
                    "[irrigation]\n1       irrigation switch\n60      time step\n"
                    "irr_gw.sta 1001  groundwater statistics\nirr_sw.sta 1001  surface-water statistics\n\n"
                    "[irrigation_table]\n1\n1 maize 1 2 20 3.45\n1\n1 1 24\n", 1)
lines = ["irr.asc irrigation_codes fillcode = 0 readcode = 0 defaultValue = 1 writecode = 0"]
lines += ["%s.asc %s fillcode = 0 readcode = 0 defaultValue = %s writecode = 0" % (g, g, v)
          for g, v in (x.split("=") for x in grids)]
head = "[standard_grids]\n"
at = text.index(head) + len(head)
end = text.index("\n", at)
count = int(text[at:end].split()[0])
text = text[:at] + str(count + len(lines)) + "\n" + "\n".join(lines) + text[end:]
open(path, "w").write(text)
PY
    (cd "$dir" && OMP_NUM_THREADS=2 "$prog" example.ctl -diagfile:diag.xml >console.txt 2>&1); local rc=$?
    check "[ $rc -eq $code ]" "$name: the run ends with code $code (got $rc)"
    check "grep -qF -- '$text' '$dir/console.txt'" "$name: the console names '$text'"
    check "grep -q 'level=\"0\"' '$dir/diag.xml'" "$name: the diagnostics file holds the FATAL entry"
    check "! grep -q 'Segmentation\|Aborted\|core dumped' '$dir/console.txt'" "$name: no crash"
    [ $fail -eq 0 ] || tail -15 "$dir/console.txt"
}

run_case soil_tracer_grids_present "" 60 "(Adress of array maxirrig[] is NULL"
run_case no_routing "Max_Pumping=10,irrigation_amounts=0,SB_1_grid=0.2,SBLOW_grid=0.1,SBHIGH_grid=0.3,ETR2ETP=1,concflux_tracer_1_input=0,concstor_tracer_1_unsatzon_model=0" \
    60 "(Adress of array maxirrig[] is NULL"
exit $fail
