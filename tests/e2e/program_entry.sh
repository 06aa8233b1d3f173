#!/usr/bin/env bash
# The program entry seen from outside: usage, exit codes and a well-formed diagnostics file; the
# usage asked for of every program and of every script of scripts/.
#   program_entry.sh <tevalvzo64> <tevalvco64> <source dir> [<mpirun> <tevalmpi64> [mpirun options...]]
set -u
prog=$1; topmodel=$2; src=$3; shift 3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
fail=0
check() { if ! eval "$1"; then echo "FAILED: $2"; fail=1; fi; }

# no argument: banner, usage, the two top-level entries, exit 2
"$prog" >out.txt 2>&1; rc=$?
check '[ $rc -eq 2 ]' "no argument exits with 2 (got $rc)"
check 'grep -q "Teval-Ryx (OpenMP) " out.txt' "banner"
check 'grep -q "^usage: tevalvz" out.txt' "usage entry"
check 'grep -qF "[-mode:routing] [-dumpmode[:<n>] [-closeAfterDump|-repairAfterDump]]" out.txt' \
      "the usage lists routing-only mode and the dump-file limit"
check 'grep -q "^-dumpmode: if soil moisture" out.txt' "dump-mode help"
check 'grep -q "Exception 2 caught at top level!" out.txt' "top-level entry"
check 'grep -q "Program aborted with exit code 2" out.txt' "abort entry"
check '[ -f Teval_Diag.xml ]' "default diagnostics file"
check 'xmllint --noout Teval_Diag.xml' "diagnostics file is well-formed"
check '[ $(grep -c "<line level=\"0\"" Teval_Diag.xml) -eq 3 ]' "usage and two top-level FATAL entries at level 0"
check 'grep -q "description= \"Exception 2 caught at top level!\"" Teval_Diag.xml' "top-level entry in file"

# asking for the usage: the same usage and exit 2, with no diagnostics file left behind (not even a
# named one), and nothing run
for ask in --help -h; do
    mkdir "help$ask" && cd "help$ask"
    "$prog" "$ask" >out.txt 2>&1; rc=$?
    check '[ $rc -eq 2 ]' "$ask exits with 2 (got $rc)"
    check 'grep -q "^usage: tevalvz" out.txt && grep -q "^-dumpmode: if soil moisture" out.txt' "$ask: the usage"
    check '! grep -q "error opening" out.txt' "$ask is not taken as a control file"
    "$prog" example.ctl -diagfile:asked.xml "$ask" >out2.txt 2>&1; rc=$?
    check '[ $rc -eq 2 ] && grep -q "^usage: tevalvz" out2.txt && ! grep -q "example.ctl" out2.txt' \
          "$ask among a control file and options: the usage, no run (got $rc)"
    check '! ls | grep -qv "^out2\?\.txt$"' "$ask leaves no file but the console's ($(ls | tr '\n' ' '))"
    cd "$work"
done

