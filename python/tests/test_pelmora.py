"""The Python module: results, options, errors and warnings, texts, zero-copy arrays, numpy's
own reading of the same files, and calls from several threads."""

import doctest
import gc
import gzip
import io
import os
import pathlib
import shutil
import subprocess
import sys
import threading
import time
import warnings

import numpy as np
import pytest

import pelmora

SOURCE_DIR = pathlib.Path(os.environ.get("PELMORA_SOURCE_DIR",
                                         pathlib.Path(__file__).resolve().parents[2]))
NAN = float("nan")


def same(actual, expected):
    """Results compared whole: arrays by dtype, shape and bits, texts exactly."""
    if isinstance(expected, tuple):
        assert isinstance(actual, tuple) and len(actual) == len(expected)
        for a, e in zip(actual, expected):
            same(a, e)
    elif isinstance(expected, np.ndarray):
        assert isinstance(actual, np.ndarray)
        assert actual.dtype == np.float64
        assert actual.shape == expected.shape
        assert np.array_equal(actual.view(np.uint64), expected.astype(np.float64).view(np.uint64))
    else:
        assert actual == expected


def col(*values):
    return np.array(values, dtype=np.float64)


# ------------------------------------------------------------------ shapes and kinds

SHAPES = [
    ("number columns", "1,2\n3,4\n", "%f%f", {"delimiter": ","}, (col(1, 3), col(2, 4))),
    ("one output alone", "1\n2\n", "%d", {}, col(1, 2)),
    ("skipped fields do not count", "1 x 2\n", "%d%*s%d", {}, (col(1), col(2))),
    ("strings and numbers", "1 a\n2 b\n", "%d%s", {}, (col(1, 2), ["a", "b"])),
    ("empty texts", "a,1\n,2\n", "%s%d", {"delimiter": ","}, (["a", ""], col(1, 2))),
    ("quoted strings", '"a b",1\n', "%q%d", {"delimiter": ","}, (["a b"], col(1))),
    ("character sets", "ab12\n", "%[ab]%d", {}, (["ab"], col(12))),
    ("fixed-width characters", "abcdef", "%3c", {}, ["abc", "def"]),
    ("nothing read", "", "%d%s%2c", {}, (col(), [], [])),
    ("automatic matrix", "1 2 3\n4 5 6\n", "", {}, np.array([[1, 2, 3], [4, 5, 6]])),
    ("automatic matrix of one column", "1\n2\n", "", {}, np.array([[1], [2]])),
    ("automatic short last line", "1 2 3 4\n5 6", "", {},
     np.array([[1, 2, 3, 4], [5, 6, 0, 0]])),
    ("automatic columns", "1 2\n3 4\n", "", {"nargout": 2}, (col(1, 3), col(2, 4))),
    ("automatic unset slots", "1 2\n3 4\n", "", {"nargout": 3},
     (np.array([[1, 2], [3, 4]]), None, None)),
    ("automatic of nothing", "", "", {}, np.zeros((0, 1))),
    ("recycle count", "1\n2\n3\n", "%d", {"count": 2}, col(1, 2)),
    ("special values", "Inf -Inf NaN\n", "%f%f%f", {}, (col(np.inf), col(-np.inf), col(NAN))),
]


@pytest.mark.parametrize("text,format,options,expected", [c[1:] for c in SHAPES],
                         ids=[c[0] for c in SHAPES])
def test_results_have_the_shape_of_their_field(text, format, options, expected):
    same(pelmora.reads(text, format, **options), expected)


def test_a_matrix_is_the_readers_buffer_in_f_order():
    matrix = pelmora.reads("1 2 3\n4 5 6\n")
    assert matrix.flags.f_contiguous and not matrix.flags.c_contiguous


# ------------------------------------------------------------------ options

OPTIONS = [
    ("delimiter", "1;2\n", "%d%d", {"delimiter": ";"}, (col(1), col(2))),
    ("delimiter escape", "1\t2\n", "%d%d", {"delimiter": "\\t"}, (col(1), col(2))),
    ("whitespace", "1_2\n", "%d%d", {"whitespace": "_"}, (col(1), col(2))),
    ("endofline", "1;2;", "%d", {"endofline": ";"}, col(1, 2)),
    ("commentstyle", "1 # x\n2\n", "%d", {"commentstyle": "shell"}, col(1, 2)),
    ("headerlines", "head\n1\n", "%d", {"headerlines": 1}, col(1)),
    ("headercolumns", "a 1\nb 2\n", "", {"headercolumns": 1}, np.array([[1.0], [2.0]])),
    ("emptyvalue", "1,,3\n", "%f%f%f", {"delimiter": ",", "emptyvalue": NAN},
     (col(1), col(NAN), col(3))),
    ("returnonerror", "1\n2\nx\n", "%d", {"returnonerror": True}, col(1, 2)),
    ("expchars", "1x2\n", "%f", {"expchars": "x"}, col(100)),
    ("bufsize", "abcdef\n", "%s", {"bufsize": 100}, ["abcdef"]),
    ("bytes values", "1;2\n", "%d%d", {"delimiter": b";"}, (col(1), col(2))),
    ("None is not passed", "1 2\n", "%d%d", {"delimiter": None, "bufsize": None},
     (col(1), col(2))),
]


