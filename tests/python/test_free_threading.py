"""Free-threaded CPython (python3.13t): importing velmors leaves the GIL off, and one
instance, the instances' life cycles and the module's process-wide caches hold up under
many threads running truly in parallel."""

import os
import subprocess
import sys
import sysconfig
import textwrap
import threading

import pytest

from velmors import Velmor

from callers import run_together
from campaign import scaled
from tokenlib import DATA_MODIFIED, parts

pytestmark = pytest.mark.skipif(
    not sysconfig.get_config_var("Py_GIL_DISABLED"),
    reason="needs a free-threaded CPython (python3.13t)",
)

THREADS = 16
ITERATIONS = scaled(2000, 200)  # per thread, on one shared instance
PAYLOADS = [
    b"",
    b"a",
    "é".encode() * 50,
    bytes(range(32, 127)) * 3,
    "日本語のテキスト".encode() * 40,
    b"x" * 100,
    b"y" * 101,
    "\U0001F600".encode() * 1000,
]


def environment_without_gil_override():
    return {name: value for name, value in os.environ.items() if name != "PYTHON_GIL"}


def run_parallel(target, count=THREADS):
    """Runs target(index) in `count` threads released together by a barrier; re-raises
    the first failure, and checks that the GIL stayed off, so they really ran at once."""
    run_together(count, target)
    if os.environ.get("PYTHON_GIL") != "1":
        assert not sys._is_gil_enabled(), "something in this process turned the GIL on"


def test_importing_velmors_leaves_the_gil_off():
    # Any warning is an error, among them the RuntimeWarning an extension module that
    # does not declare Py_mod_gil causes when it turns the GIL on.
    code = (
        "import sys, warnings; warnings.simplefilter('error'); import velmors; "
        "velmors.Velmor(1, key=2).encrypt(b'x'); print(sys._is_gil_enabled())"
    )
    result = subprocess.run([sys.executable, "-c", code], env=environment_without_gil_override(),
                            capture_output=True, text=True)
    assert (result.returncode, result.stdout, result.stderr) == (0, "False\n", "")


def check_errors(velmor, index):
    """Failures of each kind, raised by many threads at once."""
    token = velmor.encrypt(b"tamper with me %d" % index)
    tampered = token[:-1] + ("A" if token[-1] != "A" else "E")
    with pytest.raises(ValueError) as excinfo:
        velmor.decrypt(tampered)
    assert excinfo.value.args == (DATA_MODIFIED,)
    with pytest.raises(ValueError) as excinfo:
        velmor.encrypt(b"ok\xff")
    assert excinfo.value.args == ("invalid utf-8 sequence of 1 bytes from index 2",)
    with pytest.raises(TypeError) as excinfo:
        velmor.encrypt("text")
    assert excinfo.value.args == ("'str' object is not an instance of 'bytes'",)
    assert excinfo.value.__notes__ == ["while processing 'data'"]
    with pytest.raises(UnicodeEncodeError) as excinfo:
        velmor.decrypt("1.\udc80.x")
    assert excinfo.value.__notes__ == ["while processing 'token'"]
    with pytest.raises(TypeError, match=r"^Velmor.decrypt\(\) missing 1 required positional argument: 'token'$"):
        velmor.decrypt()


def test_one_instance_serves_many_threads_at_once():
    # A new object, so that whatever it sets up on first use is raced for as well.
    shared = Velmor(11, key=2024)
    made = [None] * THREADS

    def encrypt_and_decrypt(index):
        mine = []
        for i in range(ITERATIONS):
            data = PAYLOADS[(index + i) % len(PAYLOADS)] + b"%d:%d" % (index, i)
            token = shared.encrypt(data)
            assert shared.decrypt(token) == data
            mine.append((token, data))
            if i % 50 == 0:
                check_errors(shared, index)
        made[index] = mine

    run_parallel(encrypt_and_decrypt)

    # Every token made in one thread opens in another, also while all of them run.
    def decrypt_a_neighbours_tokens(index):
        for token, data in made[(index + 1) % THREADS]:
            assert shared.decrypt(token) == data

    run_parallel(decrypt_a_neighbours_tokens)
    assert len({token for tokens in made for token, _ in tokens}) == THREADS * ITERATIONS


