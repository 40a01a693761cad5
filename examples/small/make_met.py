#!/usr/bin/env python3
"""Writes met.in of the bundled example: eight days of hourly forcing at a
mid-latitude mountain site in spring, with a snowfall on bare ground, a cold
clear spell, rain on the snow, and warm sunny days that melt it."""
import math

def solar(hour, peak):
    # a clear-sky day from 6 to 18 h, peaking at noon
    if hour <= 6 or hour >= 18:
        return 0.0
    return peak * math.sin(math.pi * (hour - 6) / 12.0)

rows = []
for day in range(8):
    jday = 80 + day
    for hour in range(24):
        diurnal = math.sin(math.pi * (hour - 9) / 12.0)
        prcp, iptype = 0.0, 0
        if day == 0:            # overcast, snowing from 6 to 20 h
            t, rh, wind, qsi, qli = 270.0 + 1.0 * diurnal, 92.0, 2.0, solar(hour, 150), 300.0
            if 6 <= hour < 20:
                prcp, iptype = 0.0025, 2
        elif day in (1, 2):     # cold and clear
            t, rh, wind, qsi, qli = 264.0 + 4.0 * diurnal, 70.0, 1.5, solar(hour, 600), 220.0
        elif day == 3:          # warm front: rain on the snow from 8 to 16 h
            t, rh, wind, qsi, qli = 275.5 + 1.0 * diurnal, 95.0, 3.0, solar(hour, 200), 315.0
            if 8 <= hour < 16:
                prcp, iptype = 0.0015, 1
        else:                   # warm sunny days
            t, rh, wind, qsi, qli = 280.0 + 5.0 * diurnal, 55.0, 2.5, solar(hour, 750), 290.0
        rows.append(f"{6:2d} {jday:3d} {hour:2d}  0  {t:6.2f} {rh:5.1f} {wind:4.1f} "
                    f"{qsi:6.1f} 9999. {qli:6.1f} {prcp:.6f} {iptype} 0. 0. 0. 0 0. 0 0. 0")

with open("met.in", "w") as f:
    f.write("\n".join(rows) + "\n")
