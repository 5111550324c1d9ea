"""One instance shared by many threads, instances made and dropped in threads, and many
short-lived threads."""

import threading

from velmors import Velmor

from conftest import run_together
from test_leaks import growth

SHARED = Velmor(11, key=2024)


def test_many_threads_share_one_instance():
    def work(index):
        for i in range(400):
            data = f"thread {index} message {i} {'é' * (i % 7)}".encode() * (1 + i % 5)
            token = SHARED.encrypt(data)
            assert SHARED.decrypt(token) == data
            if i % 50 == 0:
                try:
                    SHARED.decrypt(token[:-1] + ("A" if token[-1] != "A" else "E"))
                    raise AssertionError("tampered token accepted")
                except ValueError as error:
                    assert error.args == ("The data has been modified.",)

    run_together(8, work)


def test_threads_construct_and_drop_instances():
    tokens = {}

    def work(index):
        for i in range(50):
            velmor = Velmor(index % 256, key=index * 1000 + i)
            tokens[(index, i)] = velmor.encrypt(b"x")
            assert velmor.decrypt(tokens[(index, i)]) == b"x"

    run_together(6, work)
    assert Velmor(3, key=3005).decrypt(tokens[(3, 5)]) == b"x"


def test_short_lived_threads_release_their_generators():
    def one_thread():
        thread = threading.Thread(target=lambda: SHARED.encrypt(b"once"))
        thread.start()
        thread.join()

    assert growth([one_thread], 3000) < 2 * 2**20
