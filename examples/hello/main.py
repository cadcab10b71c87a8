"""The demo application: shows what a packed application sees, computes a
little with the standard library, and then fails on purpose so that the
exception dialog appears."""
import hashlib
import json
import os
import statistics
import sys
import sysconfig


def describe_environment():
    print("Hello from a packed application on Python", sys.version.split()[0])
    print("home (sys._JOVPASS):", sys._JOVPASS)
    print("modules (sys._vandrel_pyz):", sys._vandrel_pyz)
    print("__file__:", __file__)
    print("arguments:", json.dumps(sys.argv[1:], ensure_ascii=False))
    print("parent level:", os.environ.get("_VDL_PARENT_PROCESS_LEVEL"))
    print("bootstrap ran first:", getattr(sys, "hello_bootstrap_ran", False))
    print("platform:", sysconfig.get_platform())


def compute():
    samples = [len(argument) for argument in sys.argv[1:]] or [0]
    digest = hashlib.sha256(" ".join(sys.argv[1:]).encode("utf-8")).hexdigest()
    print("argument lengths: mean %.2f, max %d" % (statistics.mean(samples), max(samples)))
    print("sha-256 of the arguments:", digest[:16])
    with open(os.path.join(sys._JOVPASS, "data.txt"), encoding="utf-8") as f:
        print("data file:", f.read().strip())


def load_settings(name):
    return parse_settings(name)


def parse_settings(name):
    raise RuntimeError("The demo raises this on purpose, to show the exception dialog (%s)" % name)


describe_environment()
compute()
sys.stdout.flush()
load_settings("settings.json")
