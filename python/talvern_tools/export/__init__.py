"""``export``: a run's NetCDF output in the exchange formats of the field.

    pro    the profile time series as a .pro text file, which the field's
           profile viewers and Python readers load
    caaml  one snow profile as a CAAML v6.0.3 XML document
    smet   the run's series as a SMET 1.1 station file
"""
