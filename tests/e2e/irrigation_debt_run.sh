#!/usr/bin/env bash
# Reaches that the irrigation draws from while they recede give no more than enters them: in the
# irrigated example (examples/basin_balance.py's outputs, the groundwater model on) from the end of
# day 1 to the end of day 4 of a July with method 2's schedule from the river (10 mm on 2 July: the
# gauged tributary 1 and the lakes' subbasin 2 recede below their limits), of a January irrigated
# from the rivers on 2 January (24 mm: the outlet, subbasin 3, too), and of a July whose reservoir at
# the outlet of TG 3 (subbasin 3, 0.45 of its catchment, the only one irrigated: 24 mm on 2 July)
# empties: no routed discharge lies below -1e-9 mm, the land and the channels close their balance
# (what the reaches owe a store of the channels), and the reservoir gives the irrigation what the
# cells of subbasin 3 book.
#   irrigation_debt_run.sh <tevalvzo64> <source dir>
set -u
prog=$(readlink -f "$1")
src=$(readlink -f "$2")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail=0
check() { if ! eval "$1"; then echo "FAILED: $2"; fail=1; fi; }

one_run() {  # dir variant last-day
    local dir=$1 month=7 options=()
    case $2 in
        july) options=(--entry "1 maize 2 {origin} 20 3.45 starting from 07 02 with 10 mm 3 times every 3 days") ;;
        january) month=1 ;;
        reservoir) options=(--date "7 2 24" --reservoir --only 3) ;;
    esac
    "$src/scripts/make-example-run" "$dir" 366 >/dev/null
    python3 "$src/tests/e2e/irrigated_example.py" "$dir/example.ctl" 2 --flow 3 --routing 2 --balance \
        --days $month 1 "$3" "${options[@]}" || return 1
    (cd "$dir" && OMP_NUM_THREADS=1 "$prog" example.ctl -diagfile:diag.xml >console.txt 2>&1)
}
for name in july january reservoir; do
    for run in start:1 end:4; do
        (one_run "$work/$name/${run%%:*}" $name ${run##*:}; echo $? >"$work/$name.${run%%:*}.rc") &
    done
    wait
done
for name in july january reservoir; do
    for part in start end; do
        check "[ \"\$(cat '$work/$name.$part.rc')\" = 0 ]" "the $name run to its $part exits with 0"
    done
    end="$work/$name/end"
    check "awk '\$1 ~ /^[0-9]+\$/ { for (i = 5; i <= NF; i++) if (\$i < -1e-9) { print FILENAME \": \" \$0; bad = 1 } }
               END { exit bad }' '$end/output/qrouted.zon'" "$name: no routed discharge below -1e-9 mm"
    echo "== $name"
    python3 "$src/examples/basin_balance.py" "$work/$name/start" "$end" --limit 0.5 --routing-limit 0.1 \
        >"$work/$name.balance" || fail=1
    grep -E '^FAILED|^residual|^d debts' "$work/$name.balance"
done
# 2 July 00 h: the reservoir gives the 1 mm of subbasin 3's cells (0.45 of the 71.16 km2 of TG 3)
check "awk -F'\t' '\$2 == 7 && \$3 == 2 && \$4 == 0 { ok = \$14 > 32000 && \$14 < 32040; exit }
                   END { exit !ok }' '$work/reservoir/end/output/res_3.txt'" \
      "the reservoir gives the irrigation of 2 July 00 h what subbasin 3's cells book (32 020 m3)"
exit $fail
