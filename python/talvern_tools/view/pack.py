"""The page's numbers: arrays rounded to a stated step, stored as 32-bit
integers, each the difference from the value before it (along time, for the
profile at the same node counted from the bottom), gzip-compressed in one
base64 block. Differences of slowly changing fields are small integers that
compress to a fraction of their text; the browser inflates the block with its
own DecompressionStream, puts the byte planes together and adds the
differences back.
"""

import base64
import gzip

import numpy as np

MISSING = -2**31        # an integer that no rounded value takes: a missing value
LIMIT = 2**31 - 1


class Packer:
    def __init__(self):
        self.chunks = []
        self.offset = 0
        self.index = {}

    def _add(self, name, ints, meta):
        if name in self.index:
            raise ValueError(f"array {name} packed twice")
        data = np.ascontiguousarray(ints, dtype="<i4").tobytes()
        self.index[name] = dict(meta, offset=self.offset, length=len(ints))
        self.chunks.append(data)
        self.offset += len(data)

    @staticmethod
    def _round(values, step):
        v = np.asarray(values, dtype=float)
        q = np.round(v / step)
        bad = ~np.isfinite(q) | (np.abs(q) > LIMIT - 1)
        if np.any(bad & np.isfinite(v)):
            raise ValueError(f"values too large for a step of {step}")
        return np.where(bad, 0, q).astype(np.int64), bad

    def series(self, name, values, step):
        """A 1-D array: each value the difference from the last present one."""
        q, bad = self._round(values, step)
        out = np.empty(q.size, dtype=np.int64)
        last = 0
        for i in range(q.size):            # cheap at the length of a season
            if bad[i]:
                out[i] = MISSING
            else:
                out[i] = q[i] - last
                last = q[i]
        self._add(name, out, {"kind": "series", "step": step})

    def ragged(self, name, table, counts, step, counts_name="nodes"):
        """Rows of a (rows, width) table, the first counts[k] values of row k,
        each the difference from the value at the same column in the row
        before (0 where that row was shorter and has none yet)."""
        q, bad = self._round(table, step)
        counts = np.asarray(counts, dtype=np.int64)
        width = q.shape[1]
        cols = np.arange(width)
        used = cols[None, :] < counts[:, None]
        if np.any(bad & used):
            raise ValueError(f"array {name}: a missing value inside a profile")
        # the last value each column held before this row, carried over shorter rows
        held = np.where(used, q, 0)
        prev = np.zeros_like(held)
        seen = np.zeros(width, dtype=np.int64)
        for k in range(q.shape[0]):
            prev[k] = seen
            seen = np.where(used[k], held[k], seen)
        diff = (held - prev)[used]
        self._add(name, diff, {"kind": "ragged", "step": step, "counts": counts_name})

    def plain(self, name, ints):
        """Integers stored as they are (counts, flags)."""
        self._add(name, np.asarray(ints, dtype=np.int64), {"kind": "plain", "step": 1})

    def extend(self, other):
        """The arrays of another packer after these (one block per page)."""
        for chunk, (name, meta) in zip(other.chunks, other.index.items()):
            if name in self.index:
                raise ValueError(f"array {name} packed twice")
            self.index[name] = dict(meta, offset=self.offset)
            self.chunks.append(chunk)
            self.offset += len(chunk)

    def blob(self):
        """The gzip-compressed base64 text of every packed array, its bytes
        stored plane by plane (every integer's first byte, then every second
        byte...): the high bytes of small differences are nearly all 0 or 255,
        runs that compress to almost nothing."""
        raw = b"".join(self.chunks)
        planes = np.frombuffer(raw, dtype=np.uint8).reshape(-1, 4).T.tobytes()
        return base64.b64encode(gzip.compress(planes, compresslevel=6, mtime=0)).decode("ascii"), len(raw)