@pytest.mark.parametrize("text,format,options,expected", [c[1:] for c in OPTIONS],
                         ids=[c[0] for c in OPTIONS])
def test_every_option_reaches_the_reader(text, format, options, expected):
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        same(pelmora.reads(text, format, **options), expected)


def test_files_take_the_same_options(tmp_path):
    path = tmp_path / "data.txt"
    path.write_bytes(b"x;y\n1;2\n")
    same(pelmora.read(path, "%d%d", delimiter=";", headerlines=1), (col(1), col(2)))


def test_threads_are_given_for_one_read(tmp_path):
    path = tmp_path / "data.txt"
    path.write_bytes(b"1,2\n3,4\n")
    for threads in (1, 2, 1024):
        same(pelmora.read(path, "%f%f", delimiter=",", threads=threads), (col(1, 3), col(2, 4)))
    for threads in (0, 1025, 2.0, True, "2"):
        with pytest.raises(ValueError, match="threads must be a whole number from 1 to 1024"):
            pelmora.read(path, "%f%f", delimiter=",", threads=threads)


# ------------------------------------------------------------------ errors and warnings

ERRORS = [
    ("trouble reading", "1 x", "%d%d", {},
     "VESKAR:pelmora:TroubleReading", "Trouble reading integer from file (row 1, field 2) ==> x"),
    ("bad format", "1", "%y", {}, "VESKAR:pelmora:InvalidFormatString",
     "Badly formed format string."),
    ("outputs", "1 2", "%d%d", {"nargout": 1}, "VESKAR:pelmora:IncorrectNumberOfOutputs",
     "Number of outputs must match the number of unskipped input fields."),
    ("option value", "1", "%d", {"headerlines": -1}, "VESKAR:pelmora:InvalidHeaderlineValue",
     "Headerlines must be a positive integer."),
    ("option kind", "1", "%d", {"headerlines": 1.5}, "VESKAR:pelmora:NotScalarInteger",
     "Header lines must be a scalar integer."),
    ("comment style", "1", "%d", {"commentstyle": "NONE"},
     "VESKAR:pelmora:InvalidCommentstyleValue", "Invalid comment style."),
    ("percent in a message", "%", "%d", {}, "VESKAR:pelmora:TroubleReading",
     "Trouble reading integer from file (row 1, field 1) ==> %"),
]


@pytest.mark.parametrize("text,format,options,identifier,message", [c[1:] for c in ERRORS],
                         ids=[c[0] for c in ERRORS])
def test_errors_carry_identifier_and_message(text, format, options, identifier, message):
    with pytest.raises(pelmora.Error) as raised:
        pelmora.reads(text, format, **options)
    assert isinstance(raised.value, ValueError)
    assert (raised.value.identifier, raised.value.message, str(raised.value)) == (
        identifier, message, message)


def test_a_missing_file_is_also_file_not_found(tmp_path):
    missing = tmp_path / "missing.txt"
    with pytest.raises(FileNotFoundError) as raised:
        pelmora.read(missing, "%d")
    error = raised.value
    assert isinstance(error, pelmora.Error)
    assert (error.identifier, str(error)) == ("VESKAR:pelmora:noSuchFile",
                                              "File not found or permission denied.")
    assert error.filename == str(missing)


def test_warnings_are_issued_and_the_read_goes_on():
    with pytest.warns(pelmora.Warning) as caught:
        result = pelmora.reads("1,2\n", "%d%d", delimiter=",", whitespace=" ,", bufsize=50)
    same(result, (col(1), col(2)))
    assert [(w.message.identifier, str(w.message)) for w in caught] == [
        ("VESKAR:pelmora:BufferTooSmall", "Buffer too small, using bufsize = 100 instead."),
        ("VESKAR:pelmora:CharacterInWhitespaceAndDelimiter",
         "Characters can not be used in both whitespace and delimiter lists.\n"
         "Removing delimiter chars from whitespace list."),
    ]
    assert all(w.filename == __file__ for w in caught), "warnings point at the caller"


