#!/usr/bin/env bash
# Exact restart of the snow model: the example basin with its dynamic glaciers, snow fed by the
# meteorological inputs only (no interception), run continuously over three days and split at the
# end of its glacier evaluation day (2 January). The first half writes every snow, glacier and
# permafrost state grid and the firn stack at its end as double binary files, the second half reads
# them. The second half's snow tables, grids and "[snow_model]" block equal the continuous run's byte
# for byte, with 1 and with 4 threads, without the example's tracers, its layered snow and its lakes. The soil model's state is not restarted (its read control stays
# 0, so the snow block is not read back here: its storages are still empty at the split in January).
#   snow_restart_run.sh <tevalvzo64> <source dir>
set -u
prog=$(readlink -f "$1")
src=$(readlink -f "$2")
work=${WORK:-$(mktemp -d)}
[ -n "${KEEP:-}" ] || trap 'rm -rf "$work"' EXIT
fail=0
check() { if ! eval "$1"; then echo "FAILED: $2"; fail=1; fi; }

# edit <control file> <mode>: mode "all" (state written at the end), "second" (state read, from 3 January)
edit() {
    python3 - "$1" "$2" "$src/examples" <<'EOF'
import re, sys
path, mode = sys.argv[1], sys.argv[2]
sys.path.insert(0, sys.argv[3])
import basin_balance as bb
# without lakes (below) a level cannot set a lake: the data assimilation's reservoir rule goes too
lines = bb.without_reservoir_rules(open(path).read()).split("\n")
second = mode == "second"
out, section, count_at = [], "", None
state_grids = {"theta.stack", "hh.stack", "hgeo.stack", "gwstand.asc", "gwtheta.asc", "gwlevel.asc",
               "deltagw.asc"}
previous = ""
for line in lines:
    s = line.strip()
    if s.startswith("["):
        section = s.split("]")[0] + "]"
    if section == "[substance_transport]" and not s.startswith("["):
        # the water's state restarts here; the tracers' restart has its own variant
        if "number of tracers" in s:
            line = "0       number of tracers"
        elif s and not s.startswith("#"):
            previous = s
            continue
    if line.startswith("WriteAsciiGrids ="):
        line = "WriteAsciiGrids = 0"
    elif line.startswith("WriteDoubleGrids ="):
        line = "WriteDoubleGrids = 1"
    elif second and line.startswith("startday ="):
        line = "startday = 3"
    elif section == "[standard_grids]" and re.fullmatch(r"\d+", s):
        line = str(int(s) + 2 - 1)
    elif section == "[standard_grids]" and s.split()[1:2] == ["lake_codes"]:
        # no lakes: whether snow falls on a lake cell depends on its pond, a soil state not restarted here
        continue
    elif section == "[standard_grids]" and s.startswith("albedo.asc albedo"):
        line = "albedo.asc albedo fillcode = 0 readcode = %d defaultValue = 0.2 writecode = 3" % (1 if second else 0)
        line += "\nsnow_free_days.asc SnowFreeDaysGrid fillcode = 0 readcode = %d defaultValue = 0 writecode = 3" % (1 if second else 0)
        line += "\nsnow_cover_days.asc SnowCoverDaysGrid fillcode = 0 readcode = %d defaultValue = 0 writecode = 3" % (1 if second else 0)
    elif section == "[LayeredSnowModel]" and "switch (0: no layered snow" in s:
        # layered snow keeps the pack in the soil model's stacks, which are not restarted here
        line = "0       switch (0: no layered snow; 1 needs [heat_transfer] on)"
    elif section == "[interception_model]" and s.endswith("flow control parameter (0: no interception)"):
        line = "0       flow control parameter (0: no interception)"
    elif second and "readgrid for storage grids" in s:
        line = "1       readgrid for storage grids"
    elif second and "read grid parameter for glacier model" in s:
        line = "1       read grid parameter for glacier model"
    elif section == "[unsatzon_model]" and previous.split()[:1] and previous.split()[0] in state_grids and s.endswith("Writegrid"):
        line = "3       Writegrid"
    out.append(line)
    previous = s
open(path, "w").write("\n".join(out))
EOF
}

