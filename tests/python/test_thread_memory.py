"""Threads over many rounds, every result checked and the process's memory flat: one
instance shared by many threads (tokens crossing from one thread to another), instances
made, used and dropped in threads (the last reference often going in another thread than
the first), and short-lived threads that each key a generator of their own. Run under the
sanitizers too (make sanitize), where a race on an object's lifetime is a crash."""

import gc
import queue
import threading

from velmors import Velmor

from test_leaks import rss_bytes
from conftest import run_together

SHARED = Velmor(19, key=7_000_000_007)


def growth_over(rounds, one_round):
    """Memory growth over `rounds` calls of one_round after a warm-up quarter. Unlike
    test_leaks.growth, failures are not swallowed: they fail the test."""
    for _ in range(rounds // 4):
        one_round()
    gc.collect()
    before = rss_bytes()
    for _ in range(rounds):
        one_round()
    gc.collect()
    return rss_bytes() - before


def test_shared_instance_across_threads_with_tokens_passed_between_them():
    threads = 6
    mailboxes = [queue.SimpleQueue() for _ in range(threads)]

    def work(index):
        inbox, outbox = mailboxes[index], mailboxes[(index + 1) % threads]
        for i in range(60):
            data = f"from {index}, message {i}: {'\u00e9\u20ac' * (i % 4)}".encode()
            outbox.put((data, SHARED.encrypt(data)))
            sent, token = inbox.get(timeout=60)
            assert SHARED.decrypt(token) == sent

    assert growth_over(40, lambda: run_together(threads, work)) < 8 * 2**20


def test_instances_made_used_and_dropped_in_threads():
    # A leaked instance keeps its 51200-byte rows: 24 rounds of 6 threads making 20 each
    # would leak over 140 MB.
    handoff = queue.SimpleQueue()

    def work(index):
        for i in range(10):
            key = index * 1000 + i
            velmor = Velmor(key % 256, key=key)
            token = velmor.encrypt(b"made here")
            assert velmor.decrypt(token) == b"made here"
            handoff.put((key, velmor, token))
            del velmor
            # Someone else's instance, whose last reference may die in this thread.
            other_key, other, other_token = handoff.get(timeout=60)
            assert other.decrypt(other_token) == b"made here"
            assert Velmor(other_key % 256, key=other_key).decrypt(other_token) == b"made here"
            del other

    assert growth_over(24, lambda: run_together(6, work)) < 8 * 2**20
    assert handoff.empty()


def test_short_lived_threads_with_checked_results():
    made_here = SHARED.encrypt(b"made on the main thread")
    errors = []

    def one_thread():
        def body():
            try:
                token = SHARED.encrypt(b"once")
                assert SHARED.decrypt(token) == b"once"
                assert SHARED.decrypt(made_here) == b"made on the main thread"
            except BaseException as error:  # reported below, not lost in the thread
                errors.append(error)

        thread = threading.Thread(target=body)
        thread.start()
        thread.join()

    def one_round():
        for _ in range(10):
            one_thread()

    assert growth_over(300, one_round) < 4 * 2**20
    assert errors == []