def test_warnings_come_before_the_error():
    with pytest.warns(pelmora.Warning), pytest.raises(pelmora.Error) as raised:
        pelmora.reads("x", "%d", bufsize=1)
    assert raised.value.identifier == "VESKAR:pelmora:TroubleReading"


ARGUMENT_FAULTS = [
    ("object", lambda: pelmora.call("string", object()), TypeError,
     "argument 2: cannot pass a value of type object to the extension"),
    ("in a cell", lambda: pelmora.call("string", "1", ["a", {}]), TypeError,
     "argument 3.2: cannot pass a value of type dict to the extension"),
    ("code point", lambda: pelmora.call("string", "\u20ac"), ValueError,
     "argument 2: a text passed to the extension holds a character above U+00FF; "
     "pass bytes instead"),
    ("nul in a path", lambda: pelmora.read("a\0b"), ValueError, "embedded null byte"),
    ("nargout", lambda: pelmora.reads("1", "%d", nargout=-1), ValueError,
     "nargout must be from 0 to 65535"),
]


@pytest.mark.parametrize("make_call,kind,message", [c[1:] for c in ARGUMENT_FAULTS],
                         ids=[c[0] for c in ARGUMENT_FAULTS])
def test_values_the_reader_cannot_take_are_refused_before_the_call(make_call, kind, message):
    with pytest.raises(kind) as raised:
        make_call()
    assert str(raised.value) == message


def test_a_list_that_holds_itself_is_refused():
    looped = ["a"]
    looped.append(looped)
    with pytest.raises(ValueError) as raised:
        pelmora.call("string", "1", looped)
    assert str(raised.value).endswith(": cells nest more than 64 deep")


# ------------------------------------------------------------------ call: inputs one to one

CALLS = [
    ("text and format", ("string", "1 a\n", "%d%s"), {}, (col(1), ["a"])),
    ("recycle count", ("string", "1\n2\n", "%d", 1), {}, col(1)),
    ("option pairs", ("string", "1;2", "%d", "endofline", ";"), {}, col(1, 2)),
    ("None is an empty format", ("string", "1 2\n", None), {}, np.array([[1.0, 2.0]])),
    ("bytes beyond ASCII", ("string", b"\xe9 1", "%s%d"), {}, (["\xe9"], col(1))),
    ("code points", ("string", "\xe9 1", "%s%d"), {}, (["\xe9"], col(1))),
    ("nargout", ("string", "1 2\n3 4\n"), {"nargout": 2}, (col(1, 3), col(2, 4))),
]


@pytest.mark.parametrize("args,options,expected", [c[1:] for c in CALLS],
                         ids=[c[0] for c in CALLS])
def test_call_passes_its_arguments_as_inputs(args, options, expected):
    same(pelmora.call(*args, **options), expected)


CALL_ERRORS = [
    ("too few", ("string",), "VESKAR:pelmora:tooManyInputs", "Not enough input arguments."),
    ("source kind", ("File", "x"), "VESKAR:pelmora:InvalidFirstInput",
     "First input must be 'file' or 'string'."),
    ("logical option", ("string", "1", "%d", "returnonerror", True),
     "VESKAR:pelmora:NotScalarInteger", "Return On Error must be a scalar integer."),
    ("int32 option", ("string", "1", "%d", "bufsize", np.int32(200)),
     "VESKAR:pelmora:NotScalarInteger", "Buffer size must be a scalar integer."),
    ("complex recycle count", ("string", "1", "%d", 2j), "VESKAR:pelmora:ParameterWithoutValue",
     "Param/value pairs must come in pairs."),
    ("row of numbers as option", ("string", "1", "%d", "headerlines", [1, 2]),
     "VESKAR:pelmora:NotScalarInteger", "Header lines must be a scalar integer."),
    ("cell as format", ("string", "1", ["%d"]), "VESKAR:pelmora:ThirdInputEmptyOrNonString",
     "Third input must be empty or a format string."),
    ("number as option name", ("string", "1", "%d", "bufsize", 200, 3, 4),
     "VESKAR:pelmora:NotAString", "Option must be a string."),
]


@pytest.mark.parametrize("args,identifier,message", [c[1:] for c in CALL_ERRORS],
                         ids=[c[0] for c in CALL_ERRORS])
