#!/usr/bin/env python3
"""Runs PythonJSONBenchmark and Python's json on the same documents and prints both side by side.

    python3 Benchmarks/python_json_baseline.py build/bench/PythonJSONBenchmark [--filter REGEX]

The benchmark program writes its documents (and the SHA-256 of its indented dump) to a temporary
folder; this script times json.loads on the same UTF-8 bytes our reader gets, and json.dumps with
sort_keys=True and ensure_ascii=False in the compact and the indent=2 form, and checks that both
writers give the same bytes. Like timeit, it turns the garbage collector off while timing, and, like
the benchmark program, it leaves the first call (page faults of a cold heap) out when a call is short.
"speed-up" is Python's time over ours; "ours/MiB" shows whether our time stays linear.
"""

import argparse
import gc
import hashlib
import json
import os
import re
import subprocess
import sys
import tempfile
import time

OPERATIONS = {
    "Parse": lambda raw, value: json.loads(raw),
    "DumpsCanonical": lambda raw, value: json.dumps(
        value, sort_keys=True, ensure_ascii=False, separators=(",", ":")
    ),
    "DumpsSortedIndent2": lambda raw, value: json.dumps(value, sort_keys=True, ensure_ascii=False, indent=2),
}


def seconds_per_call(function, min_time):
    """Mean time of one call over a run of at least `min_time` seconds, after a warm-up call."""
    gc.disable()
    try:
        start = time.perf_counter()
        function()
        first = time.perf_counter() - start
        if first >= min_time:
            return first  # too slow to repeat
        calls, elapsed = 0, 0.0
        while elapsed < min_time:
            start = time.perf_counter()
            function()
            elapsed += time.perf_counter() - start
            calls += 1
        return elapsed / calls
    finally:
        gc.enable()


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("benchmark", help="path of the PythonJSONBenchmark program")
    parser.add_argument("--filter", default=".", help="regular expression over the benchmark names")
    parser.add_argument("--min-time", type=float, default=0.5, help="seconds each timing runs at least")
    args = parser.parse_args()

    with tempfile.TemporaryDirectory(prefix="kestrune-json-bench-") as folder:
        run = subprocess.run(
            [
                args.benchmark,
                f"--documents={folder}",
                f"--benchmark_filter={args.filter}",
                f"--benchmark_min_time={args.min_time}",
                "--benchmark_format=json",
            ],
            check=True,
            stdout=subprocess.PIPE,
        )
        ours = {b["name"]: b for b in json.loads(run.stdout)["benchmarks"]}

        rows, faults, documents = [], [], {}
        for name, result in ours.items():
            operation, shape, size = name.split("/")
            stem = os.path.join(folder, f"{shape}-{size}")
            if stem not in documents:
                with open(stem + ".json", "rb") as file:
                    raw = file.read()
                text = raw.decode("utf-8")
                value = json.loads(text)
                compact = OPERATIONS["DumpsCanonical"](text, value)
                if compact != text:
                    faults.append(f"{shape}-{size}: Python's compact dump differs from the document")
                indented = OPERATIONS["DumpsSortedIndent2"](text, value).encode("utf-8")
                with open(stem + ".indent.sha256") as file:
                    if hashlib.sha256(indented).hexdigest() != file.read().strip():
                        faults.append(f"{shape}-{size}: the indented dumps differ")
                documents[stem] = (raw, value)
            raw, value = documents[stem]
            assert result["time_unit"] == "ms"
            ours_ms = result["real_time"]
            python_ms = 1000 * seconds_per_call(lambda: OPERATIONS[operation](raw, value), args.min_time)
            rows.append((operation, shape, size, ours_ms, python_ms, ours_ms / (len(raw) / 2**20)))

    print(f"{'operation':<19} {'shape':<16} {'size':>6} {'ours ms':>10} {'python ms':>10} "
          f"{'speed-up':>9} {'ours/MiB':>9}")
    for operation, shape, size, ours_ms, python_ms, per_mib in rows:
        print(f"{operation:<19} {shape:<16} {size:>6} {ours_ms:>10.3f} {python_ms:>10.3f} "
              f"{python_ms / ours_ms:>8.1f}x {per_mib:>9.3f}")
    for fault in faults:
        print("MISMATCH: " + fault, file=sys.stderr)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
