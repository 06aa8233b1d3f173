#!/usr/bin/env python3
"""The pictures of the example's water (examples/plot_example.py) on small hand-made runs: the
balance they draw is the balance of basin_balance.py, a missing table is named and left out, the
irrigation is counted by origin, the routed discharge is read up to its fit statistics and matched
with the observed series by date.

    plot_example_test.py <source dir>
"""
import contextlib
import io
import math
import os
import re
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(sys.argv[1] if len(sys.argv) > 1 else ".", "examples"))
import basin_balance as bb  # noqa: E402
import plot_example as pe  # noqa: E402

ZONES = "ncols 2\nnrows 2\nxllcorner 0\nyllcorner 0\ncellsize 100\nnodata_value -9999\n1 1\n2 -9999\n"


def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(text)


def table(path, rows):
    """A zonal table of subbasins 1 and 2 (areas 2/3 and 1/3) with one line per (hour, v1, v2)."""
    text = 'YY\tMM\tDD\tHH\t"1"\t"2"\ttot_average\nx_submodel:test\n--\t--\t--\t--\t0.6666667\t0.3333333\t1.0000\n'
    for hour, v1, v2 in rows:
        text += "2020\t1\t1\t%d\t%.6f\t%.6f\t%.6f\n" % (hour, v1, v2, (2 * v1 + v2) / 3)
    write(path, text)


def make_run(root, hours, precipitation, fluxes, storages, skip=(), control="example.ctl",
             text="[output_interval]\ntimestep = 60\n", files=None):
    """A run ending at the last of hours: precipitation sums per zone, fluxes name -> value per hour
    and zone, storages name -> value per hour and zone; its control file control holds text, files
    maps further files (relative to the run) to their texts."""
    write(os.path.join(root, control), text)
    for name, content in (files or {}).items():
        write(os.path.join(root, name), content)
    write(os.path.join(root, "grids", "zones.asc"), ZONES)
    p1, p2 = precipitation
    write(os.path.join(root, "output", "precipitation.sum"),
          ZONES.replace("1 1\n2 -9999", "%g %g\n%g -9999" % (p1, p1, p2)))
    for name, (v1, v2) in fluxes.items():
        if name not in skip:
            table(os.path.join(root, "output", name), [(h, v1, v2) for h in hours])
    for name, per_hour in storages.items():
        if name not in skip:
            table(os.path.join(root, "output", name), [(h,) + per_hour(h) for h in hours])
    return root


# Over hours 2 and 3 subbasin 1 gets 10 mm, loses 2 to ET and 3 to runoff (1 + 0.5 + 1.5 + 0) and
# keeps 5 in its soil; subbasin 2 keeps 0.25 mm less than the same, a residual of 0.25 mm.
FLUXES = {"etr.zon": (1.0, 1.0), "qg.zon": (1.5, 1.5), "qd.zon": (0.5, 0.5), "qi.zon": (0.25, 0.25),
          "qb.zon": (0.75, 0.75), "glacier_runoff.zon": (0.0, 0.0)}
STORAGES = {"sb2.zon": lambda h: (100.0 + 2.5 * h, 100.0 + 2.375 * h)}


