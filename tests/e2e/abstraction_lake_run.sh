#!/usr/bin/env bash
# The abstractions at a lake's outlet book what the lake gave them. Lake 2 of the example feeds a farm's
# pump (abstraction 3) and the water works (abstraction 4); its balance starts from what its cells hold
# after the step's evaporation and exchange with the soil, which can be less than the abstractions were
# worked out from:
#   drained  the example with surface routing, irrigated from the rivers (24 mm on 2 July, method 3 of
#            the groundwater model, P x 0.1): the irrigation empties lake 2, which refills
#   works    the example without irrigation or rain, the water works asking 5 m3/s every hour
#   emptied  a reservoir without lake at the outlet of TG 3 that the irrigation empties
# In each, from the end of the first day to the end of the last: the run exits with 0, the channels
# and lakes close within 20 m3, in every step the abstractions' tables book no more than lake 2's
# "Abstr" column (within the tables' six digits) and no abstraction or reservoir table holds a value
# below 0; the end of the run tells the abstractions given less than they asked once (in the works
# run the water works, with its table's figures).
#   abstraction_lake_run.sh <tevalvzo64> <source dir>
set -u
prog=$(readlink -f "$1")
src=$(readlink -f "$2")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail=0
check() { if ! eval "$1"; then echo "FAILED: $2"; fail=1; fi; }

one_run() {  # dir variant last-day
    local dir=$1 last=$3
    "$src/scripts/make-example-run" "$dir" 366 >/dev/null || return 1
    case $2 in
        drained)
            cp "$dir/example_surfrout.ctl" "$dir/example.ctl"
            python3 "$src/tests/e2e/irrigated_example.py" "$dir/example.ctl" 2 --flow 3 --routing 2 --balance \
                --rain 0.1 --date "7 2 24" --days 7 1 "$last" || return 1 ;;
        works)
            awk 'BEGIN { FS = OFS = "\t" } NR > 2 { $NF = 5 } { print }' "$dir/meteo/abstraction.dat" \
                >"$dir/meteo/abstraction.tmp" && mv "$dir/meteo/abstraction.tmp" "$dir/meteo/abstraction.dat" || return 1
            python3 "$src/tests/e2e/irrigated_example.py" "$dir/example.ctl" 0 --balance --rain 0 \
                --days 7 1 "$last" || return 1 ;;
        emptied)
            python3 "$src/tests/e2e/irrigated_example.py" "$dir/example.ctl" 2 --flow 0 --routing 2 --balance \
                --date "7 2 200" --reservoir --days 7 1 "$last" || return 1 ;;
    esac
    (cd "$dir" && OMP_NUM_THREADS=1 "$prog" example.ctl -diagfile:diag.xml >console.txt 2>&1)
}
variants="drained:10 works:2 emptied:10"
for v in $variants; do
    name=${v%%:*}
    for run in start:1 end:${v##*:}; do
        (one_run "$work/$name/${run%%:*}" "$name" "${run##*:}"; echo $? >"$work/$name.${run%%:*}.rc") &
    done
done
wait
for v in $variants; do
    name=${v%%:*}
    end="$work/$name/end"
    for part in start end; do
        check "[ \"\$(cat '$work/$name.$part.rc')\" = 0 ]" "the $name run to its $part exits with 0"
    done
    # the run's end tells, once, each abstraction lake 2 gave less than it asked: the water works of
    # the works run in every step, what it asked and what its table books
    check "python3 - '$end' '$name' <<'PY'
import html, os, re, sys
run, name = sys.argv[1], sys.argv[2]
diag = html.unescape(open(os.path.join(run, 'diag.xml')).read())
head = 'the abstractions given less than they asked over the run: '
told = diag.count(head)
lines = {int(m[0]): m[1:] for m in re.findall(
    r'  abstraction (\d+) \(([a-z_]+), TG 2\): asked (\S+) m3, given (\S+) m3, less in (\d+) of (\d+) steps', diag)}
rows = open(os.path.join(run, 'output', 'abstraction_4.txt')).read().splitlines()[3:]
q = [float(r.split('\t')[4]) for r in rows]
bad = told > 1
if name == 'works':
    short = sum(1 for v in q if v < 5 * (1 - 1e-5))
    if told != 1 or 4 not in lines:
        print('works: no INFO names the water works'); sys.exit(1)
    mode, asked, given, less, steps = lines[4]
    if (mode != 'from_file' or abs(float(asked) - 5 * 3600 * len(q)) > 1e-5 * float(asked) or
            abs(float(given) - 3600 * sum(q)) > 1e-5 * float(asked) or int(steps) != len(q) or
            int(less) != short or short == 0):
        print('works: the INFO', lines[4], 'against the table:', len(q), 'steps,', short, 'short,', 3600 * sum(q), 'm3')
        bad = True
print(name + ':', 'told' if told else 'nothing told', sorted(lines))
sys.exit(1 if bad else 0)
PY" "$name: the end of the run tells each abstraction given less than it asked once, the water works' figures its table's"
    check "python3 - '$end/output' <<'PY'
import glob, os, sys
out = sys.argv[1]
def rows(name):
    lines = open(os.path.join(out, name)).read().splitlines()
    head = lines[0].split('\t')
    return [dict(zip(head, line.split('\t'))) for line in lines[3:]]
bad = 0
for path in sorted(glob.glob(os.path.join(out, 'abstraction_*.txt')) + glob.glob(os.path.join(out, 'lake_*.txt'))):
    for r in rows(os.path.basename(path)):
        for key in ('m^3/s', 'Abstr[m3]', 'Irrig[m3]', 'Qout[m3]', 'V[m3]'):
            if key in r and float(r[key]) < 0:
                print(os.path.basename(path), 'below 0:', key, r[key], r['MM'], r['DD'], r['HH']); bad = 1
lake, pump, works = rows('lake_2.txt'), rows('abstraction_3.txt'), rows('abstraction_4.txt')
if not (len(lake) == len(pump) == len(works) > 0):
    print('the tables of lake 2 and its abstractions differ in length'); bad = 1
for l, p, w in zip(lake, pump, works):
    given, booked = float(l['Abstr[m3]']), (float(p['m^3/s']) + float(w['m^3/s'])) * 3600
    if booked > given + 1e-5 * max(given, 1.0):
        print('%s %s %s h: the abstractions book %.6g m3, lake 2 gave %.6g' % (l['MM'], l['DD'], l['HH'], booked, given))
        bad = 1
sys.exit(bad)
PY" "$name: no table below 0, and lake 2's abstractions book no more than it gave"
    python3 "$src/examples/basin_balance.py" "$work/$name/start" "$end" --limit 0.5 --routing-limit 0.1 \
        >"$work/$name.balance" || { echo "FAILED: $name: basin_balance.py"; fail=1; }
    echo "== $name"
    sed -n '/^channels and lakes/,$p' "$work/$name.balance" | grep -E '^abstractions|^residual'
    check "sed -n '/^channels and lakes/,\$p' '$work/$name.balance' |
           awk '\$1 == \"residual\" && \$2 != \"%\" { found = 1; v = \$2 < 0 ? -\$2 : \$2; if (v > 20) bad = 1 }
                END { exit !(found && !bad) }'" "$name: the channels and lakes close within 20 m3"
done
exit $fail
