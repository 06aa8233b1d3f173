#!/usr/bin/env python3
"""The water-level/discharge table of one worked channel, worked out here from the formulas alone
(not from the model's code), as the model prints it:

  channel of subbasin 1 to the outlet of subbasin 3: storage constants 0.5 h and 2 h, widths 10 m
  and 40 m, bankfull depth 1.5 m, Manning coefficients 30 and 15, slope 0.002, length 5000 m,
  catchment 80 km2, area factor 1; specific discharges 1 to 5000 l/s/km2 in 30 intervals, 4
  sub-intervals of an hourly step.

usage: make_wq_table.py > wq_table.worked
"""
import math
import sys

KM, KF, WM, WF, D, MM, MF, SLOPE, LENGTH, AREA = 0.5, 2.0, 10.0, 40.0, 1.5, 30.0, 15.0, 0.002, 5000.0, 80.0
QMIN, QMAX, N, O, DT = 1.0, 5000.0, 30, 4, 60.0
TOL, PASSES = 0.005, 50


def velocity(q, b, v, m, s):
    """Fixed point of v = R^0.66667 m s with A = q/v, h = A/b, R = A/(b+2h); returns v, h, R."""
    h = r = 0.0
    nxt = v
    for _ in range(PASSES):
        a = q / v if v > 0 else 0.0
        h = a / b
        p = b + 2 * h
        if p > 0:
            r = a / p
            nxt = r ** 0.66667 * m * s if r > 0 else 0.0
        else:
            r, nxt = 0.0, 0.0
        done = abs(v - nxt) <= TOL
        v = nxt
        if done:
            break
    return nxt, h, r


def rows():
    s = math.sqrt(SLOPE)
    dlog = math.log(QMAX / QMIN) / N
    out = {}
    v = 1.0
    for i in range(N + 1, 0, -1):
        q = QMAX * math.exp(-(N + 1 - i) * dlog)
        total = q / 1000 * AREA / 1.0
        qm, qf, vf, hf, rf = total, 0.0, 0.0, 0.0, 0.0
        vm, hm, rm = velocity(qm, WM, v, MM, s)
        if hm > D:
            vf = vm
            dm, df = hm, 0.0
            for _ in range(50):
                level = (dm + df + D) / 2
                moved = min(abs(dm - level) * WM * vm, abs(dm - level) * WF * vf)
                if dm > level:
                    qm, qf = qm - moved, qf + moved
                else:
                    qm, qf = qm + moved, qf - moved
                vm, hm, rm = velocity(qm, WM, vm, MM, s)
                vf, hf, rf = velocity(qf, WF, vf, MF, s)
                if abs(hm - hf - D) <= 0.01:
                    break
                dm, df = hm, hf
        mean = vm if qf == 0 else (qm * vm + qf * vf) / (qm + qf)
        share = 0.0 if qf == 0 else qf / (qf + qm)
        out[i] = dict(q=q, mm=.0036 * q * DT / 60, Q=total, dm=hm, df=hf, v=mean, vm=vm, vf=vf,
                      t=LENGTH / mean / 3600, share=share)
        v = vm
    return out


def main():
    r = rows()
    slow, fast = r[1]["t"], r[N + 1]["t"]
    e = 1
    if slow > DT / 60 + fast:
        e = 2
        while not slow / e <= fast / e + DT / 60:
            e += 1
    for i in r:
        r[i]["delay"] = int(r[i]["t"] / e / DT * 60 * O)
    elements = (O + max(r[i]["delay"] for i in r)) * e
    w = sys.stdout.write
    w("waterlevel-discharge-table for the channel of subbasin 1 to the outlet of subbasin 3\n")
    w("input parameters from the control file:\n")
    w("-" * 42 + "\n")
    w("storage constant mean channel [h] : %7.2f\n" % (-1 / math.log(math.exp(-1 / KM))))
    w("storage constant flood plain [h]  : %7.2f\n" % (-1 / math.log(math.exp(-1 / KF))))
    w("width of the mean channel [m]     : %7.2f\n" % WM)
    w("width of flood plains  [m]        : %7.2f\n" % WF)
    w("depth of mean channel  [m]        : %7.2f\n" % D)
    w("Manning-coef. mean chan[m^(1/3)/s]: %7.2f\n" % MM)
    w("Manning-ceof. flood pl.[m^(1/3)/s]: %7.2f\n" % MF)
    w("slope angle            [1/1]      : %7.4f\n" % (math.sqrt(SLOPE) ** 2))
    w("channel length         [m]        : %7.1f\n" % LENGTH)
    w("catchment area         [km^2]     : %7.2f\n" % AREA)
    w("min. spec. discharge   [l/s/km^2] : %7.1f\n" % QMIN)
    w("max. spec. discharge   [l/s/km^2] : %7.1f\n" % QMAX)
    w("intervals for w-q-table[-]        : %7.0f\n" % (N + 1))
    w("sub-intervals (time)   [-]        : %7d  \n" % O)
    w("number of sub-channels            : %7.0f\n" % e)
    w("total number of storage elements  : %7d  \n" % (O + elements))
    w("-" * 79 + "\n")
    w("  #    q      q       Q     dm    df     v      vm     vf     t   delta   Qm/Q \n")
    w("     [mm]  l/s/km2 [m^3/s]  [m]   [m]   [m/s]  [m/s]  [m/s]  [h]  [Int]   [1/1]\n")
    w("-" * 79 + "\n")
    for i in range(1, N + 2):
        x = r[i]
        w("%3d  %5.3f %6.1f %7.2f  %5.2f %5.2f %5.2f  %5.2f  %5.2f  %5.2f  %3d   %5.3f\n"
          % (i, x["mm"], x["q"], x["Q"], x["dm"], x["df"], x["v"], x["vm"], x["vf"], x["t"], x["delay"],
             x["share"]))


if __name__ == "__main__":
    main()
