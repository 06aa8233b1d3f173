#!/usr/bin/env bash
# The example basin with its irrigation switched on. Irrigation draws on the unsaturated zone's tracer
# grids and the channel routing's limits: with the example's routing the run goes to its end and the
# river and the lakes give no more than the routing let them, a grid "Max_Pumping" of the control file
# is used beside the soil's own with one WARNING, and the soil's grid "irrigation_amounts" is written once
# a step with the water applied; with the routing switched off the run ends in the set-up with the
# irrigation model's own FATAL entry and code, never with a crash.
#   irrigation_run.sh <tevalvzo64> <source dir>
set -u
prog=$(readlink -f "$1")
src=$(readlink -f "$2")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail=0
check() { if ! eval "$1"; then echo "FAILED: $2"; fail=1; fi; }

# case: routing method | extra standard grids | expected code | expected text of the FATAL entry |
# write code of the soil's "irrigation_amounts" (default 0)
run_case() {
    local name=$1 routing=$2 grids=$3 code=$4 text=$5 writegrid=${6:-0}
    local dir="$work/$name"
    "$src/scripts/make-example-run" "$dir" 1 >/dev/null
    python3 - "$dir/example.ctl" "$grids" "$routing" "$writegrid" <<'PY'
import sys
path, grids = sys.argv[1], [g for g in sys.argv[2].split(",") if g]
text = open(path).read()
old = "irrig.asc      name of the IRRIG-Grids\n0       Writegrid"
text = text.replace(old, old[:-len("0       Writegrid")] + sys.argv[4] + "       Writegrid", 1)
head = "[routing_model]\n"
at = text.index(head) + len(head)
text = text[:at] + sys.argv[3] + text[text.index(" ", at):]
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
    if [ "$code" -eq 0 ]; then
        check "! grep -q 'level=\"0\"' '$dir/diag.xml'" "$name: a successful run has no FATAL line"
        case ",$grids," in
        *,Max_Pumping=*)
            check "[ \$(grep -c 'level=\"2\" description= \"the grid &quot;Max_Pumping&quot; of the control file is used as an upper limit beside the computed one' \
                    '$dir/diag.xml') -eq 1 ]" "$name: one WARNING says the grid Max_Pumping of the control file caps beside the computed one" ;;
        esac
    else
        check "grep -qF -- '$text' '$dir/console.txt'" "$name: the console names '$text'"
        check "grep -q 'level=\"0\"' '$dir/diag.xml'" "$name: the diagnostics file holds the FATAL entry"
    fi
    check "! grep -q 'Segmentation\|Aborted\|core dumped' '$dir/console.txt'" "$name: no crash"
    [ $fail -eq 0 ] || tail -15 "$dir/console.txt"
}

grids="Max_Pumping=10,irrigation_amounts=0,SB_1_grid=0.2,SBLOW_grid=0.1,SBHIGH_grid=0.3,ETR2ETP=1,concflux_tracer_1_input=0,concstor_tracer_1_unsatzon_model=0"
run_case soil_tracer_grids_present 0 "" 60 "(Adress of array maxirrig[] is NULL"
run_case no_routing 0 "$grids" 60 "(Adress of array maxirrig[] is NULL"
run_case with_routing 2 "$grids" 0 ""
run_case amounts_written 2 "" 0 "" 2

# the soil's "irrigation_amounts" with its write code 2: one grid a step (none a second time, "_001"),
# whose mean over the basin's cells is the surface water of the table; 24 mm on the day, some of it
# delivered
check "python3 - '$work/amounts_written/output' <<'PY'
import os, sys
out = sys.argv[1]
names = sorted(n for n in os.listdir(out) if n.startswith('irrig_'))
ok = names == ['irrig_20200101.%02d00' % h for h in range(24)]
table = [float(l.split(chr(9))[4]) for l in open(out + '/irr_sw.sta') if l.split(chr(9))[0].strip().isdigit()]
for name, expected in zip(names, table):
    cells = [float(v) for l in open(os.path.join(out, name)).read().split(chr(10))[6:] for v in l.split()
             if v != '-9999']
    ok = ok and abs(sum(cells) / len(cells) - expected) < 6e-5
sys.exit(0 if ok and len(table) == 24 and sum(table) > 1 else 1)
PY" "amounts_written: one grid irrig_<date>.<hhmm> a step, holding the water applied"

# the river and the lakes give what the routing let them: the surface water of a step (basin mean) is
# at most the outlet's routed water of the step before (over the whole basin) with that step's own
# withdrawal added back, which the routing took out after working out the limit, and the water the
# lakes held at the end of the step before; some water is taken, from the lakes too. Where the outlet's
# flow fell below that limit the water applied still leaves it: its routed water is below 0 by no more
# than the step's withdrawal
check "python3 - '$work/with_routing/output' '$work/with_routing/grids/zones.asc' <<'PY'
import sys
def column(path, col):
    return [float(l.split(chr(9))[col]) for l in open(path) if l.split(chr(9))[0].strip().isdigit()]
out = sys.argv[1]
cells = sum(1 for l in open(sys.argv[2]).read().split(chr(10))[6:] for v in l.split() if v != '-9999')
mm = 1000.0 / (cells * 100.0 * 100.0)  # m3 over the basin
taken, routed = column(out + '/irr_sw.sta', 4), column(out + '/qrouted.zon', 6)
lakes = [v1 + v2 for v1, v2 in zip(column(out + '/lake_1.txt', 6), column(out + '/lake_2.txt', 6))]
from_lakes = sum(column(out + '/lake_2.txt', 13))
ok = len(taken) == 24 and len(routed) == 24 and max(taken) > 0 and from_lakes > 0
ok = ok and all(r + t >= 0 for r, t in zip(routed, taken))
ok = ok and all(taken[t] <= routed[t - 1] + taken[t - 1] + mm * lakes[t - 1] + 1e-4 for t in range(1, len(taken)))
sys.exit(0 if ok else 1)
PY" "with_routing: every step's river and lake withdrawal lies within the routing's limit"
exit $fail
