"""Repeated successes and failures leave the process's memory and the type's reference
count flat."""

import gc
import os
import sys

import pytest

import velmors
from velmors import Velmor


def rss_bytes():
    with open("/proc/self/statm") as statm:
        return int(statm.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


def call_swallowing(call):
    try:
        call()
    except BaseException:
        pass


def growth(calls, rounds):
    """Memory growth over `rounds` passes through `calls`, after a warm-up pass."""
    for _ in range(rounds // 4):
        for call in calls:
            call_swallowing(call)
    gc.collect()
    before = rss_bytes()
    for _ in range(rounds):
        for call in calls:
            call_swallowing(call)
    gc.collect()
    return rss_bytes() - before


CONSTRUCTOR_CALLS = [
    lambda: Velmor(7, key=42),
    lambda: Velmor(7, key_env="VELMORS_LEAK_KEY"),
    lambda: Velmor(300, key=1),
    lambda: Velmor(1, key=-1),
    lambda: Velmor(1, key=1, key_env=5),
    lambda: Velmor(1, key=1, key_env="\udc80"),
    lambda: Velmor(1),
    lambda: Velmor(1, key_env="VELMORS_LEAK_UNSET"),
    lambda: Velmor(1, 2, 3, 4),
    lambda: Velmor(1, seed=2),
    lambda: Velmor(1, **{"\udc80": 2}),
    lambda: Velmor(1, step=2),
    lambda: Velmor(),
]


@pytest.fixture
def leak_key(monkeypatch):
    monkeypatch.setenv("VELMORS_LEAK_KEY", "12345")


def test_constructions_and_failures_do_not_leak(leak_key):
    # A leaked row set alone is 51200 bytes: 3000 rounds would leak over 150 MB.
    # Garbage left by earlier tests may still hold instances; growth() collects it.
    gc.collect()
    refs_before = sys.getrefcount(Velmor)
    assert growth(CONSTRUCTOR_CALLS, 3000) < 4 * 2**20
    assert sys.getrefcount(Velmor) == refs_before


def test_method_failures_do_not_leak():
    v = Velmor(7, key=42)
    calls = [
        lambda: v.encrypt(),
        lambda: v.encrypt(b"x", b"y"),
        lambda: v.encrypt("text"),
        lambda: v.encrypt(data=None),
        lambda: v.encrypt(b"\xff\xfe" * 100),
        lambda: v.decrypt(None),
        lambda: v.decrypt("1.\udc80.x"),
        lambda: v.decrypt(token=b"x"),
        lambda: v.decrypt(tok="x"),
        lambda: v.decrypt("x" * 1000),
        lambda: v.decrypt("1..AAAA"),
    ]
    # Garbage left by earlier tests may still hold instances; growth() collects it.
    gc.collect()
    refs_before = sys.getrefcount(Velmor)
    assert growth(calls, 20000) < 4 * 2**20
    assert sys.getrefcount(Velmor) == refs_before
