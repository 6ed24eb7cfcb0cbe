"""Puts tests/pylib, the helpers shared by the Python test suites, on the import path; pytest
loads this file for every test below tests/, from any working directory."""
import pathlib
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent / "pylib"))
