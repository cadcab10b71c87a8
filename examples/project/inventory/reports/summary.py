from ..units import grams  # noqa: F401  (a relative import from the parent package)


def render(items):
    lines = ["%-10s %5d  %8.0f g" % (name, count, count * weight) for name, count, weight in items]
    total = sum(count * weight for _, count, weight in items)
    return "\n".join(lines + ["%-10s %5s  %8.0f g" % ("total", "", total)])
