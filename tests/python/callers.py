"""Ways of calling the module that several tests share: from many threads at once (new
threads each time, or a team kept over many rounds), and with arguments that are
integers only through __index__."""

import threading


class Index:
    """An object that is integer-like only through __index__."""

    def __init__(self, value):
        self.value = value

    def __index__(self):
        return self.value

    def __repr__(self):
        return f"Index({self.value})"


def run_together(count, target):
    """Runs target(index) in `count` threads released together by a barrier, and re-raises
    the first failure instead of losing it inside its thread."""
    barrier = threading.Barrier(count)
    errors = []

    def body(index):
        try:
            barrier.wait()
            target(index)
        except BaseException as error:
            errors.append(error)

    threads = [threading.Thread(target=body, args=(i,)) for i in range(count)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    if errors:
        raise errors[0]


class ThreadTeam:
    """`count` threads kept for as many rounds as the caller runs: run(target) has each of
    them call target(index), released together by a barrier, waits for all of them and
    re-raises the first failure. For rounds whose memory is measured where starting a
    thread costs memory that is never given back: under qemu-user about 280 KB a thread,
    the emulator's own, which varies with the threads' timing by more than a leak of
    kilobytes a call would add. Use it as a context manager; leaving ends the threads."""

    def __init__(self, count):
        self._start = threading.Barrier(count + 1)
        self._done = threading.Barrier(count + 1)
        self._target = None
        self._errors = []
        self._threads = [threading.Thread(target=self._serve, args=(i,)) for i in range(count)]
        for thread in self._threads:
            thread.start()

    def _serve(self, index):
        try:
            while True:
                self._start.wait()
                target = self._target
                if target is None:
                    return
                try:
                    target(index)
                except BaseException as error:
                    self._errors.append(error)
                self._done.wait()
        except threading.BrokenBarrierError:
            return  # the team was broken up: the caller is leaving on an exception

    def run(self, target):
        self._target, self._errors = target, []
        self._start.wait()
        self._done.wait()
        self._target = None
        if self._errors:
            raise self._errors[0]

    def __enter__(self):
        return self

    def __exit__(self, exc_type, exc_value, traceback):
        self._target = None
        if exc_type is None:
            self._start.wait()  # with no target: each thread returns
        else:
            # The caller may have left in the middle of a round (an interrupt), with the
            # threads still to meet at either barrier.
            self._start.abort()
            self._done.abort()
        for thread in self._threads:
            thread.join()