def test_call_errors_are_the_readers(args, identifier, message):
    with pytest.raises(pelmora.Error) as raised:
        pelmora.call(*args, nargout=1)
    assert (raised.value.identifier, str(raised.value)) == (identifier, message)


# ------------------------------------------------------------------ texts

def test_utf8_text_comes_back_unchanged():
    text = "naïve 1\nŽluť 2\n日本 3\n"
    same(pelmora.reads(text, "%s%d"), (["naïve", "Žluť", "日本"], col(1, 2, 3)))
    same(pelmora.reads(text.encode(), "%s%d", encoding=None),
         ([b"na\xc3\xafve", "Žluť".encode(), "日本".encode()], col(1, 2, 3)))


def test_encodings_apply_to_the_text_and_the_results():
    # The format and the options are not in the text's encoding: as bytes they pass unchanged.
    same(pelmora.reads("é§1§2", b"\xe9%d%d", delimiter=b"\xa7", encoding="latin-1"),
         (col(1), col(2)))
    same(pelmora.reads("ab\xff", "%s", encoding="latin-1"), ["ab\xff"])
    with pytest.raises(UnicodeDecodeError):
        pelmora.reads(b"\xff", "%s")


def test_files_are_read_as_bytes(tmp_path):
    path = tmp_path / "texts.txt"
    path.write_bytes("größe 1\r\nmaß 2\r\n".encode())
    same(pelmora.read(path, "%s%d"), (["größe", "maß"], col(1, 2)))
    same(pelmora.read(path, "%4c", encoding=None, count=1), [b"gr\xc3\xb6"])


def test_a_gzip_file_reads_as_its_text_and_a_truncated_one_fails(tmp_path):
    path = tmp_path / "data.csv.gz"
    stream = gzip.compress(b"x,y\n1,2.5\n3,4\n")
    path.write_bytes(stream)
    matrix = np.array([[1, 2.5], [3, 4]])
    same(pelmora.read(path, "", delimiter=",", headerlines=1), matrix)
    with open(path, "rb") as file:
        same(pelmora.read(file, "", delimiter=",", headerlines=1), matrix)
    if hasattr(os, "memfd_create"):  # else the bytes of a file object in memory are a text
        same(pelmora.read(io.BytesIO(stream), "", delimiter=",", headerlines=1), matrix)
    path.write_bytes(stream[:-1])
    with pytest.raises(pelmora.Error) as raised:
        pelmora.read(path, "%d%f", delimiter=",", headerlines=1)
    assert (raised.value.identifier, str(raised.value)) == ("VESKAR:pelmora:FileReadError",
                                                            "Internal error reading from file.")


