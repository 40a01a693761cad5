"""Tools around the talvern snow model: case preparation, scores, plots,
ensembles and data assimilation. Run as ``python3 -m talvern_tools COMMAND``."""

__version__ = "0.2.0"
