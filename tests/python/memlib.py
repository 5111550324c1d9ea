"""The process's resident memory, and how much of it rounds of work keep, for the tests
that check that repeated calls leave memory flat.

Resident memory moves for reasons of its own. Allocator pools and interpreter caches grow
to their working size: a warm-up runs first. AddressSanitizer's allocator keeps freed
blocks in quarantine, records each thread for good, and every few seconds hands free
memory back to the system, to fault it in again later; the free-threaded interpreter's
allocator gives each thread heaps of its own and returns pages after a delay. Such a
step moves one stretch of rounds by up to megabytes, up or down. So the rounds run in
blocks, and the growth reported is the median block's times the number of blocks: a
leak adds to every block alike, a step to one. Where the environment keeps adding memory
whatever the work (a new thread each call), each block is paired with a reference block
of the same shape whose operation keeps nothing, and the difference is what counts."""

import gc
import os
import statistics

MiB = 2**20
PAGE_SIZE = os.sysconf("SC_PAGE_SIZE")

# VELMORS_MEASURE_MEMORY=0 keeps the rounds (and every check in them) but reports the memory
# they keep as none. It is for the sanitizers' runs: under ThreadSanitizer (mk/tsan.mk) most
# resident memory is the sanitizer's own shadow and history, growing by megabytes a round
# whatever the work (some 20 MB for each interpreter made and destroyed with nothing of
# velmors in it), and under AddressSanitizer (mk/sanitize.mk) freed memory waits in its
# quarantine and per-thread caches, so that no bound sized for the work can hold. Every
# other run measures.
MEASURING = os.environ.get("VELMORS_MEASURE_MEMORY", "1") != "0"


def rss_bytes():
    with open("/proc/self/statm") as statm:
        return int(statm.read().split()[1]) * PAGE_SIZE


def settled_rss():
    """Resident memory once the garbage of the work before has been collected."""
    gc.collect()
    return rss_bytes()


def _block(one_round, rounds):
    before = settled_rss()
    for _ in range(rounds):
        one_round()
    return settled_rss() - before


def growth(one_round, rounds, blocks=5):
    """Resident memory that `rounds` calls of one_round keep (rounded down to whole
    blocks): the median growth of `blocks` consecutive blocks of calls, times `blocks`,
    after a warm-up of a quarter as many calls. Failures are not swallowed: they fail
    the test."""
    per_block = max(1, rounds // blocks)
    for _ in range(max(1, rounds // 4)):
        one_round()
    if not MEASURING:
        for _ in range(per_block * blocks):
            one_round()
        return 0
    return statistics.median(_block(one_round, per_block) for _ in range(blocks)) * blocks


def growth_beyond(work, reference, rounds, blocks=5):
    """Resident memory that `rounds` calls of `work` keep (rounded down to whole blocks)
    beyond what `reference` keeps: a round of the same shape, with the same threads,
    queues and Python objects, whose operation keeps nothing.

    After a warm-up block of each, the two run in pairs of blocks, alternately reference
    first and work first so that a drift over time falls on both alike; what the
    environment adds whatever the work does lands on both blocks of a pair and cancels.
    A block over which resident memory went down, as an allocator handed free pages back
    to the system, counts as keeping nothing: which block such a release falls in says
    nothing about the work, and a leak makes every block of the work grow. The result is
    the median pair's difference times `blocks`. Failures are not swallowed: they fail
    the test."""
    per_block = max(1, rounds // blocks)
    for call in (reference, work):
        for _ in range(per_block):
            call()
    if not MEASURING:
        for _ in range(per_block * blocks):
            work()
        return 0
    differences = []
    for pair in range(blocks):
        if pair % 2 == 0:
            kept_by_reference = _block(reference, per_block)
            kept_by_work = _block(work, per_block)
        else:
            kept_by_work = _block(work, per_block)
            kept_by_reference = _block(reference, per_block)
        differences.append(max(0, kept_by_work) - max(0, kept_by_reference))
    return statistics.median(differences) * blocks
