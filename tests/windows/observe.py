"""Command lines for the runs and readings of the recording server's log."""

PREFIX = "http://schemas.microsoft.com/cdo/configuration/"

# A full command line, word by word as written on it (quotes included).
BASE = {1: '""', 2: '""', 3: '""', 4: '""', 5: '""', 6: "me@x.es", 7: "to@x.es", 8: "Subj",
        9: "Body", 10: "info@x.es", 11: '""', 12: '""', 13: "N", 14: "N", 15: "smtp.x.es",
        16: "25", 17: "0", 18: "pw", 19: "NameB", 20: "FAC12", 21: '" 77 "'}


def command_line(words, changes=None, program="velorix_mail.exe", sep=" "):
    """The words 1..21 with `changes` applied (None drops a word), after
    the program's name."""
    w = {**words, **(changes or {})}
    return sep.join([program] + [w[n] for n in sorted(w) if w[n] is not None])


def invocations(calls, member):
    return [c for c in calls if c["ev"] == "invoke" and c["member"] == member]


def assignments(calls):
    """What the run assigned: configuration fields by their short name and
    message properties by member name, each as (VARTYPE, value)."""
    out = {}
    item = None
    for c in calls:
        if c["ev"] != "invoke":
            continue
        if c["member"] == "Item":
            item = c["args"][0]["v"][len(PREFIX):]
        elif c["member"] == "Value" and c["flags"] & 12:
            out[item] = (c["args"][0]["vt"], c["args"][0]["v"])
        elif c["obj"].startswith("Message") and c["flags"] & 12:
            out[c["member"]] = (c["args"][0]["vt"], c["args"][0]["v"])
    return out