def test_paths_of_every_kind_name_the_file(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    (tmp_path / "-").write_text("5\n")
    for path in ["-", b"-", pathlib.Path("-"), tmp_path / "-", str(tmp_path / "-")]:
        same(pelmora.read(path, "%d"), col(5))


# ------------------------------------------------------------------ zero-copy

def test_double_results_keep_the_readers_buffer():
    numbers, texts = pelmora.reads("1 a\n2 b\n", "%d%s")
    matrix = pelmora.reads("1 2\n3 4\n")
    for array in (numbers, matrix):
        assert type(array.base).__name__ == "PyCapsule"
        assert not array.flags.owndata and array.flags.writeable
    numbers[0] = 7
    same(numbers, col(7, 2))


def test_the_buffer_lives_as_long_as_an_array_over_it():
    matrix = pelmora.reads("1 2 3\n4 5 6\n")
    view = matrix[1:, 1]
    del matrix
    gc.collect()
    for _ in range(10):  # new reads would reuse a buffer released too early
        pelmora.reads("9 9 9\n9 9 9\n")
    same(view, col(5))


# ------------------------------------------------------------------ numpy's reading

@pytest.fixture(scope="module")
def generated(tmp_path_factory):
    """Files of random numbers in several notations, and the values numpy reads from them."""
    rng = np.random.default_rng(20261224)
    values = np.concatenate([
        rng.uniform(-1e5, 1e5, 3000),
        rng.standard_normal(3000) * 10.0 ** rng.integers(-300, 300, 3000),
        rng.integers(-2**53, 2**53, 3000).astype(np.float64),
    ])
    rng.shuffle(values)
    values = values.reshape(-1, 3)
    directory = tmp_path_factory.mktemp("generated")
    files = {}
    for name, notation in [("shortest", "%r"), ("fixed", "%.4f"), ("exponent", "%.12e"),
                           ("long", "%.25g")]:
        path = directory / f"{name}.csv"
        lines = (",".join(notation % v for v in row) for row in values)
        path.write_text("\n".join(lines) + "\n")
        files[name] = path
    return files


@pytest.mark.parametrize("name", ["shortest", "fixed", "exponent", "long"])
def test_values_match_numpy_bit_for_bit(generated, name):
    expected = np.loadtxt(generated[name], delimiter=",")
    columns = pelmora.read(generated[name], "%f%f%f", delimiter=",")
    for k in range(3):
        same(columns[k], expected[:, k])
    same(pelmora.read(generated[name], whitespace=" ,"), expected)


# ------------------------------------------------------------------ threads

def test_the_gil_is_released_and_calls_wait_for_each_other(tmp_path):
    fifo = tmp_path / "pipe"
    os.mkfifo(fifo)
    results = {}

    def blocked():  # waits inside the call until this test writes the pipe
        results["pipe"] = pelmora.read(fifo, "%d")

    def second():
        results["text"] = pelmora.reads("7\n", "%d")

    first = threading.Thread(target=blocked)
    first.start()
    waiting = threading.Thread(target=second)
    waiting.start()
    time.sleep(0.3)  # this thread runs while the first one is inside its call
    assert first.is_alive() and waiting.is_alive(), "the second call waits for the first"
    with open(fifo, "w") as pipe:
        pipe.write("1\n2\n3\n")
    first.join(60)
    waiting.join(60)
    same(results["pipe"], col(1, 2, 3))
    same(results["text"], col(7))


def test_two_threads_reading_at_once_get_their_own_results(tmp_path):
    files = {}
    for name, rows, offset in [("a", 20000, 0.5), ("b", 30000, 0.25)]:
        values = np.arange(rows * 2, dtype=np.float64).reshape(rows, 2) + offset
        path = tmp_path / f"{name}.txt"
        np.savetxt(path, values, fmt="%r")
        files[name] = (path, values)
    failures = []

    def reader(name):
        path, values = files[name]
        for _ in range(15):
            left, right = pelmora.read(path, "%f%f")
            if not (np.array_equal(left, values[:, 0]) and np.array_equal(right, values[:, 1])):
                failures.append(name)

    threads = [threading.Thread(target=reader, args=(n,)) for n in ("a", "b", "a", "b")]
    for t in threads:
        t.start()
    for t in threads:
        t.join(120)
    assert failures == []


# ------------------------------------------------------------------ README and install

def test_the_readmes_python_examples_run_as_shown(monkeypatch):
    monkeypatch.chdir(SOURCE_DIR)
    result = doctest.testfile(str(SOURCE_DIR / "README.md"), module_relative=False,
                              optionflags=doctest.NORMALIZE_WHITESPACE)
    assert result.attempted > 0 and result.failed == 0


@pytest.mark.skipif("PELMORA_BUILD_DIR" not in os.environ, reason="needs the build tree")
def test_the_installed_package_uses_its_own_extension_module(tmp_path):
    subprocess.run(["cmake", "--install", os.environ["PELMORA_BUILD_DIR"], "--component",
                    "python", "--prefix", str(tmp_path)], check=True, capture_output=True)
    sites = list(tmp_path.glob("lib/python3*/site-packages"))
    assert len(sites) == 1
    environment = {k: v for k, v in os.environ.items() if k not in ("PYTHONPATH", "PELMORA_MODULE")}
    environment["PYTHONPATH"] = str(sites[0])
    shown = subprocess.run(
        [sys.executable, "-c",
         "import pelmora; print(pelmora.module_path); print(pelmora.reads('1 2', '%d%d'))"],
        env=environment, cwd=tmp_path, check=True, capture_output=True, text=True).stdout
    assert shown == f"{sites[0]}/pelmora/pelmora.qelx64\n(array([1.]), array([2.]))\n"


def test_the_module_named_by_the_environment_is_the_one_loaded(tmp_path):
    def imported(named):
        script = "import pelmora; print(pelmora.reads('4', '%d'), pelmora.module_path)"
        return subprocess.run([sys.executable, "-c", script],
                              env=dict(os.environ, PELMORA_MODULE=named),
                              capture_output=True, text=True)

    copy = tmp_path / "copy.qelx64"
    shutil.copy(pelmora.module_path, copy)
    found = imported(str(copy))
    assert (found.returncode, found.stdout) == (0, f"[4.] {copy}\n")
    missing = tmp_path / "missing.qelx64"
    failed = imported(str(missing))
    assert failed.returncode == 1
    assert failed.stderr.splitlines()[-1] == (
        f"ImportError: cannot load the module {missing}: "
        "cannot open shared object file: No such file or directory")
