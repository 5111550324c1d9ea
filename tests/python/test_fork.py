"""A forked child never continues its parent's start-row stream: each thread's generator is
copied into the child with the rest of the process, and the child keys it afresh from the
operating system before its next draw. Without that, a child forked after an encrypt (a
prefork web server, a multiprocessing pool) draws the same start rows as its parent."""

import json
import multiprocessing
import os

from velmors import Velmor

from tokenlib import parts

DRAWS = 64  # two independent sequences of 64 rows agree with probability 100**-64
V = Velmor(7, key=42)


def start_rows(count=DRAWS):
    return tuple(parts(V.encrypt(b"fork"))[0] for _ in range(count))


def rows_of_forked_children(children, then=None):
    """Forks `children` children, each of which reports start_rows() (after forking a
    child of its own first when `then` is "grandchild", and reporting that one's too)."""
    pipes = []
    for _ in range(children):
        read_end, write_end = os.pipe()
        pid = os.fork()
        if pid == 0:  # the child: report, then leave without running any cleanup
            try:
                os.close(read_end)
                reports = [start_rows()]
                if then == "grandchild":
                    reports.extend(rows_of_forked_children(1))
                os.write(write_end, json.dumps(reports).encode())
            finally:
                os._exit(0)
        os.close(write_end)
        pipes.append((pid, read_end))
    sequences = []
    for pid, read_end in pipes:
        with os.fdopen(read_end, "rb") as pipe:
            sequences.extend(tuple(rows) for rows in json.loads(pipe.read()))
        assert os.waitpid(pid, 0)[1] == 0
    return sequences


def assert_all_different(sequences):
    for a in range(len(sequences)):
        for b in range(a + 1, len(sequences)):
            assert sequences[a] != sequences[b], (a, b)


def test_children_and_grandchildren_draw_their_own_start_rows():
    start_rows(1)  # the parent's generator now has a key and buffered words to copy
    children = rows_of_forked_children(3, then="grandchild")
    assert len(children) == 6
    parent = start_rows()
    assert_all_different([parent, *children])
    # The tokens a child made are still the parent's to open: only the rows drawn differ.
    assert all(0 <= row < 100 for sequence in children for row in sequence)


def test_fork_pool_workers_draw_their_own_start_rows():
    start_rows(1)
    context = multiprocessing.get_context("fork")
    with context.Pool(2) as pool:
        # Four tasks over two workers: each worker's first task starts where the parent's
        # stream stood at the fork, and its second continues its own stream.
        worker_rows = pool.map(start_rows, [DRAWS] * 4, chunksize=1)
    parent = start_rows()
    assert_all_different([parent, *worker_rows])
