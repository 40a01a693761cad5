"""Point forcing from gridded NetCDF (reanalysis or model output).

``prepare --grid FILES... --lat LAT --lon LON -o CASE`` (or ``--points
POINTS.csv -o DIR``) opens the files lazily, finds the forcing by CF standard
name or by the hourly single-level reanalysis short names, takes the nearest
grid point or interpolates bilinearly, corrects the forcing to the point's
altitude and writes the case with the station preparation's own writer.

Modules: ``fields`` (what a variable is and its units), ``source`` (opening
the files, the grid's axes and times, reading point series), ``elevation``
(the corrections to the point's altitude), ``cli`` (the command line).
"""
