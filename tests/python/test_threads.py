"""Threads over many rounds, every result checked and the process's memory flat: one
instance shared by many threads, with tokens crossing from one thread to another;
instances made, used and dropped in threads, the last reference often going in another
thread than the first; and short-lived threads that each key a generator of their own.
Run under the sanitizers too (make sanitize), where a race on an object's lifetime is a
crash.

Memory is measured with memlib.growth_beyond: what the rounds add beyond what as many
rounds of the same shape add with Plain, which answers in pure Python and keeps nothing,
in place of velmors. Starting threads costs memory of its own under AddressSanitizer (a
record per thread, kept for good), the free-threaded interpreter (heaps per thread) and
qemu-user (about 280 KB a thread, never given back); the reference rounds start as many,
so that cost cancels on average. Where the threads run together, how much the emulator
keeps varies with their timing by hundreds of kilobytes a round, so the shared-instance
rounds keep one team of threads throughout instead."""

import queue
import threading

from velmors import Velmor

from callers import ThreadTeam, run_together
from campaign import scaled
from memlib import MiB, growth_beyond
from tokenlib import DATA_MODIFIED, parts

SHARED = Velmor(19, key=7_000_000_007)


class Plain:
    """The reference: made like Velmor, tokens are the data as hex text, nothing is kept."""

    def __init__(self, step, key):
        pass

    @staticmethod
    def encrypt(data):
        return data.hex()

    @staticmethod
    def decrypt(token):
        return bytes.fromhex(token)


PLAIN = Plain(0, key=0)


def tampered(token):
    return token[:-1] + ("A" if token[-1] != "A" else "E")


def test_one_instance_shared_by_threads_that_pass_tokens_to_each_other():
    # Per round 8 threads each encrypt 50 texts of up to 2 KB (650 bytes on average), hand
    # each token to the next thread and open the one handed to them. A buffer kept per
    # call would keep about 300 KB per round, 3 MB over the fewest rounds measured (10);
    # the bound is 1 MB beyond the reference.
    threads, texts = 8, 50
    mailboxes = [queue.SimpleQueue() for _ in range(threads)]

    def exchange(codec):
        def work(index):
            inbox, outbox = mailboxes[index], mailboxes[(index + 1) % threads]
            for i in range(texts):
                data = f"from {index}, text {i}: {'\u00e9\u20ac' * (i % 4)}".encode() * (1 + i % 48)
                outbox.put((data, codec.encrypt(data)))
                sent, token = inbox.get(timeout=60)
                assert codec.decrypt(token) == sent
                if codec is SHARED and i % 10 == 0:
                    try:
                        SHARED.decrypt(tampered(token))
                    except ValueError as error:
                        assert error.args == (DATA_MODIFIED,)
                    else:
                        raise AssertionError(f"tampered token accepted: {token}")

        return lambda: team.run(work)

    # The same threads serve every round, so that what the rounds keep is the calls' alone.
    with ThreadTeam(threads) as team:
        excess = growth_beyond(exchange(SHARED), exchange(PLAIN), scaled(40, 10))
    assert excess < 1 * MiB, excess
    assert all(mailbox.empty() for mailbox in mailboxes)


def test_instances_made_used_and_dropped_in_threads():
    # Per round 6 threads each make 10 instances and use and drop 10 made by others, each
    # checked against a fresh instance of the same step and key. A leaked instance keeps
    # its 51200-byte rows: 6 MB per round, 30 MB over the fewest rounds measured (5); the
    # bound is 2 MB beyond the reference.
    handoff = queue.SimpleQueue()

    def trade(make):
        def work(index):
            for i in range(10):
                key = index * 1000 + i
                data = b"made by %d as %d" % (index, i)
                velmor = make(key % 256, key=key)
                token = velmor.encrypt(data)
                assert velmor.decrypt(token) == data
                handoff.put((key, velmor, data, token))
                del velmor
                # Someone else's instance, whose last reference may die in this thread.
                other_key, other, other_data, other_token = handoff.get(timeout=60)
                assert other.decrypt(other_token) == other_data
                assert make(other_key % 256, key=other_key).decrypt(other_token) == other_data
                del other

        return lambda: run_together(6, work)

    excess = growth_beyond(trade(Velmor), trade(Plain), scaled(25, 5))
    assert excess < 2 * MiB, excess
    assert handoff.empty()


def test_short_lived_threads_each_key_a_generator_and_release_it():
    # Thousands of threads, one after another, each drawing from a generator of its own
    # for the first time, opening its token and one made on the main thread. The bound,
    # 256 KB plus 128 bytes a thread beyond the reference, is crossed by anything kept per
    # thread the size of a generator's state (about 330 bytes) at full scale, and by
    # anything of 1 KB or more per thread over the 600 threads of the fewest rounds.
    made_here = SHARED.encrypt(b"made on the main thread")
    rows_drawn = bytearray(100)  # fixed in size, so that marking a row keeps nothing
    errors = []

    def with_velmors():
        token = SHARED.encrypt(b"once")
        rows_drawn[parts(token)[0]] = 1
        assert SHARED.decrypt(token) == b"once"
        assert SHARED.decrypt(made_here) == b"made on the main thread"

    def with_plain():
        token = PLAIN.encrypt(b"once")
        assert PLAIN.decrypt(token) == b"once"
        assert PLAIN.decrypt(made_here.encode().hex()) == made_here.encode()

    def ten_threads(body):
        def guarded():
            try:
                body()
            except BaseException as error:  # reported below, not lost in the thread
                errors.append(error)

        def one_round():
            for _ in range(10):
                thread = threading.Thread(target=guarded)
                thread.start()
                thread.join()

        return one_round

    rounds = scaled(300, 60)
    excess = growth_beyond(ten_threads(with_velmors), ten_threads(with_plain), rounds)
    assert errors == []
    assert excess < 256 * 1024 + 128 * 10 * rounds, excess
    # Each thread's generator is keyed afresh: 600 first draws or more over 100 rows reach
    # nearly all of them, where generators keyed alike would all start on one row.
    assert sum(rows_drawn) > 60, rows_drawn
