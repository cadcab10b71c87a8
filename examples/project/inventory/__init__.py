"""A small stock list, read from the package's data file."""
from .stock import load  # noqa: F401
