"""When memory runs out, every call gives its intended outcome or MemoryError: never a
SystemError (an exception made while another was pending), never an abort (the debug
interpreter's C API assertions). Each scenario is called with one allocation made to
fail, the first, then the second, and so on until the call makes no more, through
tests/python/fail_allocation.c, in a child process so that an abort is reported rather
than ending the test run."""

import json
import shutil
import subprocess
import sys
import sysconfig

import pytest

from tokenlib import forge

# Run by the child with the folder of the built fail_allocation module as its argument:
# each scenario once as it is, for its intended outcome, then once for each allocation it
# makes with that one failing. Prints, as JSON, the outcomes that are neither the intended
# one nor MemoryError, and how many allocations each scenario makes.
CHILD = r"""
import json, os, re, sys
sys.path.insert(0, sys.argv[1])
sys.path.insert(0, sys.argv[2])
import fail_allocation
import velmors
from tokenlib import forge

os.environ["VELMORS_OOM_KEY"] = "12345"
Velmor = velmors.Velmor
v = Velmor(7, key=42)
good = v.encrypt(b"hello")
tampered = good[:-1] + ("A" if good[-1] != "A" else "E")

SCENARIOS = [
    # the argument binder
    ("new: no arguments", Velmor, (), {}),
    ("new: too many", Velmor, (1, 2, 3, 4), {}),
    ("new: unexpected keyword", Velmor, (7,), {"key": 1, "bogus": 1}),
    ("new: a value twice", Velmor, (7, 1), {"key": 1}),
    ("encrypt: no argument", v.encrypt, (), {}),
    ("encrypt: too many", v.encrypt, (b"a", b"b"), {}),
    ("encrypt: unexpected keyword", v.encrypt, (), {"data": b"a", "other": 1}),
    ("decrypt: no argument", v.decrypt, (), {}),
    # the conversions, whose errors gain a note
    ("new: step of the wrong type", Velmor, ("7",), {"key": 1}),
    ("new: step out of range", Velmor, (300,), {"key": 1}),
    ("new: negative key", Velmor, (7,), {"key": -1}),
    ("new: key of the wrong type", Velmor, (7,), {"key": 1.5}),
    ("new: key_env of the wrong type", Velmor, (7,), {"key_env": 5}),
    ("encrypt: str data", v.encrypt, ("x",), {}),
    ("decrypt: bytes token", v.decrypt, (b"x",), {}),
    # the library's errors
    ("new: no key", Velmor, (7,), {}),
    ("new: unset key_env", Velmor, (7,), {"key_env": "VELMORS_OOM_UNSET"}),
    ("encrypt: invalid UTF-8", v.encrypt, (b"ok \xff",), {}),
    ("decrypt: not a token", v.decrypt, ("x",), {}),
    ("decrypt: tampered", v.decrypt, (tampered,), {}),
    ("decrypt: bad base64", v.decrypt, (forge(42, "3", "ab="),), {}),
    ("decrypt: not UTF-8", v.decrypt, (forge(42, "3", "____"),), {}),
    # success
    ("new: key", Velmor, (7,), {"key": 42}),
    ("new: key_env", Velmor, (7,), {"key_env": "VELMORS_OOM_KEY"}),
    ("encrypt", v.encrypt, (b"hello",), {}),
    ("decrypt", v.decrypt, (good,), {}),
]

def acceptable(got, intended):
    if got == intended or got[0] == "MemoryError":
        return True
    # A type-mismatch message shows "<failed to extract type name>" for a type whose
    # name cannot be had, as when making the name's text runs out of memory.
    if got[0] == intended[0] and len(got[1]) == len(intended[1]) == 1:
        names = re.findall(r"'([^']*)'", intended[1][0])
        text = intended[1][0]
        for name in names:
            text = text.replace(f"'{name}'", "\x00", 1)
        pieces = [re.escape(piece) for piece in text.split("\x00")]
        alternatives = [f"'(?:{re.escape(name)}|<failed to extract type name>)'" for name in names]
        regex = pieces[0] + "".join(alternative + piece for alternative, piece in zip(alternatives, pieces[1:]))
        return re.fullmatch(regex, got[1][0]) is not None
    return False

def outcome(n, call, args, kwargs):
    try:
        fail_allocation.call(n, call, *args, **kwargs)
    except BaseException as error:
        return [type(error).__name__, [str(arg) for arg in error.args]]
    return ["returned", []]

wrong = []
allocations = {}
for name, call, args, kwargs in SCENARIOS:
    intended = outcome(-1, call, args, kwargs)
    allocations[name] = fail_allocation.last_count()
    for n in range(allocations[name]):
        got = outcome(n, call, args, kwargs)
        if not acceptable(got, intended):
            wrong.append([name, n, intended, got])
    print(f"swept: {name} ({allocations[name]} allocations)", file=sys.stderr, flush=True)
print(json.dumps({"wrong": wrong, "allocations": allocations}))
"""


@pytest.fixture(scope="module")
def fail_allocation_dir(tmp_path_factory):
    compiler = shutil.which("cc") or shutil.which("gcc")
    if compiler is None:
        pytest.skip("needs a C compiler to build the allocation switch")
    folder = tmp_path_factory.mktemp("fail_allocation")
    module = folder / ("fail_allocation" + sysconfig.get_config_var("EXT_SUFFIX"))
    source = __file__.replace("test_out_of_memory.py", "fail_allocation.c")
    subprocess.run([compiler, "-shared", "-fPIC", "-O1", f"-I{sysconfig.get_paths()['include']}",
                    "-o", str(module), source], check=True)
    return folder


def test_every_call_gives_its_outcome_or_memory_error_when_an_allocation_fails(fail_allocation_dir):
    here = __file__.rsplit("/", 1)[0]
    result = subprocess.run([sys.executable, "-c", CHILD, str(fail_allocation_dir), here],
                            capture_output=True, text=True, timeout=600)
    last_swept = [line for line in result.stderr.splitlines() if line.startswith("swept: ")][-1:]
    assert result.returncode == 0, f"the child died after {last_swept}:\n{result.stderr[-3000:]}"
    report = json.loads(result.stdout)
    assert report["wrong"] == []
    # Every scenario allocates at least its result or its exception's message: a sweep
    # over no allocation would test nothing.
    assert min(report["allocations"].values()) >= 1, report["allocations"]
