"""Ways of calling the module that several tests share: from many threads at once, and
with arguments that are integers only through __index__."""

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
