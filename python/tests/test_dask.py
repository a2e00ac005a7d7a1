"""pelmora.dask: many files on a local cluster of worker processes, and files cut into byte
ranges, each result compared bit for bit with pelmora.read of the same files."""

import gzip
import os
import random
import signal
import warnings

import dask
import numpy as np
import pytest
from distributed import Client, LocalCluster

import pelmora
import pelmora.dask

# Every test ends within this many seconds, or fails.
TEST_SECONDS = 240


@pytest.fixture(autouse=True)
def bounded_in_time():
    def expire(signum, frame):
        raise TimeoutError(f"the test took more than {TEST_SECONDS} s")
    previous = signal.signal(signal.SIGALRM, expire)
    signal.alarm(TEST_SECONDS)
    yield
    signal.alarm(0)
    signal.signal(signal.SIGALRM, previous)


@pytest.fixture(scope="module")
def cluster():
    """Two worker processes on this machine's loopback, a client made the default."""
    with LocalCluster(n_workers=2, threads_per_worker=1, processes=True, host="127.0.0.1",
                      dashboard_address="127.0.0.1:0") as local, \
            Client(local, set_as_default=True) as client:
        yield client


@pytest.fixture
def synchronous():
    """The single-threaded scheduler, for the long sweeps."""
    with dask.config.set(scheduler="sync"):
        yield


def same(actual, expected):
    """Results compared whole: arrays by dtype, shape and bits (texts exactly)."""
    if isinstance(expected, tuple):
        assert isinstance(actual, tuple) and len(actual) == len(expected)
        for a, e in zip(actual, expected):
            same(a, e)
        return
    if isinstance(expected, list):
        assert actual.dtype == object
        assert list(actual) == expected
        return
    assert actual.dtype == np.float64 and actual.shape == expected.shape
    assert np.array_equal(actual.view(np.uint64), expected.view(np.uint64))


def joined(results):
    """The results of several pelmora.read calls, their rows one after another."""
    if isinstance(results[0], tuple):
        return tuple(joined([r[i] for r in results]) for i in range(len(results[0])))
    if isinstance(results[0], list):
        return [text for r in results for text in r]
    return np.concatenate(results)


def first(result):
    return result[0] if isinstance(result, tuple) else result


def computed(result):
    return dask.compute(result)[0]


def outcome(call):
    """A call's result, or its failure as (class, identifier, message, hint); and its warnings
    as (identifier, message, hint)."""
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        try:
            result = call()
        except pelmora.Error as error:
            result = (type(error), error.identifier, error.message, error.hint)
    return result, [(w.message.identifier, w.message.message, w.message.hint) for w in caught
                    if isinstance(w.message, pelmora.Warning)]


def write(folder, name, text):
    path = folder / name
    path.write_bytes(text.encode() if isinstance(text, str) else text)
    return str(path)


def numbers(seed, lines, columns):
    """Lines of the number shapes users have: decimals, exponents, integers, NaN and Inf."""
    generator = np.random.default_rng(seed)
    shapes = [lambda: f"{generator.uniform(-1, 1):.6f}", lambda: f"{generator.normal() * 1e3!r}",
              lambda: f"{10 ** generator.uniform(-12, 13):.2e}",
              lambda: f"{generator.integers(-999999, 999999)}", lambda: "NaN", lambda: "-Inf"]
    return "".join(",".join(shapes[generator.integers(len(shapes))]() for _ in range(columns))
                   + "\n" for _ in range(lines))


# ------------------------------------------------------------------ many files on a cluster

FOLDERS = [
    # name, the files' texts, format, options
    ("explicit numbers", [numbers(seed, 40 + seed, 3) for seed in range(5)], "%f%d%n",
     {"delimiter": ","}),
    ("automatic format", [numbers(seed, 30, 4) for seed in range(4)], "", {"delimiter": ","}),
    ("text columns", ["a 1\nbc 2\n", "déf 3\n", "", "g 4\nh 5\ni 6\n"], "%s%f", {}),
    ("header lines", ["x y\n1 2\n", "x y\n3 4\n5 6\n"], "%f%f", {"headerlines": 1}),
]


@pytest.mark.parametrize("name, texts, format, options", FOLDERS, ids=[f[0] for f in FOLDERS])
def test_files_of_a_folder_read_on_a_cluster_as_one_read_each(cluster, tmp_path, name, texts,
                                                             format, options):
    paths = [write(tmp_path, f"part{i:02}.txt", text) for i, text in enumerate(texts)]
    expected = joined([pelmora.read(path, format, **options) for path in paths])
    result = pelmora.dask.read(str(tmp_path), format, **options)
    rows = [len(first(pelmora.read(path, format, **options))) for path in paths]
    assert first(result).chunks[0] == tuple(r for r in rows if r > 0)
    same(computed(result), expected)
    # A glob and a list give the same, in their own order.
    same(computed(pelmora.dask.read(str(tmp_path / "part*.txt"), format, **options)), expected)
    reverse = joined([pelmora.read(path, format, **options) for path in reversed(paths)])
    same(computed(pelmora.dask.read(paths[::-1], format, **options)), reverse)


