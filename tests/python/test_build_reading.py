"""A large "build" text is read in pieces on the pool, as many as the pool has workers for; a
text with a fault anywhere is read once more whole, on one thread. With one worker and with
four, the replies, the errors (position and precedence included) and the states are the same,
whatever is wrong in the text and wherever. (The C++ tests compare the pieces with the whole
reading directly.)"""

import json
import os
import subprocess
import sys

CHILD = r"""
import json, sys
from zorvik_revevo import Revevo
spec = json.dumps({"features": [{"kind": "price", "field": "close"}, {"kind": "price", "field": "volume"},
                                {"kind": "indicator", "name": "Ema", "params": [5]}],
                   "symbols": ["A"]})
texts = json.load(open(sys.argv[1]))
out = []
for text in texts:
    r = Revevo(spec)
    reply = r.command(text)
    vectors = [r.command(json.dumps({"cmd": "vector", "symbol": s})) for s in ("S000", "S017", "S059", "dup")]
    out.append([reply, vectors])
print(json.dumps(out))
"""


def bars(n, start, as_objects):
    keys = ["time", "open", "high", "low", "close", "volume"]
    rows = []
    for i in range(n):
        c = round(start + (i % 13) * 0.37 - (i % 5) * 0.11, 4)
        row = [1_700_000_000_000 + i * 60_000, c, round(c + 0.5, 4), round(c - 0.5, 4), round(c + 0.1, 4), 10 + i % 7]
        rows.append(dict(zip(keys, row)) if as_objects else row)
    return rows


def base_members():
    """About 3 MB: candle objects, candle arrays and full series, in no particular order."""
    members = []
    for s in range(60):
        name = f"S{(s * 37) % 60:03d}"
        candles = bars(700, 10.0 + s, s % 2 == 0)
        value = {"candles": candles, "reference": bars(700, 20.0, False)} if s % 7 == 3 else candles
        members.append(json.dumps(name) + ":" + json.dumps(value, separators=(",", ":")))
    return members


def texts():
    m = base_members()
    body = ",".join(m)
    early, late = len(m) // 10, len(m) - 3
    with_member = lambda i, text: ",".join(m[:i] + [text] + m[i:])  # noqa: E731
    deep = "[" * 130 + "]" * 130
    return [
        '{"cmd":"build","data":{' + body + "}}",
        # Whitespace and newlines everywhere, escapes in names.
        '{ "cmd" : "build" ,\n "data" : {\n' + ",\n ".join(m) + ',\n"d\\u0075p\\"]}," : []\n}\n}\n',
        # A record that cannot be read early, a syntax error late (or after the data object).
        '{"cmd":"build","data":{' + with_member(early, '"bad":[{"time":1}]') + "}}",
        '{"cmd":"build","data":{' + with_member(early, '"bad":[{"time":1}]').replace("]]", "]]]", 1) + "}}",
        '{"cmd":"build","data":{' + with_member(early, '"bad":[{"time":1}]') + '},"x":[1,2,]}',
        '{"cmd":"build","data":{' + with_member(late, '"bad":[[1,2,3,4,5,')[:-1] + "}}",
        '{"cmd":"build","data":{' + with_member(late, '"bad":' + deep) + "}}",
        '{"cmd":"build","data":{' + with_member(early, '"bad":[[1,2,3,4,5e999]]') + "}}",
        '{"cmd":"build","data":{' + body + ',}}',
        '{"cmd":"build","data":{' + body + "}",
        '{"cmd":"build","data":{' + body + "}}   x",
        # Checks in name order, after every member is read.
        '{"cmd":"build","data":{' + with_member(late, '"A":{"candles":[[1,1,1,1,1]],"reference":[]}') + "}}",
        '{"cmd":"build","data":{'
        + with_member(late, '"A":{"candles":[[1,1,1,1,1]],"reference":[]}')
        + ',"B":{"candles":[[1,1,1,1,1]],"derivs":[]}}}',
        # Duplicate members and duplicate "data": the last counts.
        '{"cmd":"build","data":{' + with_member(early, '"dup":5') + ',"dup":[[1,1,1,1,1]]}}',
        '{"cmd":"build","data":{' + with_member(early, '"dup":[[1,1,1,1,1]]') + ',"dup":"x"}}',
        '{"cmd":"build","data":{' + with_member(early, '"bad":{}') + '},"data":{' + body + "}}",
        '{"data":{' + body + '},"cmd":"build","data":{"dup":[]}}',
        '{"cmd":"feed","data":{' + body + "}}",
    ]


def replies(path, threads):
    env = dict(os.environ, RAYON_NUM_THREADS=str(threads))
    out = subprocess.run([sys.executable, "-c", CHILD, path], capture_output=True, text=True, env=env, timeout=300)
    assert out.returncode == 0, out.stderr[-2000:]
    return json.loads(out.stdout)


def test_pool_reading_replies_as_one_thread(tmp_path):
    cases = texts()
    assert all(len(t) > 2_000_000 for t in cases)
    path = tmp_path / "texts.json"
    path.write_text(json.dumps(cases))
    one = replies(path, 1)
    pool = replies(path, 4)
    for text, a, b in zip(cases, one, pool):
        assert a == b, text[:200]
    # The cases reach what they are meant to: successes, syntax errors with their positions
    # (the first in the text, wherever the unreadable record is), the reading error, a check,
    # the last of duplicates.
    got = [reply for reply, _ in one]
    assert got[0] == got[1] == got[13] == got[15] == got[16] == '{"ok":true}'
    assert got[2] == got[14] == '{"error":"parse: data did not match any variant of untagged enum SymbolInput","ok":false}'
    assert all(" at line 1 column " in got[i] for i in range(3, 11)), got
    assert "trailing comma" in got[4] and "recursion limit exceeded" in got[6]
    assert got[11] == got[12] == '{"error":"data: A: reference feed length 0 does not match 1 candles","ok":false}'
    assert one[13][1][3] != one[0][1][3]  # "dup" was built from its last member
    assert got[17] == '{"error":"bad spec: missing symbol","ok":false}'