run() {  # dir threads
    (cd "$1" && OMP_NUM_THREADS=$2 "$prog" example.ctl -diagfile:diag.xml >console.txt 2>&1)
}

for threads in ${THREADS:-1 4}; do
    base="$work/t$threads"
    for part in cont first second; do
        "$src/scripts/make-example-run" "$base/$part" 3 >/dev/null
        edit "$base/$part/example.ctl" "$([ $part = second ] && echo second || echo all)"
    done
    sed -i -e 's|^endday = .*|endday = 2|' "$base/first/example.ctl"
    run "$base/cont" $threads; rc=$?
    check "[ $rc -eq 0 ]" "continuous run exits with 0 ($threads threads, got $rc)"
    [ $rc -eq 0 ] || tail -20 "$base/cont/console.txt"
    run "$base/first" $threads; rc=$?
    check "[ $rc -eq 0 ]" "first half exits with 0 ($threads threads, got $rc)"
    [ $rc -eq 0 ] || tail -20 "$base/first/console.txt"
    check "grep -q 'glaciers changed, updating glaicerlist now' '$base/first/diag.xml'" \
          "the first half ends with the annual glacier update ($threads threads)"
    # the first half's end states are the second half's initial states
    cp -r "$base/first/output/." "$base/second/grids/"
    # the land-use map of the month, under the name of the second half's first step
    cp "$base/second/grids/landuse.asc_2020010100" "$base/second/grids/landuse.asc_2020010300"
    run "$base/second" $threads; rc=$?
    check "[ $rc -eq 0 ]" "second half exits with 0 ($threads threads, got $rc)"
    [ $rc -eq 0 ] || tail -20 "$base/second/console.txt"
    check "grep -q '^\[snow_model\]' '$base/first/output/storage.ftz_0'" "the first half writes the snow block ($threads threads)"
    # snow and glacier tables (daily lines of 3 January), grids at the end, and the block
    for f in snow_storage.zon snow_days.zon snow_age.zon albedo.zon snow_temp.zon surf_temp.zon p_snow.zon \
             p_rain.zon snow_outflow.zon melt_only.zon input_mass.zon deposition.zon glacier_firn.zon glacier_ice.zon \
             glacier_runoff.zon snow_on_glacier.zon firn_we.zon glacier_mb.zon glacier_mb_glacierpart.zon \
             snow_without_glaciers.zon thaw_depth.zon; do
        check "[ -s '$base/cont/output/$f' ]" "$f written ($threads threads)"
        check "[ \$(grep -cP '^2020\t *1\t *3\t' '$base/cont/output/$f') -gt 0 ]" "$f has lines of 3 January ($threads threads)"
        check "diff <(grep -P '^2020\t *1\t *3\t' '$base/cont/output/$f') <(grep -P '^2020\t *1\t *3\t' '$base/second/output/$f') >/dev/null" \
              "$f of 3 January equal to the continuous run's ($threads threads)"
    done
    for f in snow_solid snow_liquid snow_total snow_days snow_age snow_temp surf_temp glacier_snow_solid \
             glacier_snow_liquid glacier_snow_total glacier_surf_temp glacier_snow_temp glacier_mb glacier_mb_old \
             firn GlacierizedCells GlacierCodes; do
        for g in "$base/cont/output/$f".asc "$base/cont/output/$f".stk; do
            [ -e "$g" ] || continue
            check "cmp -s '$g' '$base/second/output/$(basename "$g")'" "$(basename "$g") equal ($threads threads)"
        done
    done
    check "diff <(sed -n '/^\[snow_model\]/,\$p' '$base/cont/output/storage.ftz_0') \
                <(sed -n '/^\[snow_model\]/,\$p' '$base/second/output/storage.ftz_0') >/dev/null" \
          "the [snow_model] block equals the continuous run's ($threads threads)"
done
counts=${THREADS:-1 4}
check "diff -r '$work/t${counts%% *}/second/output' '$work/t${counts##* }/second/output' >/dev/null" \
      "second half with 4 threads equals the one with 1 thread byte for byte"
exit $fail
