# The variant of the example basin split in two for the exact-restart checks, sourced by
# tests/e2e/exact_restart_run.sh and tests/mpi/exact_restart_mpi.sh. Needs $src (source dir), $work,
# $prog (the shared-memory program) and check().
# four days split on 3 January, the day after the glacier evaluation day, unless DAYS and SPLIT_DAY say
# otherwise (the split must come after that day)
days=${DAYS:-4}
split_day=${SPLIT_DAY:-3}
# the first step of the split day with daylight at the example's site (sunrise about 8 h local time)
split_hour=${SPLIT_HOUR:-8}

# GROUNDWATER=0 switches the groundwater model off: with it on, the soil's set-up gives the top aquifer
# layer the concentration of its own groundwater layer, so that the tracers' outputs (their names begin
# with the tracers' names) restart close to, not equal to, the continuous run's
groundwater=${GROUNDWATER:-1}
tracer_outputs=chl,deu,tri
# IRRIGATED=1 irrigates every subbasin: 1 from groundwater and 2 from its river and lake, 24 mm on the
# split day each, 3 from its river with method 3 from the first day on, whose hourly amounts go on from
# one step to the next; "irrigation_amounts" is written every step
irrigated=${IRRIGATED:-0}

# edit <control file> <mode>: "all" (every state written at the end), "second" (states read)
edit() {
    python3 - "$1" "$2" "$split_day" "$split_hour" "$groundwater" "$irrigated" <<'EOF'
import os, re, sys
path, mode, split_day, split_hour = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
groundwater = sys.argv[5] != "0"
irrigated = sys.argv[6] != "0"
second = mode == "second"
read = 1 if second else 0
text = open(path).read()
if irrigated:
    off = "[irrigation]\n0       irrigation switch (0: off)\n60      time step (minutes)\n"
    assert off in text
    text = text.replace(off, "[irrigation]\n1       irrigation switch\n60      time step\n"
                        "irr_gw.sta 1001  groundwater statistics\nirr_sw.sta 1001  surface-water statistics\n\n"
                        "[irrigation_table]\n3\n1 maize 1 1 20 3.45\n1\n1 %d 24\n2 maize 1 2 20 3.45\n1\n1 %d 24\n"
                        "3 maize 3 2 0.05 0.01\n" % (split_day, split_day), 1)
    # the irrigation type of each cell: its subbasin
    grids = os.path.join(os.path.dirname(path), "grids")
    rows = open(os.path.join(grids, "zones.asc")).read().split("\n")
    open(os.path.join(grids, "irr.asc"), "w").write("\n".join(rows))
lines = text.split("\n")
out, section, previous = [], "", ""
soil_state = {"theta.stack", "hh.stack", "hgeo.stack", "gwstand.asc", "gwtheta.asc", "gwlevel.asc",
              "deltagw.asc", "pond.asc"}
# standard grids that hold states: written at the end, read by the second half
state_standard = [
    ("albedo.asc", "albedo", "defaultValue = 0.2"),
    ("snow_free_days.asc", "SnowFreeDaysGrid", "defaultValue = 0"),
    ("snow_cover_days.asc", "SnowCoverDaysGrid", "defaultValue = 0"),
    ("forcing.asc", "SumOfForcingUnits1", "defaultValue = 0"),
    ("pheno_start.asc", "Pheno_start1", "defaultValue = 0"),
    ("chilling.asc", "SumOfChillingUnits1", "defaultValue = 0"),
    ("fstar.asc", "FStar_ForcingThreshold1", "defaultValue = 0"),
    ("temperature_avg.asc", "TemperatureAVG", "defaultValue = 0"),
    ("vegstart.asc", "VegetationStart1", "defaultValue = 0"),
    ("root_depth.asc", "root_depth1", "defaultValue = 0.5"),
]
standard_names = {n for _, n, _ in state_standard}
for line in lines:
    s = line.strip()
    words = s.split()
    if s.startswith("["):
        section = s.split("]")[0] + "]"
    if line.startswith("WriteAsciiGrids ="):
        line = "WriteAsciiGrids = 0"
    elif line.startswith("WriteDoubleGrids ="):
        line = "WriteDoubleGrids = 1"
    elif second and line.startswith("startday ="):
        line = "startday = %d" % split_day
    elif second and line.startswith("starthour ="):
        line = "starthour = %d" % split_hour
    elif section == "[standard_grids]" and re.fullmatch(r"\d+", s):
        # albedo, the forcing sum and the start of the vegetation period are there already
        line = str(int(s) + len(state_standard) - 3 + irrigated)
        if irrigated:
            line += "\nirr.asc irrigation_codes fillcode = 0 readcode = 1 writecode = 0"
    elif section == "[standard_grids]" and len(words) > 1 and words[1] in standard_names:
        line = None
        if words[1] == "albedo":
            line = "\n".join("%s %s fillcode = 0 readcode = %d %s writecode = 3" % (f, n, read, d)
                             for f, n, d in state_standard)
    elif section == "[interception_model]" and words[:1] == ["22"]:
        line = "12      method for interception (12: a bucket before the snow model)"
    elif second and "readgrid for storage grids" in s:
        line = "1       readgrid for storage grids"
    elif second and "read grid parameter for glacier model" in s:
        line = "1       read grid parameter for glacier model"
    elif second and "read control parameter for storage grids" in s:
        line = "1       read control parameter for storage grids"
    elif second and section == "[interception_model]" and "readgrid parameter" in s:
        line = "1       readgrid parameter"
    elif not groundwater and section == "[groundwater_flow]" and "flow control parameter" in s:
        line = "0       flow control parameter (0: no groundwater model)"
    elif second and section == "[groundwater_flow]" and "grid read parameter" in s:
        # the heads of the aquifer layers and their tracer storages
        line = "1       grid read parameter"
    elif section == "[unsatzon_model]" and previous.split()[:1] and previous.split()[0] in soil_state \
            and s.endswith("Writegrid"):
        line = "3       Writegrid"
    elif irrigated and section == "[unsatzon_model]" and previous.startswith("irrig.asc") and s.endswith("Writegrid"):
        line = "2       Writegrid"
    elif section == "[LayeredSnowModel]" and len(words) > 1 and words[1] == "Writecode":
        # the snow levels of the soil column are states too
        line = "3       " + " ".join(words[1:])
    elif section == "[substance_transport]" and " gridcode = " in line:
        # the tracers' interception, snow and soil storages written at the end like the other states
        line = re.sub(r"\bgridcode = \d+", "gridcode = 3", line)
    elif section == "[landuse_table]":
        # the orchard starts on every day it can: after the reset on day 1, each cell starts on day 2
        line = line.replace("F* = 20", "F* = 0.001").replace("DP1_T_Bf = -5", "DP1_T_Bf = -60")
        # the albedo is the snow model's (a state read back), never overwritten by the land use's; so
        # is the root depth: the permafrost cuts it to the thaw depth at every step, and the cut, kept
        # until the land use refreshes the day's value, is in no state file
        line = re.sub(r"(\{ method = \w+;)", r"\1 useInternalParameters = 10111110;", line)
    # tables with one line per step
    if line is not None:
        line = re.sub(r"(\.zon\s+)([1-9])024\b", r"\g<1>\g<2>001", line)
        line = re.sub(r"(statcode = )([1-9])\d\d\d\b", r"\g<1>\g<2>001", line)
        out.append(line)
    previous = s
open(path, "w").write("\n".join(out))
EOF
}