def test_threads_share_argument_objects():
    shared = Velmor(11, key=2024)
    # The same objects reach every thread at once: a large bytes object, a valid token,
    # and fresh non-ASCII str objects whose UTF-8 form none of them has made yet.
    data = "shared é ".encode() * 20000
    token = shared.encrypt(data)
    for round_number in range(20):
        fresh = f"{round_number}." + chr(0xE9) * (3 + round_number) + ".x"

        def use_shared(index, fresh=fresh):
            with pytest.raises(ValueError) as excinfo:
                shared.decrypt(fresh)
            assert excinfo.value.args == (DATA_MODIFIED,)
            if index % 4 == 0:
                assert shared.decrypt(token) == data
            elif index % 4 == 1:
                assert shared.decrypt(shared.encrypt(data)) == data

        run_parallel(use_shared)


def test_instances_made_used_and_dropped_across_threads(monkeypatch):
    monkeypatch.setenv("VELMORS_FT_KEY", "+000777")
    handed_over = [[] for _ in range(THREADS)]

    def make(index):
        for i in range(25):
            step = (index * 25 + i) % 256
            if i % 5 == 0:
                key, velmor = 777, Velmor(step, key_env="VELMORS_FT_KEY")
            else:
                key = index * 1000 + i
                velmor = Velmor(step, key=key)
            data = b"made by %d as %d" % (index, i)
            handed_over[index].append((velmor, step, key, data, velmor.encrypt(data)))
            with pytest.raises(OverflowError):
                Velmor(256 + i, key=key)
            with pytest.raises(ValueError, match="^The key or key_env must be passed$"):
                Velmor(step)
            with pytest.raises(ValueError, match=r"^The value of key_env is invalid\.$"):
                Velmor(step, key_env="VELMORS_FT_KEY_NOT_SET")

    run_parallel(make)

    # Each thread uses, then drops, the instances another thread made: the last reference
    # to an instance goes away in a thread other than the one that made it.
    def use_and_drop(index):
        mine = handed_over[(index + 3) % THREADS]
        handed_over[(index + 3) % THREADS] = None
        for velmor, step, key, data, token in mine:
            assert velmor.decrypt(token) == data
            assert Velmor(step, key=key).decrypt(velmor.encrypt(data)) == data
        del velmor
        mine.clear()

    run_parallel(use_and_drop)
    assert handed_over == [None] * THREADS