def test_a_failing_file_is_named_or_left_out_and_listed(cluster, tmp_path):
    good = [write(tmp_path, "a.txt", "1 2\n3 4\n"), write(tmp_path, "c.txt", "5 6\n")]
    bad = write(tmp_path, "b.txt", "7 8\n9 x\n")
    with pytest.raises(pelmora.Error) as raised:
        pelmora.dask.read(str(tmp_path), "%f%f")
    error = raised.value
    assert type(error) is pelmora.Error
    assert (error.identifier, str(error)) == ("VESKAR:pelmora:TroubleReading", "Trouble reading "
                                              "floating point number from file (row 2, field 2) "
                                              "==> x\\n")
    assert error.filename == bad
    assert error.__notes__ == [f"while reading '{bad}'"]

    with pytest.warns(pelmora.dask.SkippedFilesWarning) as caught:
        result = pelmora.dask.read(str(tmp_path), "%f%f", on_error="skip")
    same(computed(result), joined([pelmora.read(path, "%f%f") for path in good]))
    skipped = [w.message for w in caught if isinstance(w.message,
                                                       pelmora.dask.SkippedFilesWarning)]
    assert len(skipped) == 1
    assert str(skipped[0]) == f"1 of 3 files could not be read and were left out: {bad}"
    assert [(e.filename, e.message) for e in skipped[0].errors] == [(bad, error.message)]


def test_a_file_that_cannot_be_opened_raises_what_read_raises(cluster, tmp_path):
    missing = str(tmp_path / "missing.txt")
    with pytest.raises(pelmora.NoSuchFileError) as expected:
        pelmora.read(missing, "%f")
    with pytest.raises(pelmora.NoSuchFileError) as raised:
        pelmora.dask.read([write(tmp_path, "a.txt", "1\n"), missing], "%f")
    assert isinstance(raised.value, FileNotFoundError)
    assert (raised.value.message, raised.value.filename) == (expected.value.message, missing)
    assert raised.value.__notes__ == expected.value.__notes__


@pytest.mark.parametrize("paths, error, message", [
    ("nothing*.txt", FileNotFoundError, "no file matches '{}/nothing*.txt'"),
    (None, ValueError, "on_error must be 'raise' or 'skip', not 'ignore'"),
    (None, ValueError, "blocksize must be at least 1, not 0"),
])
def test_wrong_calls(tmp_path, paths, error, message):
    write(tmp_path, "a.txt", "1\n")
    options = {}
    if "on_error" in message:
        options["on_error"] = "ignore"
    if "blocksize" in message:
        options["blocksize"] = 0
    target = str(tmp_path / paths) if paths else str(tmp_path)
    with pytest.raises(error) as raised:
        pelmora.dask.read(target, "%f", **options)
    assert str(raised.value) == message.format(tmp_path)


def test_files_whose_outputs_differ_are_refused(synchronous, tmp_path):
    first = write(tmp_path, "a.txt", "1 2\n")
    second = write(tmp_path, "b.txt", "1 2 3\n")
    with pytest.raises(ValueError) as raised:
        pelmora.dask.read(str(tmp_path))
    assert str(raised.value) == (f"'{second}' gives 3 columns of numbers where '{first}' "
                                 "gives 2 columns of numbers")


def frame_of(paths, format, **options):
    """The files read as tables with pelmora.read_table, one after another."""
    import pandas
    return pandas.concat([pelmora.read_table(path, format, as_frame=True, **options)
                          for path in paths], ignore_index=True)


def test_header_names_give_a_dataframe(cluster, tmp_path):
    texts = ["time,value,site\n1,2.5,a\n3,4e-3,b\n", "time,value,site\n5,NaN,c\n",
             "time,value,site\n"]
    paths = [write(tmp_path, f"{i}.csv", text) for i, text in enumerate(texts)]
    frame = pelmora.dask.read(str(tmp_path), "%f%f%s", header=True, delimiter=",")
    assert list(frame.columns) == ["time", "value", "site"]
    assert frame.divisions == (0, 2, 2)
    expected = frame_of(paths, "%f%f%s", delimiter=",")
    result = frame.compute()
    assert list(result.dtypes) == list(expected.dtypes) == [np.float64, np.float64, object]
    assert list(result.index) == list(expected.index)
    for name in expected.columns:
        same(result[name].to_numpy(), expected[name].to_numpy() if name != "site"
             else list(expected[name]))

    write(tmp_path, "3.csv", "time,level,site\n7,8,d\n")
    with pytest.raises(ValueError) as raised:
        pelmora.dask.read(str(tmp_path), "%f%f%s", header=True, delimiter=",")
    assert str(raised.value) == (f"'{tmp_path}/3.csv' has the columns ['time', 'level', 'site'] "
                                 f"where '{paths[0]}' has ['time', 'value', 'site']")