# RIVER=1 splits the river-exchange variant (example_river.ctl in place of example.ctl), whose receding
# tributaries owe the soil's river infiltration at the split
river=${RIVER:-0}
# UPSTREAM=1 gives TG 3 a reservoir whose internal abstraction feeds an inflow of TG 2, routed before
# it (tests/e2e/irrigated_example.py --reservoir --upstream, the lakes off), with the outputs of
# examples/basin_balance.py: the water it gives in a step reaches the inflow in the next
upstream=${UPSTREAM:-0}
# WATERWORKS=<m3/s>: the water works (meteo/abstraction.dat) asks that much in every hour (5: more
# than lake 2 gives, from the first hour on)
waterworks=${WATERWORKS:-}
variant() {  # dir
    [ "$river" = 0 ] || cp "$1/example_river.ctl" "$1/example.ctl"
    [ "$upstream" = 0 ] ||
        python3 "$src/tests/e2e/irrigated_example.py" "$1/example.ctl" 0 --reservoir --upstream --balance
    if [ -n "$waterworks" ]; then
        awk -v q="$waterworks" 'BEGIN { OFS = "\t" } NR > 2 { $5 = q } 1' "$1/meteo/abstraction.dat" >"$1/meteo/asked" &&
            mv "$1/meteo/asked" "$1/meteo/abstraction.dat"
    fi
}

