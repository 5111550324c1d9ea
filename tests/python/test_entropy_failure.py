"""When the operating system's randomness fails, encrypt raises PanicException, the
thread's generator is left as it was, and the next call succeeds.

Each scenario runs in a child interpreter with tests/python/getrandom_switch.c preloaded,
on a fresh thread, so the thread's generator is created while the switch is set. The
"pattern" setting makes the randomness reproducible, so the start rows a generator draws
can be compared with those of an undisturbed one: a failed draw that lost a word, or a
failed keying that left a trace, shows up as a different sequence."""

import json
import os
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

HERE = Path(__file__).parent
PANIC_MESSAGE = "failed to read the operating system's randomness"
# More draws than one key lasts (1024 blocks of 16 words, at least one word a draw), so
# every generator below is keyed a second time.
ROWS = 17_000

CHILD = r"""
import json, sys, threading
import velmors

steps = json.loads(sys.argv[1])
report = []

def work():
    import os
    v = velmors.Velmor(5, key=99)
    rows = []
    for mode, total in steps:
        os.environ["VELMORS_GETRANDOM"] = mode
        step = {"mode": mode, "panic": None}
        while len(rows) < total:
            data = str(len(rows)).encode()
            try:
                token = v.encrypt(data)
            except Exception as error:  # must not catch it
                step["caught_by_except_exception"] = repr(error)
                break
            except BaseException as error:
                step["panic"] = {
                    "type": type(error).__name__,
                    "qualified": f"{type(error).__module__}.{type(error).__qualname__}",
                    "args": list(error.args),
                    "mro": [t.__name__ for t in type(error).__mro__],
                }
                break
            assert v.decrypt(token) == data, token
            rows.append(int(token.split(".")[0]))
        step["rows"] = len(rows)
        report.append(step)
    os.environ["VELMORS_GETRANDOM"] = ""
    report.append({"rows": rows, "exported": hasattr(velmors, "PanicException")})

thread = threading.Thread(target=work)
thread.start()
thread.join()
print(json.dumps(report))
"""


@pytest.fixture(scope="module")
def switch_library(tmp_path_factory):
    compiler = shutil.which("cc") or shutil.which("gcc")
    if compiler is None:
        pytest.skip("needs a C compiler to build the getrandom switch")
    library = tmp_path_factory.mktemp("getrandom") / "libgetrandom_switch.so"
    subprocess.run([compiler, "-shared", "-fPIC", "-O2", "-o", str(library), str(HERE / "getrandom_switch.c")],
                   check=True)
    return library


def run_child(library, steps):
    env = dict(os.environ)
    # After whatever is preloaded already (the sanitizer runtime must stay first).
    env["LD_PRELOAD"] = " ".join(filter(None, [env.get("LD_PRELOAD", ""), str(library)]))
    env.pop("VELMORS_GETRANDOM", None)
    env.pop("VELMORS_PORTABLE", None)
    result = subprocess.run([sys.executable, "-c", CHILD, json.dumps(steps)],
                            env=env, capture_output=True, text=True, timeout=300)
    assert result.returncode == 0, result.stderr
    *step_reports, final = json.loads(result.stdout)
    return step_reports, final["rows"], final["exported"]


@pytest.fixture(scope="module")
def reference_rows(switch_library):
    steps, rows, _ = run_child(switch_library, [["pattern", ROWS]])
    assert steps[0]["panic"] is None and len(rows) == ROWS
    return rows


def assert_panic(step):
    assert "caught_by_except_exception" not in step
    assert step["panic"] == {
        "type": "PanicException",
        "qualified": "velmors.PanicException",
        "args": [PANIC_MESSAGE],
        "mro": ["PanicException", "BaseException", "object"],
    }


def test_failure_on_first_use_raises_panic_and_the_next_call_succeeds(switch_library):
    steps, rows, exported = run_child(switch_library, [["fail", 1], ["", 50]])
    assert_panic(steps[0])
    assert steps[0]["rows"] == 0
    assert steps[1]["panic"] is None and len(rows) == 50  # each one round-tripped
    assert not exported


def test_a_failed_keying_leaves_no_trace(switch_library, reference_rows):
    steps, rows, _ = run_child(switch_library, [["fail", 1], ["fail", 1], ["pattern", ROWS]])
    assert_panic(steps[0])
    assert_panic(steps[1])
    assert rows == reference_rows


def test_a_failure_when_rekeying_loses_no_draw(switch_library, reference_rows):
    # Only the first key's 32 bytes are available; the rekey fails until the limit goes.
    steps, rows, _ = run_child(switch_library, [["pattern,limit=32", ROWS], ["pattern,limit=32", ROWS],
                                                ["pattern", ROWS]])
    assert_panic(steps[0])
    assert_panic(steps[1])
    assert 16_000 < steps[0]["rows"] == steps[1]["rows"] < ROWS
    assert rows == reference_rows


@pytest.mark.parametrize("mode", ["pattern,chunk=3", "pattern,chunk=1,eintr", "pattern,eintr"])
def test_short_and_interrupted_reads_still_give_the_same_key(switch_library, reference_rows, mode):
    steps, rows, _ = run_child(switch_library, [[mode, ROWS]])
    assert steps[0]["panic"] is None
    assert rows == reference_rows


@pytest.mark.parametrize("mode", ["nosys", "eperm"])
def test_without_the_getrandom_call_dev_urandom_is_read(switch_library, mode):
    # The kernel lacks the call (ENOSYS), or a sandbox refuses it (EPERM).
    steps, rows, _ = run_child(switch_library, [[mode, 200]])
    assert steps[0]["panic"] is None and len(rows) == 200
    assert len(set(rows)) > 50  # real randomness, not a constant