def test_header_names_of_a_file_in_ranges(synchronous, tmp_path):
    path = write(tmp_path, "big.csv", "a,b,c\n" + numbers(3, 30, 3))
    expected = pelmora.read_table(path, "%f%f%n", delimiter=",")
    for blocksize in [1, 7, 100]:
        frame = pelmora.dask.read(path, "%f%f%n", header=True, delimiter=",",
                                  blocksize=blocksize)
        assert frame.npartitions > 1
        result = frame.compute()
        assert list(result.columns) == list(expected)
        for name, column in expected.items():
            same(result[name].to_numpy(), column)


def test_warnings_come_once_per_file(synchronous, tmp_path):
    write(tmp_path, "a.txt", "1\n")
    write(tmp_path, "b.txt", "2\n")
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        same(computed(pelmora.dask.read(str(tmp_path), "%f", bufsize=50)), np.array([1., 2.]))
    assert [(w.message.identifier, w.message.message) for w in caught] == [
        ("VESKAR:pelmora:BufferTooSmall", "Buffer too small, using bufsize = 100 instead.")] * 2
    assert all(type(w.message) is pelmora.Warning for w in caught)


# ------------------------------------------------------------------ one file in byte ranges

LONG = "9" * 60
RANGES = [
    # name, text, format, options; the ranges are exact for all but those that fall back
    ("numbers and blank lines", numbers(1, 12, 3).replace("\n", "\n\n", 3), "%f%f%f",
     {"delimiter": ","}),
    ("short and long lines, empty fields", "1,2,3\n4\n,,\n5,6,7,8,9\n10,11\n", "%n%n%n",
     {"delimiter": ",", "emptyvalue": float("nan")}),
    ("CR LF, a lone LF, header lines", "h\r\nh\r\n1 2\r\n3 4\n\r\n5 6\r\n7", "%f%f",
     {"headerlines": 2}),
    ("automatic, a wider line late", "1 2\n3 4\n\n5 6\n7 8 9 10\n11\n", "", {}),
    ("automatic, header lines and a comma", "a,b\n1,2\n3,4\n5,6,\n", "", {"delimiter": ",",
                                                                          "headerlines": 1}),
    ("automatic, more values than columns", "1,2\n7 8 9 , -2.5\n3,4\n", "", {"delimiter": ","}),
    ("a late failure grows the row's digits", "1 2\n" * 12 + "3 x\n4 5\n", "%d%d", {}),
    ("a late failure with a hint", "1 2\n" * 12 + "3 x\n", "%f%f", {"delimiter": ","}),
    ("a warning", "1 2\n3 4\n", "%f%f", {"bufsize": 50}),
    ("a failure with a long excerpt", "1 2\n" * 12 + "3 " + LONG + "x" * 30 + "\n", "%d%d", {}),
    ("a failure of the automatic format", "1 2\n3 4\n5 x\n6 7\n", "", {}),
    ("a NUL", "1 2\n3 4\n5\0 6\n7 8\n", "%f%f", {}),
]
# The cases whose ranges cannot stand for the file, which is then read whole.
WHOLE = {"automatic, more values than columns", "a warning"}


