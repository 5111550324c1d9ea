/* Test program for tests/python/test_embedding.py: an application that embeds CPython,
 * imports velmors, makes and opens a token, and finalizes the interpreter, twice in one
 * process, as hosts that restart their interpreter do. The module's shared object stays
 * loaded between the two, so nothing of the first interpreter may be used by the second. */
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <stdio.h>

static const char script[] =
    "import sys\n"
    "import velmors\n"
    "v = velmors.Velmor(7, key=42)\n"
    "token = v.encrypt(b'embedded')\n"
    "assert v.decrypt(token) == b'embedded', token\n"
    "try:\n"
    "    v.decrypt(token[:-1] + ('A' if token[-1] != 'A' else 'E'))\n"
    "except ValueError as error:\n"
    "    assert error.args == ('The data has been modified.',), error.args\n"
    "else:\n"
    "    raise AssertionError('a changed token opened')\n"
    "first = velmors.Velmor\n"
    "del sys.modules['velmors']\n"
    "import velmors\n"
    "assert velmors.Velmor is first\n";

int main(void) {
    for (int round = 1; round <= 2; ++round) {
        Py_Initialize();
        const int failed = PyRun_SimpleString(script);
        if (Py_FinalizeEx() < 0 || failed) {
            fprintf(stderr, "round %d failed\n", round);
            return 1;
        }
        printf("round %d: ok\n", round);
    }
    return 0;
}
