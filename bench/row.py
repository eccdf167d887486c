"""What a benchmark row is: its key, title, unit (and so its direction of
better), the functions that measure its sides, and its target. The rows
themselves are in rows/*.py; bench/README.md says how to add one.
"""

from programs import OURS_DEFAULT_BUFFER, TIRPC_DEFAULT_BUFFER

HIGHER = "higher"
LOWER = "lower"

# The direction of better of every unit a row may use.
UNITS = {
    "calls/s": HIGHER,
    "MiB/s": HIGHER,
    "ns/element": LOWER,
    "ns/record": LOWER,
    "ns/message": LOWER,
    "us/MiB": LOWER,
    "us": LOWER,
    "connections": LOWER,
    "allocations": LOWER,
    "syscalls/call": LOWER,
    "syscalls/MiB": LOWER,
    "bytes/connection": LOWER,
}
ARROW = {HIGHER: "↑", LOWER: "↓"}
SIDES = ("ours", "baseline", "limit", "reference")


class Target:
    """A goal for one ratio ("baseline" or "limit") or for ours' own value
    ("value"): at_least or at_most, in the ratio's own terms (for costs,
    at_most 1.5 means at most 1.5 times the limit's cost)."""

    def __init__(self, of, at_least=None, at_most=None):
        assert of in ("baseline", "limit", "value") and (at_least is None) != (at_most is None)
        self.of, self.at_least, self.at_most = of, at_least, at_most

    def text(self):
        bound = ">= %g" % self.at_least if self.at_least is not None else "<= %g" % self.at_most
        return "ours %s" % bound if self.of == "value" else "%s x %s" % (bound, self.of)

    def judge(self, low, high):
        """met / missed / within noise, from the per-round range [low, high]."""
        if low is None:
            return None
        if self.at_least is not None:
            return "met" if low >= self.at_least else "missed" if high < self.at_least else "within noise"
        return "met" if high <= self.at_most else "missed" if low > self.at_most else "within noise"


class Row:
    """One line of the table. key: stable, unique, used by the table, the
    JSON and the chart; title: what is measured, in words (may change);
    unit: one of UNITS; ours, baseline, limit, reference: functions that
    measure one figure (limit and reference may be None); baseline_is,
    limit_is: what those sides are; buffers: the record buffers of each
    side, for rows where they matter (see buffers()); target: a Target, a
    list of them, or nothing (the row reports)."""

    def __init__(self, key, title, unit, ours, baseline, limit=None, baseline_is="libtirpc", limit_is="plain code",
                 reference=None, reference_is=None, buffers=None, target=()):
        if unit not in UNITS:
            raise ValueError("%s: unknown unit %r (add it to UNITS with its direction)" % (key, unit))
        self.key, self.title, self.unit, self.better = key, title, unit, UNITS[unit]
        self.measures = {"ours": ours, "baseline": baseline, "limit": limit, "reference": reference}
        self.baseline_is, self.limit_is, self.reference_is = baseline_is, limit_is, reference_is
        self.buffers = buffers
        self.targets = [target] if isinstance(target, Target) else list(target or ())
        self.rounds = {s: [] for s in SIDES}


def size_text(n):
    return "%d KiB" % (n // 1024) if n % 1024 == 0 else "{:,} B".format(n)


def buffers(ours=0, tirpc=0):
    """The record buffers of a TCP row: ours and libtirpc's (0: each
    library's default), named the same way in every row."""
    ours, tirpc = ours or OURS_DEFAULT_BUFFER, tirpc or TIRPC_DEFAULT_BUFFER
    if ours == tirpc:
        return "%s on both sides" % size_text(ours)
    return "ours %s, libtirpc %s" % (size_text(ours), size_text(tirpc))
