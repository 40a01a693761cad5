"""Sensitivity of a season to parameters and forcing, and calibration against observations.

Both tools plan their members with the ensemble's plan and member writer, run
them through the ensemble engines and score them as the ensemble does.
"""
