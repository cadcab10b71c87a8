import csv
import importlib.resources
import io

from .units import grams


def load():
    text = importlib.resources.read_text(__package__, "items.csv")
    return [(row["name"], int(row["count"]), grams(row["weight"])) for row in csv.DictReader(io.StringIO(text))]
