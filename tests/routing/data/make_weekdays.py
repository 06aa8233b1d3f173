#!/usr/bin/env python3
"""Writes weekdays.inc: steps of one hour around year ends and 29 February, the weekday of the
step's start (an hour before its date) and whether a rule column with WeekDays 12345 and hours
8-17, or with WeekDays 67 and hours 22-5, acts at the step, from Python's datetime."""
import datetime

rows = []
for (y, m, d) in [(2023, 12, 30), (2023, 12, 31), (2024, 1, 1), (2024, 2, 29), (2024, 3, 1), (2024, 3, 2),
                  (2000, 2, 29), (2100, 2, 28), (2100, 3, 1)]:
    for h in [0, 5, 8, 17, 18, 22]:
        wd = (datetime.datetime(y, m, d, h) - datetime.timedelta(hours=1)).isoweekday()
        a = wd in (1, 2, 3, 4, 5) and 8 <= h <= 17
        b = wd in (6, 7) and (h >= 22 or h <= 5)
        rows.append("        {%d, %d, %d, %2d, %d, %s, %s}," % (y, m, d, h, wd, str(a).lower(), str(b).lower()))
print("\n".join(rows))
