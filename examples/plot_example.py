#!/usr/bin/env python3
"""Pictures of a basin's water (the example's, or one of its kind), drawn from what a run writes.

usage: plot_example.py <run dir> <start run dir> [--control NAME]

--control: the control file in both run directories (example.ctl), as basin_balance.py takes it.

water_balance.png (in the run's output directory): per subbasin and for the whole basin, the balance
of basin_balance.py over the period between the ends of the start run and the run: precipitation
against evapotranspiration, each runoff component, every other flux of the balance (the groundwater
model's wells and fixed heads, river infiltration, unserved baseflow), the change of every storage
and the residual, its value in mm printed on its bar. The terms are those of basin_balance.py, so a storage or flux
added there appears here too; a term whose table the run does not write is left out with one line
saying which, and a panel left without terms is not drawn. The balance needs the storages at the
ends of both runs, so both run with the control file that basin_balance.balance_control() prepares.

outlet_discharge.png: when the control file routes the channels ("[routing_model]", method 1 or 2)
and the routed-discharge table exists, the routed discharge of every gauge (a subbasin given a
column of the observed-discharge file) against its observed series, over the date, in the unit of
the table (mm per step, or m3/s with the third switch of "[output_interval]" at 1). A basin without
a gauge gets the routed discharge of its outlet alone (the column of share 1.0 in the table's third
head line: the subbasin whose catchment is the whole basin).

The exit status is 0 when every picture that could be drawn was written.
"""
import datetime
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import basin_balance as bb  # noqa: E402

RUNOFF_COMPONENTS = bb.RUNOFF_COMPONENTS
COLOURS = {"residual": "#c23b3b"}  # the other bars take the colours of a qualitative palette


def key_label(key):
    return "basin" if key == bb.BASIN else "subbasin " + key


def pyplot():
    """matplotlib's pyplot drawing into files. Debian's python3-matplotlib (scripts/install-deps)
    lies in the system's package directory, which a python3 of another installation of the same
    version (pyenv, a virtual environment) does not search: it is tried when the import fails."""
    try:
        import matplotlib
    except ImportError:
        system = "/usr/lib/python3/dist-packages"
        if not os.path.isdir(system) or system in sys.path:
            raise
        sys.path.append(system)
        import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    return plt


def balance_panels(start, end, say=print):
    """The panels of the balance picture: a list of (title, kind, series, values), series the names
    of the bars per key and values[key] their values (mm; outflows as positive amounts). Lines for
    what is left out go to say. None when the balance cannot be formed."""
    for run in (start, end):
        for needed in ("qg.zon", "precipitation.sum"):
            if not run.has(needed):
                say("water_balance.png not drawn: %s has no %s" % (run.output, needed))
                return None, None
    balance = bb.Balance(start, end)
    keys = balance.keys
    terms = {k: dict(balance.terms[k]) for k in keys}
    for name, table, _ in bb.FLUX_TABLES:
        table = table or end.runoff_table()
        if not end.has(table):
            say("no %s: %s left out" % (table, name))
    for name, tables in bb.STORAGE_TABLES:
        if name == "surface water" and not end.surface_routing():
            continue  # a storage of surface routing only
        if not any(end.has(t) or start.has(t) for t in tables):
            say("no %s: the change of %s left out" % (" or ".join(tables), name))

    fluxes = [("P", 1)] + [(n, s) for n, _, s in bb.FLUX_TABLES if n != "Qg" and n in terms[keys[0]]]
    # the water that data assimilation put in place (or took away) in the period
    fluxes += [("assimilation", 1)] if "assimilation" in terms[keys[0]] else []
    if "lakes: routed water" in terms[keys[0]]:  # what the routing gives the lakes' ponds, or takes
        fluxes.append(("lakes: routed water", 1))
    if "surface water irrigation" in terms[keys[0]]:  # from the rivers and lakes onto the cells
        fluxes.append(("surface water irrigation", 1))
    panels = [("precipitation and evapotranspiration", "in",
               [n for n, _ in fluxes], {k: [s * terms[k][n] for n, s in fluxes] for k in keys})]

    missing = [t for _, t in RUNOFF_COMPONENTS if not end.has(t)]
    if missing:
        say("no %s: the runoff panel shows the total runoff Qg" % ", ".join(missing))
        panels.append(("runoff", "runoff", ["Qg"], {k: [-terms[k]["Qg"]] for k in keys}))
    else:
        since = balance.period[0]
        sums = [end.table(t).sum_after(since) for _, t in RUNOFF_COMPONENTS]
        panels.append(("runoff", "runoff", [n for n, _ in RUNOFF_COMPONENTS],
                       {k: [s.get(k, 0.0) for s in sums] for k in keys}))

    # every other flux of the balance (the groundwater model's wells and fixed heads, river
    # infiltration, unserved baseflow) as it enters the balance: a loss below 0
    drawn = {n for n, _ in fluxes} | {"Qg"}
    others = [n for n in terms[keys[0]] if not n.startswith(("d ", bb.SHOWN)) and n not in drawn]
    if others:
        panels.append(("groundwater boundaries and exchanges (inflows above 0)", "in", others,
                       {k: [terms[k][n] for n in others] for k in keys}))

    changes = [n for n in terms[keys[0]] if n.startswith("d ")]
    if changes:
        panels.append(("change of storage", "storage", [n[2:] for n in changes],
                       {k: [terms[k][n] for n in changes] for k in keys}))
    else:
        say("no storage table: the change of storage panel not drawn")
    panels.append(("residual: P - ET - ... - Qg - change of storage", "residual", ["residual"],
                   {k: [balance.residual[k]] for k in keys}))
    return balance, panels