class Pictures(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.lines = []

    def tearDown(self):
        self.tmp.cleanup()

    def runs(self, skip=()):
        root = os.path.join(self.tmp.name, "-".join(skip))
        start = make_run(os.path.join(root, "start"), [1], (5.0, 5.0), FLUXES, STORAGES, skip)
        end = make_run(os.path.join(root, "end"), [1, 2, 3], (15.0, 15.0), FLUXES, STORAGES, skip)
        return bb.Run(start), bb.Run(end)

    def panels(self, skip=()):
        balance, panels = pe.balance_panels(*self.runs(skip), say=self.lines.append)
        return balance, {title.split(":")[0]: (series, values) for title, _, series, values in panels or []}

    def test_the_picture_shows_the_balance_of_the_balance_module(self):
        balance, panels = self.panels()
        self.assertEqual(self.lines, ["no scn_sublim.zon: canopy sublimation left out",
                                      "no sb2_immo.zon: resized glaciers left out",
                                      "no intercept_storage.zon: the change of interception left out",
                                      "no scn_load.zon: the change of canopy snow left out",
                                      "no snow_without_glaciers.zon or snow_storage.zon: the change of snow left out",
                                      "no pond.zon: the change of pond left out",
                                      "no glacier_mb.zon: the change of glaciers left out"])
        series, values = panels["precipitation and evapotranspiration"]
        self.assertEqual(series, ["P", "ET"])
        self.assertEqual(values["1"], [10.0, 2.0])  # outflows drawn as positive amounts
        series, values = panels["runoff"]
        self.assertEqual(series, ["direct runoff", "interflow", "baseflow", "glacier outflow"])
        self.assertEqual(values["2"], [1.0, 0.5, 1.5, 0.0])
        self.assertAlmostEqual(sum(values[bb.BASIN]), -dict(balance.terms[bb.BASIN])["Qg"], places=5)
        series, values = panels["change of storage"]
        self.assertEqual(series, ["soil water"])
        self.assertAlmostEqual(values["1"][0], 5.0, places=5)
        _, values = panels["residual"]
        for key, expected in (("1", 0.0), ("2", 0.25), (bb.BASIN, 0.25 / 3)):
            self.assertAlmostEqual(values[key][0], expected, places=5)
            self.assertEqual(values[key][0], balance.residual[key])

    def test_missing_tables_are_named_and_left_out(self):
        cases = [  # tables the runs lack, a line that must be said, the panels drawn
            (("pond.zon",), "no pond.zon: the change of pond left out",
             ["precipitation and evapotranspiration", "runoff", "change of storage", "residual"]),
            (("qi.zon",), "no qi.zon: the runoff panel shows the total runoff Qg",
             ["precipitation and evapotranspiration", "runoff", "change of storage", "residual"]),
            (("sb2.zon",), "no storage table: the change of storage panel not drawn",
             ["precipitation and evapotranspiration", "runoff", "residual"]),
            (("qg.zon",), "water_balance.png not drawn: %s has no qg.zon" % os.path.join(self.tmp.name, "qg.zon", "start", "output"), []),
        ]
        for skip, line, drawn in cases:
            with self.subTest(skip=skip):
                self.lines = []
                balance, panels = self.panels(skip)
                self.assertIn(line, self.lines)
                self.assertEqual(list(panels), drawn)
                if "qi.zon" in skip:
                    self.assertEqual(panels["runoff"][0], ["Qg"])
                    self.assertAlmostEqual(panels["runoff"][1]["1"][0], 3.0, places=5)

    def test_the_balance_picture_is_written(self):
        balance, panels = pe.balance_panels(*self.runs(), say=self.lines.append)
        path = os.path.join(self.tmp.name, "water_balance.png")
        pe.draw_balance(balance, panels, path)
        with open(path, "rb") as f:
            self.assertEqual(f.read(8), b"\x89PNG\r\n\x1a\n")
        # the title names the runs' control file, no basin it does not know
        for control, title in ((None, "Water balance, 2020-01-01 01h .. 2020-01-01 03h (mm)"),
                               ("own.ctl", "Water balance of the runs of own.ctl, 2020-01-01 01h .. 2020-01-01 03h (mm)")):
            fig = pe.balance_figure(balance, panels, control)
            self.assertEqual(fig._suptitle.get_text(), title)
            pe.pyplot().close(fig)

    def test_balance_tables_one_line_per_step_and_the_others_left_alone(self):
        text = ("etr.zon 2024    real evapotranspiration\n"
                "qg.zon 4024 runoff\n"
                "temperature.zon 2024\n"
                "pond.zon 0     off\n"
                "scn_sublim.zon 1000\n"
                "sb2.zon  2001\n"
                "x.asc y fillcode = 1 statcode = 2024\n")
        got = bb.balance_control(text)
        self.assertEqual(got, text.replace("etr.zon 2024", "etr.zon 2001").replace("qg.zon 4024", "qg.zon 4001"))
        self.assertIn("statcode = 2001", bb.per_step_tables(text))  # without names every table

    def test_the_example_prepared_writes_what_the_balance_reads(self):
        """The example's control files as shipped: every balance table it writes gets one line per
        step, the others keep theirs; with the groundwater model the balance grids of its layers are
        summed (13) and the soil's baseflow grid written at the end (3); the TOPMODEL program's file,
        without groundwater and unsaturated zone, is prepared too."""
        examples = os.path.join(sys.argv[1] if len(sys.argv) > 1 else ".", "examples")
        for name, aquifer in (("example.ctl.in", True), ("example-topmodel.ctl.in", False)):
            with self.subTest(name=name):
                with open(os.path.join(examples, name)) as f:
                    text = f.read()
                got = bb.balance_control(text)
                codes = dict(line.split()[:2] for line in got.split("\n") if re.match(r"\S+\.zon\s+\d", line))
                before = dict(line.split()[:2] for line in text.split("\n") if re.match(r"\S+\.zon\s+\d", line))
                for table, code in before.items():
                    wanted = code[:-3] + "001" if table in bb.balance_tables() and int(code) > 1000 else code
                    self.assertEqual(codes[table], wanted, table)
                self.assertTrue(codes["qg.zon"].endswith("001"))
                self.assertEqual(codes["temperature.zon"], before["temperature.zon"])
                self.assertEqual(bb.Aquifer(got).on, aquifer)
                for layer in bb.Aquifer(got).layers:
                    self.assertEqual(got.split("\n")[layer["balance code line"]].split()[0], "13")
                if aquifer:
                    soil = bb.section_lines(got, "unsatzon_model")
                    at = next(k for k, line in enumerate(soil) if "DELTAGW" in line)
                    self.assertEqual(soil[at + 1].split()[0], "3")
                    self.assertNotEqual(got, text)

# The groundwater model with one layer: a well of -1e-7 m/s in the first cell of subbasin 1, which
# could not take 0.2 mm of it in the period, and a fixed head in the cell of subbasin 2 that took
# 1.5 mm away: wells -0.52 mm in that cell, -0.26 mm over subbasin 1; fixed heads -1.5 mm over
# subbasin 2.
GROUNDWATER = """[output_interval]
timestep = 60
[standard_grids]
2
fixq.asc gw_boundary_fix_q_1 fillcode = 0 readcode = 1
fixh.asc gw_boundary_fix_h_1 fillcode = 0 readcode = 1
[unsatzon_model]
deltagw.asc     name of the DELTAGW grid
3       write code
[groundwater_flow]
3       flow control parameter
60      time interval
2       method
1       maxiter
1e-6    maxerror_allowed
1       alpha
1       sor-parameter
0       grid read parameter
1       number of layers
0 0     control row/column
cp.txt  control point file
1       Use-Pond flag
gw_head1.asc    heads
3       Writegrid
gw_flowx1.asc   x-flows
3       Writegrid
gw_flowy1.asc   y-flows
3       Writegrid
gw_balance1.asc balances
13      Writegrid
"""


def groundwater_files(well_left, head_gave):
    """The grids of GROUNDWATER for a run whose balance grids summed what the well could not take
    and what the fixed head gave (mm)."""
    def grid(first, second):
        return ZONES.replace("1 1\n2 -9999", "%s -9999\n%s -9999" % (first, second))
    return {"grids/fixq.asc": grid("-1e-7", "-9999"), "grids/fixh.asc": grid("-9999", "500"),
            "output/gw_balance1.sum": grid(well_left, head_gave), "output/deltagw.asc": grid("0", "0")}


class OtherRuns(unittest.TestCase):
    def test_every_term_of_the_balance_is_drawn(self):
        """The wells and fixed heads of the printed balance have their bars, as every other term: a
        loss of the aquifer shows where its water went."""
        with tempfile.TemporaryDirectory() as tmp:
            start = make_run(os.path.join(tmp, "start"), [1], (5.0, 5.0), FLUXES, STORAGES,
                             text=GROUNDWATER, files=groundwater_files(0.1, -0.5))
            end = make_run(os.path.join(tmp, "end"), [1, 2, 3], (15.0, 15.0), FLUXES, STORAGES,
                           text=GROUNDWATER, files=groundwater_files(0.3, -2.0))
            balance, panels = pe.balance_panels(bb.Run(start), bb.Run(end), say=lambda line: None)
            titles = [p[0] for p in panels]
            self.assertEqual(titles[titles.index("runoff") + 1], "groundwater boundaries and exchanges (inflows above 0)")
            drawn = {}
            for _, kind, series, values in panels:
                for i, name in enumerate(series):
                    drawn[("d " + name) if kind == "storage" else name] = {k: values[k][i] for k in balance.keys}
            for name, value in balance.terms["1"]:
                with self.subTest(term=name):
                    if name == "Qg":  # the runoff panel shows its components
                        self.assertIn("direct runoff", drawn)
                    else:
                        self.assertIn(name, drawn)
            for name, expected in (("wells", {"1": -0.26, "2": 0.0}), ("fixed heads", {"1": 0.0, "2": -1.5})):
                for key, value in expected.items():
                    self.assertAlmostEqual(drawn[name][key], value, places=6)
                    self.assertAlmostEqual(dict(balance.terms[key])[name], value, places=6)

    def test_a_table_of_several_steps_per_line_is_refused(self):
        """A balance table must hold one line per model step: the span of each line (from the line
        before it, of the first from the start of [model_time] when the control file gives it) is the
        time step, else the table and the preparation that writes it so are named."""
        start_at = "[model_time]\nstartminute = 0\nstarthour = 1\nstartday = 1\nstartmonth = 1\nstartyear = 2020\n"
        cases = [  # control text, the hours of the end run's etr.zon, the table refused (None: balanced)
            ("[output_interval]\ntimestep = 60\n", [1, 2, 3], None),
            ("[output_interval]\ntimestep = 60\n", [1, 3], "etr.zon: its line of 01.01.2020 03:00 closes 120 minutes"),
            ("[output_interval]\ntimestep = 120\n", [1, 3], "qg.zon: its line of 01.01.2020 02:00 closes 60 minutes"),
            ("[output_interval]\ntimestep = 60\n" + start_at, [1, 2, 3], None),
            ("[output_interval]\ntimestep = 60\n" + start_at.replace("starthour = 1", "starthour = 0"), [1, 2, 3],
             "qg.zon: its line of 01.01.2020 01:00 closes 120 minutes"),  # a line of the first two steps
        ]
        for text, hours, refused in cases:
            with self.subTest(text=text, hours=hours), tempfile.TemporaryDirectory() as tmp:
                fluxes = {k: v for k, v in FLUXES.items() if k != "etr.zon"}
                start = make_run(os.path.join(tmp, "start"), [1], (5.0, 5.0), FLUXES, STORAGES, text=text)
                end = make_run(os.path.join(tmp, "end"), [1, 2, 3], (15.0, 15.0), fluxes, STORAGES, text=text)
                table(os.path.join(end, "output", "etr.zon"), [(h, 1.0, 1.0) for h in hours])
                if refused is None:
                    bb.Balance(bb.Run(start), bb.Run(end))
                    continue
                with self.assertRaises(bb.StepError) as caught:
                    bb.Balance(bb.Run(start), bb.Run(end))
                self.assertIn(refused, str(caught.exception))
                self.assertIn("basin_balance.py --balance-control <control file>", str(caught.exception))
                with contextlib.redirect_stdout(io.StringIO()) as out:
                    self.assertEqual(bb.main(["basin_balance.py", start, end]), 1)
                self.assertRegex(out.getvalue(), "^FAILED: .*/output/" + re.escape(refused))

    def test_the_control_file_is_named_with_control(self):
        """Runs whose control file is not example.ctl: the pictures read the one --control names."""
        with tempfile.TemporaryDirectory() as tmp:
            start = make_run(os.path.join(tmp, "start"), [1], (5.0, 5.0), FLUXES, STORAGES, control="own.ctl")
            end = make_run(os.path.join(tmp, "end"), [1, 2, 3], (15.0, 15.0), FLUXES, STORAGES, control="own.ctl")
            for argv in (["plot_example.py", end, start, "--control", "own.ctl"],
                         ["plot_example.py", "--control", "own.ctl", end, start]):
                with self.subTest(argv=argv[1:]):
                    png = os.path.join(end, "output", "water_balance.png")
                    if os.path.exists(png):
                        os.remove(png)
                    with contextlib.redirect_stdout(io.StringIO()):
                        self.assertEqual(pe.main(argv), 0)
                    self.assertTrue(os.path.exists(png))
            with contextlib.redirect_stderr(io.StringIO()) as out:
                self.assertEqual(pe.main(["plot_example.py", end, start, "--control"]), 2)
            self.assertIn("usage: plot_example.py", out.getvalue())


ROUTING = """[routing_model]
1       method
60      time step
0.1 1000 100 1
routed.zon 2001 routed discharge
gauges.txt      observed discharge
3       descriptors
1 2
2 0
3 1
0       R-square offset
TG 1
"""
ROUTED = ('YY\tMM\tDD\tHH\t"1"\t"2"\t"3"\nrouted discharge (unknown measure)\n--\t--\t--\t--\t0.5\t0.3\t0.2\n'
          "2020\t1\t1\t1\t1.5\t2.0\t0.7\n2020\t1\t1\t2\t1.6\t2.1\t0.8\n2020\t1\t1\t3\t1.7\t2.2\t0.9\n"
          "----------------------\nlin. R-square\t-10\t0.1\t0.2\t0.3\n----------------------\n")
# observed: a minute column, hour 2 missing (-9999) in column 1, hour 3 absent, a row before the run
OBSERVED = ("gauges of the example\nYY MM DD HH mm  col1 col2\n"
            "2020 1 1 0 0  9.0 9.5\n2020 1 1 1 0  0.6 1.4\n2020 1 1 2 0  -9999 1.5\n")


class RoutingOfTheBalance(unittest.TestCase):
    def test_a_comment_at_the_end_of_a_description_line_names_no_description(self):
        """TG 2 takes back what TG 1, routed after it, abstracts, and the lines say so in comments: the
        balance reads the descriptions as the model does."""
        text = ROUTING.replace("TG 1\n", "TG 2 (area = 1) (above TG 1)\nZL 1 back = intern (k = 1) (back from TG 1)\n"
                                         "TG 1 (area = 2)\nOL 2 (k = 1)\nAL 1 = intern 0 1 50 m3/s (back to TG 2)\n")
        with tempfile.TemporaryDirectory() as tmp:
            routing = bb.Routing(bb.Run(make_run(tmp, [1], (0.0, 0.0), FLUXES, STORAGES, text=text)))
        self.assertEqual([d["code"] for d in routing.descriptions], ["2", "1"])
        self.assertEqual([(code, mode) for code, mode, _, _ in routing.descriptions[0]["zl"]], [("1", "intern")])
        self.assertEqual([(code, mode) for code, mode, _, _ in routing.descriptions[1]["al"]], [("1", "intern")])
        self.assertEqual(routing.descriptions[1]["ol"], ["2"])
        self.assertEqual(routing.outlets(), ["1"])

    def test_the_water_on_its_way_is_read_from_the_state_file(self):
        """What two internal abstractions gave the inflows of descriptions routed before theirs in the
        last step: m3/s over the step's seconds."""
        state = ("[routing_model]\n2 (routing subbasin with tributaries\n0 (number of reservoirs)\n\n"
                 "1 0.25 (water owed by reach 1, mm per step)\n"
                 "1 2.5 0.1 (water on its way to inflow 1, m3/s, then the concentrations of tracers 1 to 1)\n"
                 "3 0.5 7 (water on its way to inflow 3, m3/s, then the concentrations of tracers 1 to 1)\n\n"
                 "[unsatzon_model]\n1 2.5 (water on its way to inflow 9 in no block of its own)\n")
        with tempfile.TemporaryDirectory() as tmp:
            run = bb.Run(make_run(tmp, [1], (0.0, 0.0), FLUXES, STORAGES, files={"output/storage.ftz_0": state}))
            self.assertAlmostEqual(bb.water_on_its_way(run, 3600.0), 3.0 * 3600)


IRRIGATION = ("[output_interval]\ntimestep = 60\n[irrigation]\n1       switch\n60      time step\n"
              "irr_gw.sta 4001  groundwater statistics\nirr_sw.sta 4001  surface-water statistics\n")


class Irrigation(unittest.TestCase):
    def test_counted_by_origin(self):
        """Subbasin 1 of the hand-made runs irrigated by 1 mm an hour from surface water and 2 mm from
        groundwater: the water from surface water comes in, its soil keeps 1 mm an hour more; the water
        from groundwater came out of the same soil, which keeps what it kept before: both balance, the
        groundwater shown in brackets, and the residual's share is that of P and irrigation."""
        with tempfile.TemporaryDirectory() as tmp:
            storages = {"sb2.zon": lambda h: (100.0 + 3.5 * h, 100.0 + 2.375 * h)}
            runs = []
            for name, hours in (("start", [1]), ("end", [1, 2, 3])):
                root = make_run(os.path.join(tmp, name), hours, (5.0 * len(hours), 5.0 * len(hours)), FLUXES,
                                storages, text=IRRIGATION)
                table(os.path.join(root, "output", "irr_sw.sta"), [(h, 1.0, 0.0) for h in hours])
                table(os.path.join(root, "output", "irr_gw.sta"), [(h, 2.0, 0.0) for h in hours])
                runs.append(bb.Run(root))
            balance = bb.Balance(*runs)
            terms = {k: dict(balance.terms[k]) for k in ("1", "2")}
            self.assertEqual(terms["1"]["surface water irrigation"], 2.0)
            self.assertEqual(terms["1"]["(groundwater irrigation)"], 4.0)
            self.assertAlmostEqual(balance.residual["1"], 0.0, places=9)
            self.assertAlmostEqual(balance.residual["2"], 0.25, places=9)
            self.assertAlmostEqual(balance.percent["1"], 0.0, places=9)
            self.assertAlmostEqual(balance.percent["2"], 2.5, places=9)  # no irrigation there
            self.assertAlmostEqual(balance.input(bb.BASIN), 10.0 + 2 * (2 / 3 + 4 / 3), places=5)  # weighted by area
            self.assertIn("residual % of P + irr.", balance.report())

    def test_tables_written_per_subbasin_and_step(self):
        """balance_control() gives both tables of the irrigation code 4001 (a column per subbasin, a
        line per step), the rest of their lines as they were, and says what it rewrote; a table of
        the basin's average only is refused with that preparation named."""
        text = IRRIGATION.replace("4001", "1024")
        got = bb.balance_control(text)
        self.assertEqual(got, IRRIGATION)
        with tempfile.TemporaryDirectory() as tmp:
            path = os.path.join(tmp, "example.ctl")
            write(path, text)
            with contextlib.redirect_stdout(io.StringIO()) as out:
                self.assertEqual(bb.main(["basin_balance.py", "--balance-control", path]), 0)
            self.assertEqual(out.getvalue(), "%s: 2 codes rewritten (the outputs the balance reads)\n" % path)
            with contextlib.redirect_stdout(io.StringIO()) as out:
                self.assertEqual(bb.main(["basin_balance.py", "--per-step-tables", path]), 0)
            self.assertEqual(out.getvalue(), "%s: 0 codes rewritten (every table one line per step)\n" % path)
            runs = []
            for name, hours in (("start", [1]), ("end", [1, 2, 3])):
                root = make_run(os.path.join(tmp, name), hours, (5.0, 5.0), FLUXES, STORAGES, text=IRRIGATION)
                table(os.path.join(root, "output", "irr_sw.sta"), [(h, 0.0, 0.0) for h in hours])
                write(os.path.join(root, "output", "irr_gw.sta"),
                      "YY\tMM\tDD\tHH\ttot_average\nx_submodel:test\n--\t--\t--\t--\t1.0000\n"
                      + "".join("2020\t1\t1\t%d\t0.0\n" % h for h in hours))
                runs.append(bb.Run(root))
            with self.assertRaises(bb.StepError) as caught:
                bb.Balance(*runs)
            self.assertIn("irr_gw.sta: no column per subbasin", str(caught.exception))
            self.assertIn("basin_balance.py --balance-control <control file>", str(caught.exception))


class StateFile(unittest.TestCase):
    def test_the_irrigation_part_and_the_date_line_belong_to_no_block(self):
        """The water of the glacier storages is read from the last block of the state file (the snow
        model's). The irrigation's part follows it, its continuing cells rows of numbers like the
        block's, or the land-use line, then the date line: they add nothing, with or without them the
        water is the same
        (subbasin 1, all glacierized, 40 h: 0.5 mm an hour of ice outflow holds 0.5 h / (1 - h))."""
        block = ("[snow_model]\n2 (number of subasins)\n"
                 "1\t0.5(TG code and Qice_slr value)\n1\t0(TG code and Qfirn_slr value)\n1\t0(TG code and Qsnow_slr value)\n"
                 "2\t0(TG code and Qice_slr value)\n2\t0(TG code and Qfirn_slr value)\n2\t0(TG code and Qsnow_slr value)\n\n")
        irrigation = ("2 1 (irrigation: subbasins and tracers of the limits of the next step)\n"
                      "0.1 0.2 (irrigation: river limit maxirrig per subbasin, tracer 0)\n"
                      "0 0 (irrigation: reservoir limit maxirrigFromReservoirs per subbasin, tracer 0)\n"
                      "2 (irrigation: cells whose amount goes on: row, column, mm per step)\n1 0 6.5\n2 1 3.25\n")
        landuse = "2020 1 1 (land use: the day whose parameters the run holds: year, month, day)\n"
        date = "2020 1 1 3 0 60 (date of the last step: year, month, day, hour, minute; time step in minutes)\n"
        control = ("[model_time]\ntimestep = 60\n[ice_firn]\n40 kice_els for the glacier (h)\n"
                   "150 kfirn_els for the glacier (h)\n20 ksnow_els for the glacier (h)\n")
        h = math.exp(-1.0 / 40)
        with tempfile.TemporaryDirectory() as tmp:
            for name, state in (("plain", block + date), ("irrigated", block + irrigation + date),
                                ("land use", block + landuse + date)):
                root = make_run(os.path.join(tmp, name), [1], (0.0, 0.0), FLUXES, STORAGES, text=control, files={
                    "output/storage.ftz_0": state,
                    "output/GlacierizedCells.asc": ZONES.replace("1 1\n2 -9999", "1 1\n0 -9999")})
                with self.subTest(state=name):
                    run = bb.Run(root)
                    self.assertEqual(list(run.state_blocks()), ["snow_model"])
                    self.assertEqual(len(run.state_blocks()["snow_model"]), 7)
                    water = run.glacier_storages()
                    self.assertAlmostEqual(water["1"], 0.5 * h / (1 - h), places=9)
                    self.assertEqual(water.get("2", 0.0), 0.0)


class Rounding(unittest.TestCase):
    def test_half_a_unit_of_the_last_digit_each_value_can_hold(self):
        """The rounding a sum of a table's lines may hold: half a unit of the last decimal in a table of
        fixed decimals; in one of six significant digits ("%.6g": the irrigation's, whose hourly amounts
        of methods 3 and 4 are thousandths of a mm) half a unit of each value's sixth digit, and none for
        a 0, which is exact, so that hours without irrigation add nothing."""
        cases = [  # printed lines (subbasin 1, subbasin 2, average), the rounding of each line
            ("fixed decimals", [("0.0002", "0.0000", "0.0001"), ("1.2500", "0.0000", "0.8333")], [5e-5, 5e-5]),
            ("significant digits", [("0.000213452", "0", "0.000142301"), ("24", "0", "16")], [5e-10, 5e-5]),
            ("with an exponent", [("1.23457e-05", "0", "8.23045e-06")], [5e-11]),
            ("no water", [("0", "0", "0")], [0.0]),
            ("a column without values", [("0.000213452", "-9999", "0.000213452")], [5e-10]),
            ("a value that is no number", [("0.0002", "nan", "nan"), ("1.2500", "0.0000", "0.8333")], [5e-5, 5e-5]),
        ]
        for what, lines, units in cases:
            with self.subTest(what), tempfile.TemporaryDirectory() as tmp:
                path = os.path.join(tmp, "irr_sw.sta")
                write(path, 'YY\tMM\tDD\tHH\t"1"\t"2"\ttot_average\nx_submodel:test\n'
                            "--\t--\t--\t--\t0.6666667\t0.3333333\t1.0000\n"
                            + "".join("2020\t 1\t 1\t%2d\t%s\n" % (h, "\t".join(v)) for h, v in enumerate(lines)))
                t = bb.Table(path)
                for got, want in zip(t.units, units):
                    self.assertAlmostEqual(got, want, delta=want * 1e-9)
                self.assertAlmostEqual(t.rounding_after(None), sum(units), delta=sum(units) * 1e-9)
                self.assertAlmostEqual(t.rounding_after((2020, 1, 1, 0, 0)), sum(units[1:]), delta=sum(units) * 1e-9)


class Limits(unittest.TestCase):
    def test_a_residual_beyond_its_share_passes_within_the_rounding(self):
        """Subbasin 2 of the hand-made runs keeps a residual over hours 2 and 3 (its soil water falls by
        it), subbasin 1 none. In a dry period any residual is a large share of P, so --limit judges it
        against the rounding of the tables as well (here 1e-4 mm or less: the six digits of the grid of
        precipitation and of the tables) and says which bound decided; --digits asks the rounding
        whatever the share."""
        cases = [  # P of the period, residual of subbasin 2, --digits, the lines of subbasin 2 (failed, text)
            (0.0, 1e-5, False, [(False, "2: residual 0.00001 mm without P (limit 0.5 %), within the rounding")]),
            (0.0, 1e-3, False, [(True, "2: residual 0.00100 mm without P (limit 0.5 %) and beyond the rounding")]),
            (1e-3, 1e-5, False, [(False, "2: residual 0.00001 mm is 1.0000 % of P (limit 0.5 %), within the rounding")]),
            (10.0, 0.25, False, [(True, "2: residual 0.25000 mm is 2.5000 % of P (limit 0.5 %) and beyond the rounding")]),
            (10.0, 0.01, False, []),
            (10.0, 0.01, True, [(True, "2: residual 0.01000 mm beyond the rounding of the tables")]),
        ]
        for rain, residual, digits, expected in cases:
            with self.subTest(rain=rain, residual=residual, digits=digits), tempfile.TemporaryDirectory() as tmp:
                storages = {"sb2.zon": lambda h: (100.0 + rain / 2 * h, 100.0 + (rain - residual) / 2 * h)}
                fluxes = {"etr.zon": (0.0, 0.0), "qg.zon": (0.0, 0.0)}
                runs = [bb.Run(make_run(os.path.join(tmp, name), hours, (5.0 + rain / 2 * (len(hours) - 1),) * 2,
                                        fluxes, storages))
                        for name, hours in (("start", [1]), ("end", [1, 2, 3]))]
                balance = bb.Balance(*runs)
                self.assertAlmostEqual(balance.residual["1"], 0.0, places=9)
                self.assertAlmostEqual(balance.residual["2"], residual, places=9)
                got = [(failed, line) for failed, line in balance.judgements(0.5, digits) if line.startswith("2:")]
                self.assertEqual([failed for failed, _ in got], [failed for failed, _ in expected])
                for (_, line), (_, start) in zip(got, expected):
                    self.assertTrue(line.startswith(start), line)
                    if not digits:
                        self.assertIn("(%.5f mm)" % balance.rounding["2"], line)
                self.assertLess(balance.rounding["2"], 2e-4)
                self.assertEqual([line for line in balance.failures(0.5, digits) if line.startswith("2:")],
                                 [line for failed, line in got if failed])

    def test_a_column_without_water_reports_a_dry_period(self):
        """Subbasin 1 of the hand-made runs gets 10 mm over hours 2 and 3 and closes; subbasin 2 gets no
        rain and keeps its soil water. Without irrigation its share of P is no number: the report says
        "dry" in its column and why in a line below, while the basin column stays a number, the last field
        that scripts/test reads; irrigated from surface water it has water again and a share."""
        cases = [  # irrigation of subbasin 2 (mm an hour), its column of the share, the line below the table
            (0.0, "dry", "dry: no P in the period (2), so the residual is no share of it: --limit judges it by "
                         "the rounding of the tables"),
            (1.0, "0.00000", None),
        ]
        for irrigation, share, said in cases:
            with self.subTest(irrigation=irrigation), tempfile.TemporaryDirectory() as tmp:
                fluxes = {"etr.zon": (1.0, 0.0), "qg.zon": (1.5, 0.0)}
                storages = {"sb2.zon": lambda h: (100.0 + 2.5 * h, 100.0 + irrigation * h)}
                runs = []
                for name, hours in (("start", [1]), ("end", [1, 2, 3])):
                    root = make_run(os.path.join(tmp, name), hours, (5.0 * len(hours), 0.0), fluxes, storages,
                                    text=IRRIGATION)
                    table(os.path.join(root, "output", "irr_sw.sta"), [(h, 0.0, irrigation) for h in hours])
                    table(os.path.join(root, "output", "irr_gw.sta"), [(h, 0.0, 0.0) for h in hours])
                    runs.append(bb.Run(root))
                balance = bb.Balance(*runs)
                self.assertAlmostEqual(balance.residual["2"], 0.0, places=9)
                lines = balance.report().split("\n")
                row = next(line for line in lines if line.startswith("residual % of P"))
                self.assertEqual(row.split()[-3:-1], ["0.00000", share])  # subbasins 1 and 2
                self.assertRegex(row.split()[-1], r"^-?[0-9]+\.[0-9]+$")  # the basin's share
                self.assertNotIn("nan", row)
                self.assertEqual([line for line in lines if line.startswith("dry")], [said] if said else [])
                self.assertEqual(balance.failures(0.5), [])  # no residual: the rounding passes the dry column


class Discharge(unittest.TestCase):
    def test_routed_against_observed_by_date(self):
        with tempfile.TemporaryDirectory() as tmp:
            write(os.path.join(tmp, "output", "routed.zon"), ROUTED)
            write(os.path.join(tmp, "gauges.txt"), OBSERVED)
            lines = []
            panels = pe.discharge_panels(tmp, ROUTING, os.path.join(tmp, "output"), say=lines.append)
            self.assertEqual(lines, [])
            self.assertEqual([p[0] for p in panels], ["subbasin 1", "subbasin 3"])  # subbasin 2 has no column
            title, dates, routed, observed, unit = panels[0]
            self.assertEqual(unit, "unknown unit")
            self.assertEqual(dates, [(2020, 1, 1, 1, 0), (2020, 1, 1, 2, 0), (2020, 1, 1, 3, 0)])
            self.assertEqual(routed, [1.5, 1.6, 1.7])  # the fit statistics after the dash line are no lines
            self.assertEqual(observed[0], 1.4)
            self.assertEqual(observed[1], 1.5)
            self.assertTrue(math.isnan(observed[2]))
            self.assertEqual(panels[1][3][0], 0.6)
            self.assertTrue(math.isnan(panels[1][3][1]))  # -9999 is no value
            path = os.path.join(tmp, "outlet_discharge.png")
            pe.draw_discharge(panels, path)
            self.assertTrue(os.path.getsize(path) > 0)

    def test_the_axes_name_the_quantity_its_unit_and_the_date(self):
        cases = [  # the quantity line the routing writes for the third switch of [output_interval], unit
            ("routed discharge [mm per subbasin] ", "mm per step"),
            ("routed discharge [ m3 per sec ] ", "m3/s"),
            ("routed discharge (unknown measure)", "unknown unit"),
        ]
        for quantity, unit in cases:
            with self.subTest(unit=unit), tempfile.TemporaryDirectory() as tmp:
                write(os.path.join(tmp, "output", "routed.zon"),
                      ROUTED.replace("routed discharge (unknown measure)", quantity))
                panels = pe.discharge_panels(tmp, ROUTING, os.path.join(tmp, "output"), say=lambda line: None)
                fig = pe.discharge_figure(panels)
                self.assertEqual([ax.get_ylabel() for ax in fig.axes], ["discharge (%s)" % unit] * 2)
                self.assertEqual(fig.axes[-1].get_xlabel(), "date")  # the date axis the panels share
                pe.pyplot().close(fig)

    def test_without_a_gauge_the_outlet_alone(self):
        """A routed basin without a gauge: the routed discharge of the column of share 1.0 (the outlet),
        with no observed series; without such a column nothing is drawn, and it is said why."""
        no_gauge = ROUTING.replace("1 2\n2 0\n3 1\n", "1 0\n2 0\n3 0\n")
        whole = ROUTED.replace("0.5\t0.3\t0.2", "0.5\t0.3\t1.0000000")
        cases = [  # table, panels (title, routed), the line said
            (whole, [("outlet, subbasin 3", [0.7, 0.8, 0.9])],
             "no gauge in [routing_model]: the routed discharge of the outlet (subbasin 3) alone"),
            (ROUTED, None, "outlet_discharge.png not drawn: no gauge in [routing_model] and no column of share 1.0 "
                           "(the outlet) in routed.zon"),
        ]
        for routed, wanted, line in cases:
            with self.subTest(line=line), tempfile.TemporaryDirectory() as tmp:
                write(os.path.join(tmp, "output", "routed.zon"), routed)
                write(os.path.join(tmp, "gauges.txt"), OBSERVED)
                lines = []
                panels = pe.discharge_panels(tmp, no_gauge, os.path.join(tmp, "output"), say=lines.append)
                self.assertEqual(lines, [line])
                self.assertEqual(None if panels is None else [(p[0], p[2]) for p in panels], wanted)
                if panels:
                    self.assertIsNone(panels[0][3])
                    path = os.path.join(tmp, "outlet_discharge.png")
                    pe.draw_discharge(panels, path)
                    self.assertTrue(os.path.getsize(path) > 0)

    def test_what_is_missing_is_said(self):
        cases = [  # control text, files written, the line
            ("[snow_model]\n1\n", (), "outlet_discharge.png not drawn: no channel routing in the control file"),
            (ROUTING.replace("1       method", "0       method"), (), "outlet_discharge.png not drawn: no channel routing in the control file"),
            (ROUTING, (), "outlet_discharge.png not drawn: no routed-discharge table %s"),
            (ROUTING, ("output/routed.zon",), "no observed-discharge file %s: routed discharge only"),
        ]
        for control, files, line in cases:
            with self.subTest(line=line), tempfile.TemporaryDirectory() as tmp:
                for name in files:
                    write(os.path.join(tmp, name), ROUTED)
                lines = []
                pe.discharge_panels(tmp, control, os.path.join(tmp, "output"), say=lines.append)
                if "%s" in line:
                    line = line % (os.path.join(tmp, "output", "routed.zon") if "table" in line else os.path.join(tmp, "gauges.txt"))
                self.assertEqual(lines, [line])


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
