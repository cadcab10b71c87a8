"""A bootstrap module: runs before the entry script."""
import sys

sys.hello_bootstrap_ran = True
sys.stderr.write("bootstrap module ran before the entry script\n") if sys.stderr else None
