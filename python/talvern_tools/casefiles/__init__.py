"""A case's files as the model and the tools read and write them: FILENAME,
the parameter file, the met file, the compact report, SMET, the daily
observation file and the case's metadata (``site.toml``). Every tool reads
them through this package."""