def draw_balance(balance, panels, path, control=None):
    fig = balance_figure(balance, panels, control)
    fig.savefig(path, dpi=100)
    pyplot().close(fig)


def balance_figure(balance, panels, control=None):
    """The balance's figure, titled with the runs' control file when it is given."""
    plt = pyplot()

    keys = balance.keys
    palette = plt.get_cmap("tab10")
    fig, axes = plt.subplots(len(panels), 1, figsize=(12, 3.2 * len(panels)), squeeze=False)
    start, end = ("%04d-%02d-%02d %02dh" % tuple(d[:4]) for d in balance.period)
    fig.suptitle("Water balance%s, %s .. %s (mm)" % (" of the runs of " + control if control else "", start, end))
    for ax, (title, kind, series, values) in zip(axes[:, 0], panels):
        width = 0.8 / len(series)
        for i, name in enumerate(series):
            xs = [j + (i - (len(series) - 1) / 2.0) * width for j in range(len(keys))]
            ys = [values[k][i] for k in keys]
            colour = COLOURS["residual"] if kind == "residual" else palette(i % 10)
            bars = ax.bar(xs, ys, width, label=name, color=colour, edgecolor="black", linewidth=0.4)
            if kind == "residual":
                for bar, y in zip(bars, ys):
                    ax.annotate("%.5f mm" % y, (bar.get_x() + bar.get_width() / 2, y), ha="center",
                                va="bottom" if y >= 0 else "top", fontsize=9)
        ax.axhline(0.0, color="black", linewidth=0.6)
        ax.set_xticks(range(len(keys)))
        ax.set_xticklabels([key_label(k) for k in keys])
        ax.set_title(title, fontsize=10)
        ax.set_ylabel("mm")
        if kind != "residual":
            ax.legend(fontsize=8, loc="upper left", bbox_to_anchor=(1.01, 1.0))
        else:
            low, high = ax.get_ylim()
            span = max(abs(low), abs(high), 1e-6) * 1.4
            ax.set_ylim(-span, span)
    fig.tight_layout()
    return fig


# ---- routed discharge against the observed series ----