@pytest.mark.parametrize("name, text, format, options", RANGES, ids=[r[0] for r in RANGES])
def test_a_file_in_ranges_reads_as_the_whole_file(synchronous, tmp_path, name, text, format,
                                                  options):
    path = write(tmp_path, "big.txt", text)
    expected, expected_warnings = outcome(lambda: pelmora.read(path, format, **options))
    # A block of one byte cuts after every line feed; the others cut at every position in turn.
    for blocksize in [1, 2, 3, 5, 8, 13, len(text) // 2]:
        result, result_warnings = outcome(lambda: computed(pelmora.dask.read(
            path, format, blocksize=blocksize, **options)))
        assert result_warnings == expected_warnings
        if isinstance(expected, tuple) and isinstance(expected[0], type):
            assert isinstance(result, tuple) and issubclass(result[0], expected[0])
            assert result[1:] == expected[1:]
        else:
            same(result, expected)
    if name in WHOLE or not isinstance(expected, np.ndarray | tuple) or \
            isinstance(expected[0], type):
        return
    # The ranges stood for the file: its records come in more than one chunk.
    chunks = first(pelmora.dask.read(path, format, blocksize=1, **options)).chunks[0]
    assert len(chunks) > 1


def random_file(generator):
    """A few lines of odd shapes: empty, short and long lines, blank ones, empty fields,
    special words, bad fields, CR LF and lone terminators, with or without a last one."""
    pieces = ["1", "-2.5", "3e4", "x", "", " ", ",", "1,2", "7 8 9", "nan", "-Inf", "\r", "1e",
              "\t", "5" * 60, "y" * 70, "\0"]
    terminator = generator.choice(["\n", "\r\n"])
    lines = []
    for _ in range(generator.randint(1, 8)):
        separator = generator.choice([" ", ",", " , "])
        fields = [generator.choice(pieces) for _ in range(generator.randint(0, 4))]
        lines.append(separator.join(fields) + (terminator if generator.random() < 0.9 else "\n"))
    text = "".join(lines)
    return text.rstrip("\r\n") if generator.random() < 0.3 else text


def test_random_files_in_ranges_read_as_the_whole_file(synchronous, tmp_path):
    generator = random.Random(21)
    path = str(tmp_path / "random.txt")
    for _ in range(40):
        text = random_file(generator)
        with open(path, "w", newline="") as file:
            file.write(text)
        format = generator.choice(["", "%f%f", "%d%n%u", "%f"])
        options = {}
        if generator.random() < 0.4:
            options["delimiter"] = ","
        if generator.random() < 0.3:
            options["headerlines"] = generator.randint(1, 3)
        expected = outcome(lambda: pelmora.read(path, format, **options))
        for blocksize in [1, 2, 3, 7, max(len(text) // 3, 1)]:
            result = outcome(lambda: computed(pelmora.dask.read(
                path, format, blocksize=blocksize, **options)))
            assert result[1] == expected[1], (text, format, options, blocksize)
            if isinstance(expected[0], tuple) and isinstance(expected[0][0], type):
                assert result[0][1:] == expected[0][1:], (text, format, options, blocksize)
            else:
                same(result[0], expected[0])


def test_ranges_are_read_by_tasks_of_their_own(cluster, tmp_path):
    text = numbers(7, 2000, 3)
    path = write(tmp_path, "big.csv", text)
    expected = pelmora.read(path, "%f%f%f", delimiter=",")
    result = pelmora.dask.read([path], "%f%f%f", delimiter=",", blocksize=4096)
    assert len(result[0].chunks[0]) == pytest.approx(len(text) / 4096, abs=1)
    same(computed(result), expected)
    matrix = pelmora.dask.read([path], delimiter=",", blocksize=4096)
    assert len(matrix.chunks[0]) == len(result[0].chunks[0])
    same(computed(matrix), pelmora.read(path, delimiter=","))


@pytest.mark.parametrize("format, options", [
    ("%f%*f", {}), ("%5f", {}), ("%f;%f", {}), ("%s", {}),
    ("%f", {"commentstyle": "shell"}), ("%f", {"whitespace": " \\n"}),
    ("%f", {"returnonerror": True}), ("", {"headercolumns": 1}),
])
def test_formats_the_ranges_cannot_decide_read_the_file_whole(synchronous, tmp_path, format,
                                                              options):
    text = "1;2\n3;4\n5;6\n" if ";" in format else "1 2\n3 4\n5 6\n"
    path = write(tmp_path, "big.txt", text)
    result = pelmora.dask.read(path, format, blocksize=1, **options)
    assert len(first(result).chunks[0]) == 1
    same(computed(result), pelmora.read(path, format, **options))


def test_a_compressed_file_is_never_cut(synchronous, tmp_path):
    path = write(tmp_path, "big.txt.gz", gzip.compress(numbers(5, 50, 3).encode()))
    result = pelmora.dask.read(path, "%f%f%f", delimiter=",", blocksize=1)
    assert len(result[0].chunks[0]) == 1
    same(computed(result), pelmora.read(path, "%f%f%f", delimiter=","))


def test_nothing_is_held_in_the_module_between_reads(cluster, tmp_path):
    os.makedirs(tmp_path / "one")
    os.makedirs(tmp_path / "two")
    write(tmp_path / "one", "a.txt", "1\n2\n")
    write(tmp_path / "two", "a.txt", "x 3\ny 4\n")
    first = pelmora.dask.read(str(tmp_path / "one"), "%f")
    second = pelmora.dask.read(str(tmp_path / "two"), "%s%f")
    same(computed((first, second)), (np.array([1., 2.]), (["x", "y"], np.array([3., 4.]))))
