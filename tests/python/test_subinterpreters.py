"""velmors in subinterpreters: each interpreter, legacy (sharing the main interpreter's GIL,
as mod_wsgi and other embedding hosts create them) or isolated (a GIL of its own), gets
its own Velmor type and works there; importing again within an interpreter gives the same
type; interpreters come and go without leaving memory behind, and two isolated ones run
at once in two threads."""

import os
import threading

import pytest

from velmors import Velmor

from campaign import scaled
from memlib import MiB, growth_beyond

_interpreters = pytest.importorskip("_interpreters")

CONFIGS = ["legacy", "isolated"]
KEY = 42
MADE_IN_MAIN = Velmor(7, key=KEY).encrypt(b"made in the main interpreter")

# Runs in a subinterpreter, with `token` and the pipe's `fd` shared into its __main__:
# opens the main interpreter's token, makes and opens one of its own, checks that importing
# again gives the same type, and reports its type's id and its token through the pipe.
USE_VELMORS = """
import os, sys
import velmors
v = velmors.Velmor(7, key=42)
assert v.decrypt(token) == b"made in the main interpreter"
mine = v.encrypt(b"made in a subinterpreter")
assert v.decrypt(mine) == b"made in a subinterpreter"
first = velmors.Velmor
del sys.modules["velmors"]
import velmors as again
assert again.Velmor is first and type(v) is first
os.write(fd, f"{id(first)} {mine}".encode())
"""


def run(config, script, **shared):
    """Runs `script` in a new interpreter of `config`, destroyed afterwards; fails the
    test with the script's own traceback if it raised."""
    interpreter = _interpreters.create(config)
    try:
        failure = _interpreters.exec(interpreter, script, shared)
    finally:
        _interpreters.destroy(interpreter)
    assert failure is None, getattr(failure, "formatted", failure)


def run_reporting(config, script, **shared):
    read_end, write_end = os.pipe()
    try:
        run(config, script, fd=write_end, **shared)
        return os.read(read_end, 1 << 16).decode()
    finally:
        os.close(read_end)
        os.close(write_end)


@pytest.mark.parametrize("config", CONFIGS)
def test_a_subinterpreter_has_its_own_type_and_works(config):
    report = run_reporting(config, USE_VELMORS, token=MADE_IN_MAIN)
    type_id, token = report.split()
    assert int(type_id) != id(Velmor)
    assert Velmor(7, key=KEY).decrypt(token) == b"made in a subinterpreter"


def test_concurrent_interpreters_where_the_interpreter_has_them():
    interpreters = pytest.importorskip("concurrent.interpreters")
    interpreter = interpreters.create()
    try:
        read_end, write_end = os.pipe()
        try:
            interpreter.prepare_main(token=MADE_IN_MAIN, fd=write_end)
            interpreter.exec(USE_VELMORS)
            type_id, token = os.read(read_end, 1 << 16).decode().split()
        finally:
            os.close(read_end)
            os.close(write_end)
    finally:
        interpreter.close()
    assert int(type_id) != id(Velmor)
    assert Velmor(7, key=KEY).decrypt(token) == b"made in a subinterpreter"


@pytest.mark.parametrize("config", CONFIGS)
def test_interpreters_come_and_go_without_keeping_memory(config):
    # Each round makes an interpreter that imports velmors and builds an object (51,200
    # bytes of rows), then destroys it; the reference round makes and destroys one that
    # imports a module of the standard library instead. Anything velmors kept per
    # interpreter, a type, an exception class or an object's rows, would add up to
    # more than the allowance below.
    def with_velmors():
        run(config, "import velmors\nv = velmors.Velmor(7, key=42)\nassert v.decrypt(v.encrypt(b'x')) == b'x'")

    def reference():
        run(config, "import base64\nassert base64.b64decode(base64.b64encode(b'x')) == b'x'")

    rounds = scaled(100, 20)
    excess = growth_beyond(with_velmors, reference, rounds)
    assert excess < 1 * MiB + 16 * 1024 * rounds, excess


def test_two_isolated_interpreters_run_at_once_in_two_threads():
    round_trips = scaled(2000, 200)
    script = f"""
import velmors
v = velmors.Velmor(7, key=42)
other = velmors.Velmor(8, key=43)
for i in range({round_trips}):
    data = f"thread {{name}} round {{i}}".encode()
    token = v.encrypt(data)
    assert v.decrypt(token) == data
    try:
        other.decrypt(token)
    except ValueError as error:
        assert error.args == ("The data has been modified.",)
    else:
        raise AssertionError("a foreign key opened the token")
"""
    failures = []
    barrier = threading.Barrier(2)

    def body(name):
        try:
            interpreter = _interpreters.create("isolated")
            try:
                barrier.wait()
                failure = _interpreters.exec(interpreter, script, {"name": name})
            finally:
                _interpreters.destroy(interpreter)
            if failure is not None:
                failures.append(getattr(failure, "formatted", failure))
        except BaseException as error:
            failures.append(error)

    threads = [threading.Thread(target=body, args=(name,)) for name in ("a", "b")]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert failures == []