def routing_settings(control_text):
    """(routed table, code per column of the observed file) of "[routing_model]", or None when the
    control file routes no channels."""
    lines = bb.section_lines(control_text, "routing_model")
    try:
        if not lines or int(lines[0].split()[0]) == 0:
            return None
        table = lines[3].split()[0]
        observed = lines[4].split()[0]
        count = int(lines[5].split()[0])
        gauges = []
        for line in lines[6:6 + count]:
            code, column = line.split()[:2]
            if int(column) > 0:
                gauges.append((code, int(column)))
        return table, observed, gauges
    except (IndexError, ValueError):
        raise ValueError("[routing_model]: its lines cannot be read")


# the quantity line of a routed-discharge table: its unit, set by the third switch of
# "[output_interval]" (0: mm per subbasin and step, 1: m3/s)
ROUTED_UNITS = [("[mm per subbasin]", "mm per step"), ("[ m3 per sec ]", "m3/s")]


def routed_unit(quantity):
    """The unit of the routed discharge named by a table's quantity line."""
    return next((unit for key, unit in ROUTED_UNITS if key in quantity), "unknown unit")


def read_routed(path):
    """Dates, the routed values per subbasin code of a routed-discharge table (the fit statistics
    after the dash line ignored), their unit and each subbasin's share of the basin (its catchment's,
    the third head line)."""
    with open(path) as f:
        head = f.readline().rstrip("\n").split("\t")
        minute = len(head) > 4 and head[4] == "mm"
        date_columns = 5 if minute else 4
        codes = [c.strip('"') for c in head[date_columns:]]
        unit = routed_unit(f.readline())
        shares = {}
        for c, x in zip(codes, f.readline().rstrip("\n").split("\t")[date_columns:]):
            try:
                shares[c] = float(x)
            except ValueError:
                pass
        dates, values = [], {c: [] for c in codes}
        for line in f:
            if line.startswith("--"):
                break
            parts = line.split()
            if len(parts) < date_columns + len(codes):
                continue
            dates.append(tuple(int(x) for x in parts[:date_columns]) + (0,) * (5 - date_columns))
            for c, x in zip(codes, parts[date_columns:]):
                values[c].append(float(x))
    return dates, values, unit, shares


def read_observed(path):
    """Values by date of an observed-discharge file: header lines up to the first line that begins
    with a digit, a minute column when a header line begins with the four date tokens and "mm";
    -9999 is missing."""
    minute, records = False, {}
    with open(path) as f:
        for line in f:
            if not line[:1].isdigit():
                if re.match(r"\s*Y+\s+M+\s+D+\s+H+\s+mm\s", line + " "):
                    minute = True
                continue
            parts = line.split()
            n = 5 if minute else 4
            date = [int(x) for x in parts[:n]] + [0] * (5 - n)
            if date[0] <= 999:
                date[0] += 1900
            records[tuple(date)] = [float(x) for x in parts[n:]]
    return records


def to_datetime(date):
    y, m, d, h, mi = date
    return datetime.datetime(y, m, d) + datetime.timedelta(hours=h, minutes=mi)


def discharge_panels(run_dir, control_text, output_dir, say=print):
    """Per gauge (title, dates, routed values, observed values or None, unit); None when there is
    nothing to draw."""
    settings = routing_settings(control_text)
    if settings is None:
        say("outlet_discharge.png not drawn: no channel routing in the control file")
        return None
    table, observed, gauges = settings
    path = table if os.path.isabs(table) else os.path.join(output_dir, table)
    if not os.path.exists(path):
        say("outlet_discharge.png not drawn: no routed-discharge table %s" % path)
        return None
    dates, routed, unit, shares = read_routed(path)
    obs_path = observed if os.path.isabs(observed) else os.path.join(run_dir, observed)
    records = read_observed(obs_path) if os.path.exists(obs_path) else None
    if records is None:
        say("no observed-discharge file %s: routed discharge only" % obs_path)
    panels = []
    for code, column in gauges:
        if code not in routed:
            say("gauge %s: not in %s, its panel left out" % (code, os.path.basename(path)))
            continue
        obs = None
        if records is not None:
            obs = []
            for d in dates:
                row = records.get(d)
                v = row[column - 1] if row is not None and column <= len(row) else -9999.0
                obs.append(float("nan") if v == -9999.0 else v)
        panels.append(("subbasin %s" % code, dates, routed[code], obs, unit))
    if not gauges:
        # no gauge to compare with: the routed discharge of the outlet, whose catchment is the basin
        outlets = [c for c in routed if abs(shares.get(c, 0.0) - 1.0) < 1e-6]
        if not outlets:
            say("outlet_discharge.png not drawn: no gauge in [routing_model] and no column of share 1.0 (the "
                "outlet) in %s" % os.path.basename(path))
            return None
        say("no gauge in [routing_model]: the routed discharge of the outlet (subbasin %s) alone" % outlets[-1])
        return [("outlet, subbasin %s" % outlets[-1], dates, routed[outlets[-1]], None, unit)]
    if not panels:
        say("outlet_discharge.png not drawn: none of the gauges of [routing_model] is in %s" % os.path.basename(path))
        return None
    return panels


