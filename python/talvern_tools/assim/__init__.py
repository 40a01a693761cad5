"""Data assimilation of snow observations into an ensemble of the model:
the prior, the observations, the member cases, the filter's numerics and the
``ensemble assimilate`` command."""
