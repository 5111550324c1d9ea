"""Median times of encrypt and decrypt next to the standard library's HMAC and SHA-256
over the same body text, measured in one run.

    .venv/bin/python bench/bench_tokens.py [--sizes 16,1024,1048576]
"""

import argparse
import hashlib
import hmac
import statistics
import time

import velmors


def median_seconds(call, budget=0.4, repeats=15):
    """Median seconds per call: warm up, size a batch to ~budget/repeats, time repeats batches."""
    for _ in range(3):
        call()
    batch = 1
    while True:
        start = time.perf_counter()
        for _ in range(batch):
            call()
        elapsed = time.perf_counter() - start
        if elapsed > budget / repeats / 4 or batch >= 1 << 20:
            break
        batch *= 2
    batch = max(1, int(batch * (budget / repeats) / max(elapsed, 1e-9)))
    samples = []
    for _ in range(repeats):
        start = time.perf_counter()
        for _ in range(batch):
            call()
        samples.append((time.perf_counter() - start) / batch)
    return statistics.median(samples)


def human_time(seconds):
    for unit, scale in (("s", 1), ("ms", 1e-3), ("us", 1e-6), ("ns", 1e-9)):
        if seconds >= scale:
            return f"{seconds / scale:8.2f} {unit}"
    return f"{seconds / 1e-9:8.2f} ns"


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--sizes", default="16,1024,1048576")
    args = parser.parse_args()

    velmor = velmors.Velmor(7, key=0x0123456789ABCDEF)
    key16 = bytes(range(16))
    print(f"Velmor(...) construction: {human_time(median_seconds(lambda: velmors.Velmor(7, key=1)))}")
    print(f"{'size':>9} {'encrypt':>12} {'decrypt':>12} {'hmac.digest':>12} {'sha256':>12}"
          f" {'enc/hmac':>9} {'enc/sha':>8} {'dec/sha':>8}")
    for size in (int(s) for s in args.sizes.split(",")):
        data = (b"The quick brown fox jumps over the lazy dog. " * (size // 45 + 1))[:size]
        token = velmor.encrypt(data)
        body = token.split(".")[1].encode()
        enc = median_seconds(lambda: velmor.encrypt(data))
        dec = median_seconds(lambda: velmor.decrypt(token))
        mac = median_seconds(lambda: hmac.digest(key16, body, "sha256"))
        sha = median_seconds(lambda: hashlib.sha256(body).digest())
        print(f"{size:>9} {human_time(enc):>12} {human_time(dec):>12} {human_time(mac):>12} {human_time(sha):>12}"
              f" {enc / mac:9.2f} {sha / enc:8.0%} {sha / dec:8.0%}")


if __name__ == "__main__":
    main()
