"""The project demo: an application of several modules, packed with one
command. Its package comes from the PYZ inside the archive; its data file is
read through importlib.resources."""
import sys

import inventory
from inventory.reports import summary

print("Hello from a packed project on Python", sys.version.split()[0])
print("inventory.__file__:", inventory.__file__)
print("served by:", type(inventory.__loader__).__name__, "from", sys._vandrel_pyz)
print(summary.render(inventory.load()))
sys.exit(int(sys.argv[1]) if len(sys.argv) > 1 and sys.argv[1].isdigit() else 0)