run() {  # dir threads
    (cd "$1" && OMP_NUM_THREADS=$2 "$prog" example.ctl -diagfile:diag.xml >console.txt 2>&1)
}

# make_halves <base> <threads>: the continuous run and the first half, both run, and the second
# half's directory
make_halves() {
    local base=$1 threads=$2 part rc
    for part in cont first; do
        "$src/scripts/make-example-run" "$base/$part" $days >/dev/null
        variant "$base/$part"
        edit "$base/$part/example.ctl" all
    done
    sed -i -e "s|^endday = .*|endday = $split_day|" -e "s|^endhour = .*|endhour = $((split_hour - 1))|" \
        "$base/first/example.ctl"
    for part in cont first; do
        run "$base/$part" $threads; rc=$?
        check "[ $rc -eq 0 ]" "$part run exits with 0 ($threads threads, got $rc)"
        [ $rc -eq 0 ] || tail -20 "$base/$part/console.txt"
    done
    check "grep -q '^\[unsatzon_model\]' '$base/first/output/storage.ftz_0' && grep -q '^\[snow_model\]' '$base/first/output/storage.ftz_0'" \
          "the first half writes the soil and snow blocks ($threads threads)"
    check "[ \"\$(head -1 '$base/first/output/storage.ftz_0')\" = '[routing_model]' ]" \
          "the first half's state file begins with the routing's block ($threads threads)"
    [ "$upstream" != 0 ] ||
        check "grep -q '^7 9 (lake cells and soil layers' '$base/first/output/storage.ftz_0'" \
              "the first half's state file carries the soil columns of the seven lake cells ($threads threads)"
}

# make_second <dir> <first-half dir>: the second half's directory, the first half's end states its
# initial states
make_second() {
    local dir=$1 first=$2
    "$src/scripts/make-example-run" "$dir" $days >/dev/null
    variant "$dir"
    edit "$dir/example.ctl" second
    cp -r "$first/output/." "$dir/grids/"
    # the land-use map current at the split is the second half's map at the set-up and at its first step
    cp "$dir/grids/landuse.asc_2020010100" "$dir/grids/landuse.asc"
    cp "$dir/grids/landuse.asc_2020010100" "$dir/grids/landuse.asc_202001$(printf %02d%02d $split_day $split_hour)"
}

# check_second <continuous dir> <first-half dir> <second-half dir> <label>: the states read back and
# the second half equal to the continuous run from the split on
check_second() {
    local cont=$1 first=$2 second=$3 label=$4 f
    local gwfiles="" tracers="./chlinter.asc ./trisnow_.asc ./deuunsat.asc"
    # the river-exchange variant carries no tracers
    [ "$river" = 0 ] || tracers=""
    [ "$groundwater" = 0 ] || gwfiles="gw_head1.asc gw_head2_old.asc${tracers:+ ./tri2grou.asc}"
    for f in snow_solid.asc glacier_snow_solid.asc intercept_storage.asc theta.stack hh.stack gwstand.asc pond.asc \
             pheno_start.asc temperature_avg.asc albedo.asc soil_temperature.stack $tracers $gwfiles; do
        check "grep -q 'reading ./grids/$f for' '$second/console.txt'" "the second half reads $f ($label)"
    done
    local inexact=""
    [ "$groundwater" = 0 ] || inexact=$tracer_outputs
    check "python3 '$src/tests/e2e/compare_restart.py' '$cont' '$first' '$second' $split_day $split_hour '$inexact'" \
          "the second half equals the continuous run from the split on ($label)"
}