def test_first_use_of_the_process_wide_objects_races_cleanly():
    # In a fresh process, half the threads first make module objects of their own from
    # velmors' spec; then all at once they run those modules' exec (and so the first
    # creation of the shared Velmor type) while the other half import velmors; then all at
    # once they construct instances and raise the first errors, with the first notes, of
    # the process.
    script = textwrap.dedent("""
        import importlib.util, sys, threading

        COUNT = 16
        SPEC = importlib.util.find_spec("velmors")
        created = threading.Barrier(COUNT)
        loaded = threading.Barrier(COUNT)
        results = [None] * COUNT

        def body(index):
            try:
                if index % 2 == 0:
                    module = importlib.util.module_from_spec(SPEC)
                created.wait()
                if index % 2:
                    import velmors as module
                else:
                    SPEC.loader.exec_module(module)
                assert module.__all__ == ["Velmor"]
                loaded.wait()
                outcomes = []
                for call in (lambda: module.Velmor(index, key=index).encrypt("text"),
                             lambda: module.Velmor(300, key=index),
                             lambda: module.Velmor(index, key="k"),
                             lambda: module.Velmor(index),
                             lambda: module.Velmor(index, seed=1)):
                    try:
                        call()
                    except Exception as error:
                        outcomes.append((type(error).__name__, str(error), getattr(error, "__notes__", None)))
                velmor = module.Velmor(index, key=index)
                assert velmor.decrypt(velmor.encrypt(b"first")) == b"first"
                results[index] = (module.Velmor, outcomes)
            except BaseException as error:
                results[index] = error

        threads = [threading.Thread(target=body, args=(i,)) for i in range(COUNT)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        failures = [r for r in results if isinstance(r, BaseException)]
        assert not failures, failures
        assert len({id(cls) for cls, _ in results}) == 1, "one Velmor type for every module"
        assert len({repr(outcomes) for _, outcomes in results}) == 1, results
        print(results[0][1])
        print(sys._is_gil_enabled())
    """)
    expected = [
        ("TypeError", "'str' object is not an instance of 'bytes'", ["while processing 'data'"]),
        ("OverflowError", "out of range integral type conversion attempted", ["while processing 'step'"]),
        ("TypeError", "'str' object cannot be interpreted as an integer", ["while processing 'key'"]),
        ("ValueError", "The key or key_env must be passed", None),
        ("TypeError", "Velmor.__new__() got an unexpected keyword argument 'seed'", None),
    ]
    for _ in range(scaled(32, 4)):  # the first creations race once per process
        result = subprocess.run([sys.executable, "-c", script], env=environment_without_gil_override(),
                                capture_output=True, text=True, timeout=120)
        assert result.returncode == 0, result.stderr
        assert result.stdout == f"{expected}\nFalse\n"


def test_short_lived_threads_each_encrypt_once():
    shared = Velmor(11, key=2024)
    tokens = {}

    def encrypt_once(index):
        tokens[index] = shared.encrypt(b"once %d" % index)

    for wave in range(12):
        run_parallel(lambda index, wave=wave: encrypt_once(wave * THREADS + index))
    assert len(tokens) == 12 * THREADS
    for index, token in tokens.items():
        assert shared.decrypt(token) == b"once %d" % index
    # Each new thread keys its own generator: 192 first draws over 100 rows give about 85
    # distinct rows, while generators keyed alike would all start on the same row.
    assert len({parts(token)[0] for token in tokens.values()}) > 40


def test_a_c_callers_keyword_dict_changed_by_another_thread():
    # A C caller may hand __new__ a keyword dict of its own while another thread changes
    # it, resizing its tables and dropping the values it held. The constructor binds from
    # a copy taken under the dict's lock, so each call sees one state of the dict: a
    # Velmor built from a key that was in it, or the error for a step or key it held.
    import ctypes

    call = ctypes.pythonapi.PyObject_Call
    call.restype = ctypes.py_object
    call.argtypes = [ctypes.py_object, ctypes.py_object, ctypes.py_object]
    keywords = {"key": 1}
    stop = threading.Event()
    rounds = scaled(3000, 300)

    def mutate():
        i = 0
        while not stop.is_set():
            i += 1
            keywords["key"] = 10**30 + i if i % 7 == 0 else i  # some keys out of range
            for extra in range(i % 5):  # grow and shrink the dict's tables
                keywords[f"filler{extra}"] = None
            for extra in range(i % 5):
                keywords.pop(f"filler{extra}", None)

    def construct(index):
        for _ in range(rounds):
            try:
                velmor = call(Velmor, (7,), keywords)
            except TypeError as error:  # a filler was present: not a parameter
                assert "unexpected keyword argument 'filler" in error.args[0], error.args
            except OverflowError as error:  # a key out of range, noted as such
                assert error.__notes__ == ["while processing 'key'"]
            else:
                assert velmor.decrypt(velmor.encrypt(b"ok")) == b"ok"

    mutator = threading.Thread(target=mutate)
    mutator.start()
    try:
        run_parallel(construct, 4)
    finally:
        stop.set()
        mutator.join()