def discharge_figure(panels):
    plt = pyplot()
    # one table gives every gauge the same dates: the panels share the date axis under the last one
    fig, axes = plt.subplots(len(panels), 1, figsize=(10, 2.8 * len(panels)), squeeze=False, sharex=True)
    fig.suptitle("Routed discharge at the gauges against the observed"
                 if any(p[3] is not None for p in panels) else "Routed discharge")
    for ax, (title, dates, routed, observed, unit) in zip(axes[:, 0], panels):
        times = [to_datetime(d) for d in dates]
        ax.plot(times, routed, label="routed", color="#1f77b4", linewidth=1)
        if observed is not None:
            ax.plot(times, observed, label="observed", color="black", linewidth=0.8, linestyle="--")
        ax.set_title(title, fontsize=10)
        ax.set_ylabel("discharge (%s)" % unit)
        ax.legend(fontsize=8)
    fig.autofmt_xdate()
    axes[-1, 0].set_xlabel("date")
    fig.tight_layout()
    return fig


def draw_discharge(panels, path):
    fig = discharge_figure(panels)
    fig.savefig(path, dpi=100)
    pyplot().close(fig)


def control_text(run_dir, control):
    """The preprocessed control file when the run wrote it (its symbols resolved), else the file."""
    for name in (control + ".intern", control):
        path = os.path.join(run_dir, name)
        if os.path.exists(path):
            with open(path) as f:
                return f.read()
    raise FileNotFoundError(os.path.join(run_dir, control))


def output_directory(control, run_dir):
    """DefaultOutputDirectory of the control file, from the run's directory."""
    m = re.search(r"(?m)^\s*DefaultOutputDirectory\s*=\s*(\S+)", control)
    path = os.path.expanduser(m.group(1)) if m else "output"
    return os.path.normpath(os.path.join(run_dir, path))


def main(argv):
    args, control = argv[1:], "example.ctl"
    if args[:1] in (["-h"], ["--help"]):
        print(__doc__)
        return 0
    if "--control" in args[:-1]:
        at = args.index("--control")
        control, args = args[at + 1], args[:at] + args[at + 2:]
    if len(args) != 2 or any(a.startswith("-") for a in args):
        print(__doc__, file=sys.stderr)
        return 2
    run_dir, start_dir = args
    end = bb.Run(run_dir, control)
    status = 0
    balance, panels = balance_panels(bb.Run(start_dir, control), end)
    if balance is not None:
        print(balance.report())
        path = os.path.join(end.output, "water_balance.png")
        draw_balance(balance, panels, path, control)
        print("written: " + path)
    else:
        status = 1
    control = control_text(run_dir, control)
    panels = discharge_panels(run_dir, control, output_directory(control, run_dir))
    if panels is not None:
        path = os.path.join(end.output, "outlet_discharge.png")
        draw_discharge(panels, path)
        print("written: " + path)
    return status


if __name__ == "__main__":
    sys.exit(main(sys.argv))