# the usage asked for ends a program as quietly as a run: exit 2, no top-level or abort text (of MPI
# neither), every process finalised
asked() {  # name, the command up to the option
    local name=$1; shift
    for ask in --help -h; do
        "$@" "$ask" >asked.txt 2>&1; rc=$?
        check '[ $rc -eq 2 ]' "$name $ask exits with 2 (got $rc)"
        check 'grep -q "^\(([^)]*) \)\?usage: teval" asked.txt' "$name $ask: the usage"
        check '! grep -qiE "exception|program aborted|caught at top level|MPI_ABORT|killed|signal" asked.txt' \
              "$name $ask: no exception or abort text ($(grep -iE "exception|abort|killed|signal" asked.txt | head -2))"
        check '! grep -q "exitcode\|the end\." asked.txt' "$name $ask: no entries of a run's end"
    done
}
asked tevalvzo64 "$prog"
asked tevalvco64 "$topmodel"
if [ $# -ge 2 ]; then
    mpirun=$1; mpiprog=$2; shift 2
    # (mpirun itself reports a status other than 0 in a block of its own)
    OMPI_ALLOW_RUN_AS_ROOT=1 OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1 asked "tevalmpi64 on 2 processes" \
        "$mpirun" "$@" -np 2 "$mpiprog"
    check '[ $(grep -c "here is instance" asked.txt) -eq 2 ]' "tevalmpi64 -h: both processes started"
fi

# every script of scripts/ answers -h and --help with its usage and starts nothing: run from a copy of
# the scripts (they work in the tree above them) with the tools they would start standing in as
# recorders
mkdir -p tree stand-in
cp -r "$src/scripts" tree/
for tool in cmake ctest apt-get dpkg-query sudo ccache make mpirun; do
    printf '#!/bin/sh\necho "$0 $*" >>"%s/started.txt"\nexit 1\n' "$work" >"stand-in/$tool"
    chmod +x "stand-in/$tool"
done
for script in tree/scripts/*; do
    for ask in -h --help; do
        mkdir scratch && cd scratch
        PATH="$work/stand-in:$PATH" timeout 60 "$work/$script" "$ask" >out.txt 2>&1; rc=$?
        name="scripts/$(basename "$script") $ask"
        check '[ $rc -eq 0 ]' "$name exits with 0 (got $rc: $(tail -1 out.txt))"
        check 'grep -qi "usage" out.txt' "$name: its usage"
        check '[ ! -e "$work/started.txt" ]' "$name starts work: $(cat "$work/started.txt" 2>/dev/null)"
        check '[ "$(ls)" = out.txt ] && [ "$(ls "$work/tree")" = scripts ]' "$name writes files"
        cd "$work" && rm -rf scratch started.txt
    done
done

# the generator of the example basin answers -h and --help with its usage and exit 0, another option
# where its folder belongs with its usage and exit 2; none of them writes anything
for args in "-h 0" "--help 0" "-x 2"; do
    read -r ask code <<<"$args"
    mkdir scratch && cd scratch
    python3 "$src/examples/make_example.py" "$ask" >out.txt 2>err.txt; rc=$?
    name="examples/make_example.py $ask"
    check '[ $rc -eq $code ]' "$name exits with $code (got $rc: $(tail -1 err.txt))"
    check 'grep -q "^usage: make_example.py <output dir>" $([ $code = 0 ] && echo out.txt || echo err.txt)' \
          "$name: its usage on $([ $code = 0 ] && echo the output || echo the error stream)"
    check '[ "$(ls)" = "$(printf "err.txt\nout.txt")" ]' "$name writes files ($(ls | tr '\n' ' '))"
    cd "$work" && rm -rf scratch
done

# a chosen file and threshold: entries above WARNING stay on the console
"$prog" -diagfile:run.xml -diaglevel:warning >out2.txt 2>&1; rc=$?
check '[ $rc -eq 2 ]' "exit 2 with options (got $rc)"
check '[ -f run.xml ]' "named diagnostics file"
check 'xmllint --noout run.xml' "run.xml well-formed"
check '! grep -q "level=\"4\"" run.xml' "no DEBUG entries in run.xml"
check '[ $(grep -c "level=\"3\"" run.xml) -eq 2 ]' "no INFO entries in run.xml, only its start and end lines"
check 'grep -q "level=\"3\" description= \";-dumpmode" Teval_Diag.xml' "the INFO entry in the file of threshold 4"
check 'grep -q "64-bit Version on Linux" out2.txt' "all entries on the console"

# a control file that cannot run fails through the top-level path with a non-zero code
"$prog" -diagfile:ctl.xml missing.ctl >out3.txt 2>&1; rc=$?
check '[ $rc -ne 0 ]' "a failing control file does not exit 0"
check 'xmllint --noout ctl.xml' "ctl.xml well-formed"
check 'grep -q "caught at top level!" ctl.xml' "failure reported at top level"

# idle threads sleep unless the environment chooses: the spin count the runtime runs with (its verbose
# listing) is 0 for a passive wait, 300000 by default
spin() { env -u OMP_WAIT_POLICY -u GOMP_SPINCOUNT "$@" OMP_DISPLAY_ENV=verbose "$prog" 2>&1 | sed -n "s/^ *GOMP_SPINCOUNT = '\([0-9]*\)'.*/\1/p"; }
# (the GNU runtime lists its settings as it loads; LLVM's, of the clang build, only at a first region)
if ldd "$prog" | grep -q libgomp; then
    check '[ "$(spin)" = 0 ]' "passive wait by default (spin count $(spin))"
    check '[ "$(spin OMP_WAIT_POLICY=active)" -gt 300000 ]' "a wait policy of the environment holds"
    check '[ "$(spin GOMP_SPINCOUNT=1000)" = 1000 ]' "a spin count of the environment holds"
    # without the shell's "_" entry to lend, the program starts itself anew with the policy
    check '[ "$(spin -u _)" = 0 ]' "passive wait without a \"_\" entry (spin count $(spin -u _))"
fi

exit $fail
