"""What the Python surface adds around the call: file objects, names from a header line,
integer columns, the exceptions of files that cannot be opened, decoding, and strict mode."""

import bz2
import errno
import gzip
import io
import os
import pickle
import threading
import warnings

import numpy as np
import pytest

import pelmora

NAN = float("nan")


def same(actual, expected):
    """Results compared whole: arrays by dtype, shape and bits, texts exactly, dicts in order."""
    if isinstance(expected, dict):
        assert isinstance(actual, dict) and list(actual) == list(expected)
        for name in expected:
            same(actual[name], expected[name])
    elif isinstance(expected, tuple):
        assert isinstance(actual, tuple) and len(actual) == len(expected)
        for a, e in zip(actual, expected):
            same(a, e)
    elif isinstance(expected, np.ndarray):
        assert isinstance(actual, np.ndarray)
        assert (actual.dtype, actual.shape) == (expected.dtype, expected.shape)
        assert actual.tobytes() == expected.tobytes()
    else:
        assert actual == expected


def col(*values):
    return np.array(values, dtype=np.float64)


def ints(*values):
    return np.array(values, dtype=np.int64)


# ------------------------------------------------------------------ file objects

DATA = "x y\n1 2\n3 4\n"


def binary_at_start(path):
    return open(path, "rb"), True


def text_at_start(path):
    return open(path, encoding="utf-8"), True


def binary_past_the_header(path):
    file = open(path, "rb")
    file.readline()
    return file, False


def text_past_the_header(path):
    file = open(path, encoding="utf-8")
    file.readline()
    return file, False


def text_in_another_encoding(path):
    return open(path, encoding="ascii"), False


def decompressed(path):
    packed = path.with_suffix(".bz2")
    packed.write_bytes(bz2.compress(path.read_bytes()))
    return bz2.open(packed, "rb"), False


def decompressed_text(path):
    packed = path.with_suffix(".gz")
    packed.write_bytes(gzip.compress(path.read_bytes()))
    return gzip.open(packed, "rt", encoding="utf-8"), False


def bytes_in_memory(path):
    return io.BytesIO(path.read_bytes()), False


def text_in_memory(path):
    return io.StringIO(path.read_text()), False


def pipe(path):
    reading, writing = os.pipe()
    os.write(writing, path.read_bytes())  # a few bytes: the pipe holds them
    os.close(writing)
    return os.fdopen(reading, "rb"), False


FILE_OBJECTS = [
    # (opener, headerlines left to skip)
    (binary_at_start, 1),
    (text_at_start, 1),
    (binary_past_the_header, 0),
    (text_past_the_header, 0),
    (text_in_another_encoding, 1),
    (decompressed, 1),  # its descriptor is the compressed file's
    (decompressed_text, 1),
    (bytes_in_memory, 1),
    (text_in_memory, 1),
    (pipe, 1),
]


@pytest.fixture(params=["memory file", "text"])
def copies(request, monkeypatch):
    """How a file object that is not read as its file reaches the reader: through a file in
    memory, or as a text where the system has no such files."""
    if request.param == "text":
        monkeypatch.setattr(pelmora, "_memory_file", lambda: None)
    return request.param


def memory_files():
    """The files in memory this process has open (as the system names them)."""
    names = []
    for descriptor in os.listdir("/proc/self/fd"):
        try:
            names.append(os.readlink(f"/proc/self/fd/{descriptor}"))
        except OSError:
            pass  # the descriptor of the listing itself
    return [name for name in names if name.startswith("/memfd:pelmora")]


@pytest.mark.parametrize("opener,headerlines", FILE_OBJECTS,
                         ids=[o.__name__ for o, _ in FILE_OBJECTS])
def test_file_objects_are_read_from_where_they_are(tmp_path, copies, opener, headerlines):
    path = tmp_path / "data.txt"
    path.write_text(DATA)
    probe, as_its_file = opener(path)
    with probe:
        taken = pelmora._Source(probe, "utf-8")
        taken.done()
        assert taken.own == as_its_file
        assert taken.kind == (b"string" if copies == "text" and not as_its_file else b"file")
    file, _ = opener(path)
    with file:
        same(pelmora.read(file, "%d%d", headerlines=headerlines), (col(1, 3), col(2, 4)))
        assert file.read() in (b"", ""), "the file object is consumed"
        assert memory_files() == [], "a file in memory is closed after the call"


@pytest.mark.parametrize("opener", [binary_at_start, binary_past_the_header, bytes_in_memory])
def test_an_automatic_format_returns_to_the_start_of_a_file_object(tmp_path, copies, opener):
    path = tmp_path / "data.txt"
    path.write_text(DATA)
    file, _ = opener(path)
    with file:
        same(pelmora.read(file, headerlines=1 if opener is not binary_past_the_header else 0),
             np.array([[1.0, 2.0], [3.0, 4.0]]))


SOURCE_FAULTS = [
    ("a number", lambda: pelmora.read(5), "read() takes a file name or a file object, not int"),
    ("None", lambda: pelmora.read(None), "read() takes a file name or a file object, not NoneType"),
    ("read gives a list", lambda: pelmora.read(type("F", (), {"read": lambda self: []})()),
     "read() takes a file object whose read() gives str or bytes, not list"),
    ("reads of a number", lambda: pelmora.reads(5), "reads() takes a str or a bytes-like object, "
     "not int"),
    ("reads of None", lambda: pelmora.reads(None), "reads() takes a str or a bytes-like object, "
     "not NoneType"),
]


@pytest.mark.parametrize("make_call,message", [c[1:] for c in SOURCE_FAULTS],
                         ids=[c[0] for c in SOURCE_FAULTS])
def test_sources_that_are_no_text_are_type_errors(make_call, message):
    with pytest.raises(TypeError) as raised:
        make_call()
    assert str(raised.value) == message


def test_bytes_like_texts_are_read():
    for text in (bytearray(b"1 2\n"), memoryview(b"1 2\n")):
        same(pelmora.reads(text, "%d%d"), (col(1), col(2)))


# ------------------------------------------------------------------ names from a header line

TABLES = [
    ("quoted names and a delimiter", 'id,"the value",name\n1,2.5,"a b"\n3,4.5,c\n', "%d%f%q",
     {"delimiter": ","}, {"id": col(1, 3), "the value": col(2.5, 4.5), "name": ["a b", "c"]}),
    ("skipped fields keep their place", "a b c\n1 2 3\n", "%*d%d%d", {}, {"b": col(2), "c": col(3)}),
    ("automatic format", "a b c\n1 2 3\n4 5 6\n", "", {},
     {"a": col(1, 4), "b": col(2, 5), "c": col(3, 6)}),
    ("automatic format with header columns", "row x y\nr1 1 2\n", "", {"headercolumns": 1},
     {"x": col(1), "y": col(2)}),
    ("missing and repeated names", "a,a\n1,2,3\n", "%d%d%d", {"delimiter": ","},
     {"a": col(1), "a.1": col(2), "column3": col(3)}),
    ("an empty name", "a,,c\n1,2,3\n", "%d%d%d", {"delimiter": ","},
     {"a": col(1), "column2": col(2), "c": col(3)}),
    ("byte order mark", "\ufeffx\n1\n", "%d", {}, {"x": col(1)}),
    ("CR line ends", "a b\r1 2\r", "%d%d", {}, {"a": col(1), "b": col(2)}),
    ("names on the first of more header lines", "a b\nunits\n1 2\n", "%d%d", {"headerlines": 2},
     {"a": col(1), "b": col(2)}),
    ("texts of their own kind", 'name code set\n"a b" xyz p,q\n', "%q%3c %[^,],%*s", {},
     {"name": ["a b"], "code": ["xyz"], "set": ["p"]}),
    ("without a header", "1 2\n", "%d%d", {"header": False}, {"column1": col(1), "column2": col(2)}),
    ("integers", "n x\n1 2.5\n", "%d%f", {"int_dtype": True}, {"n": ints(1), "x": col(2.5)}),
    ("names as bytes", "a b\n1 2\n", "%d%d", {"encoding": None}, {b"a": col(1), b"b": col(2)}),
    ("unnamed as bytes", "a\n1 2\n", "%d%d", {"encoding": None},
     {b"a": col(1), b"column2": col(2)}),
]


@pytest.mark.parametrize("text,format,options,expected", [c[1:] for c in TABLES],
                         ids=[c[0] for c in TABLES])
def test_read_table_names_the_results_by_the_first_header_line(tmp_path, text, format, options,
                                                                expected):
    path = tmp_path / "table.txt"
    path.write_bytes(text.encode())
    same(pelmora.read_table(path, format, **options), expected)
    same(pelmora.read_table(io.BytesIO(text.encode()), format, **options), expected)


def test_read_table_reads_a_pipe_once(tmp_path):
    fifo = tmp_path / "pipe"
    os.mkfifo(fifo)
    writer = threading.Thread(target=lambda: fifo.write_text("a b\n1 2\n3 4\n"))
    writer.start()
    same(pelmora.read_table(fifo, "%d%d"), {"a": col(1, 3), "b": col(2, 4)})
    writer.join(60)


def test_read_table_as_a_data_frame():
    pandas = pytest.importorskip("pandas")
    frame = pelmora.read_table(io.StringIO("n,x,s\n1,2.5,a\n2,3.5,b\n"), "%d%f%s",
                               delimiter=",", int_dtype=True, as_frame=True)
    expected = pandas.DataFrame({"n": ints(1, 2), "x": col(2.5, 3.5), "s": ["a", "b"]})
    pandas.testing.assert_frame_equal(frame, expected)


def test_a_header_needs_a_header_line():
    with pytest.raises(ValueError) as raised:
        pelmora.read_table(io.StringIO("a\n1\n"), "%d", headerlines=0)
    assert str(raised.value) == "header=True needs headerlines of 1 or more (the names are line 1)"


def test_read_table_reports_the_readers_errors_and_warnings_once(tmp_path):
    path = tmp_path / "table.txt"
    path.write_text("a\nx\n")
    with pytest.warns(pelmora.Warning) as caught, pytest.raises(pelmora.Error) as raised:
        pelmora.read_table(path, "%d", bufsize=50)
    assert [str(w.message) for w in caught] == ["Buffer too small, using bufsize = 100 instead."]
    assert str(raised.value) == "Trouble reading integer from file (row 1, field 1) ==> x\\n"


# ------------------------------------------------------------------ integers

INTEGERS = [
    ("whole values", "1 2 3.5\n-4 5 6\n", "%d%u%f", {}, (ints(1, -4), ints(2, 5), col(3.5, 6))),
    ("a skipped field keeps the places", "1.5 2\n", "%*f%d", {}, ints(2)),
    ("texts between", "ab 1 xyz 2.5 3\n", "%[ab]%d%*s%f%u", {},
     (["ab"], ints(1), col(2.5), ints(3))),
    ("an empty field", "1,\n", "%d%d", {"delimiter": ",", "emptyvalue": NAN}, (ints(1), col(NAN))),
    ("the int64 range", "-9223372036854775808 9223372036854775808\n", "%d%d", {},
     (ints(-2**63), col(2.0**63))),
    ("nothing read", "", "%d", {}, ints()),
    ("the automatic format stays double", "1 2\n", "", {}, np.array([[1.0, 2.0]])),
]


@pytest.mark.parametrize("text,format,options,expected", [c[1:] for c in INTEGERS],
                         ids=[c[0] for c in INTEGERS])
def test_int_dtype_gives_int64_where_the_values_allow(text, format, options, expected):
    same(pelmora.reads(text, format, int_dtype=True, **options), expected)


def test_without_int_dtype_integers_are_doubles():
    same(pelmora.reads("1 2\n", "%d%u"), (col(1), col(2)))


# ------------------------------------------------------------------ files that cannot be opened

def open_failure(path):
    with pytest.raises(pelmora.Error) as raised:
        pelmora.read(path, "%d")
    return raised.value


def check_open_failure(error, kind, builtin, code, path):
    assert type(error) is kind and isinstance(error, builtin)
    assert (error.identifier, str(error)) == ("VESKAR:pelmora:noSuchFile",
                                              "File not found or permission denied.")
    assert (error.filename, error.errno, error.strerror) == (str(path), code, os.strerror(code))
    if hasattr(error, "add_note"):
        assert error.__notes__ == [f"cannot open '{path}': {os.strerror(code)}"]


def test_a_directory_is_a_directory_error(tmp_path):
    check_open_failure(open_failure(tmp_path), pelmora.DirectoryError, IsADirectoryError,
                       errno.EISDIR, tmp_path)


def test_a_missing_file_is_no_such_file(tmp_path):
    missing = tmp_path / "missing.txt"
    check_open_failure(open_failure(missing), pelmora.NoSuchFileError, FileNotFoundError,
                       errno.ENOENT, missing)


@pytest.mark.skipif(os.geteuid() == 0, reason="the superuser reads any file")
def test_a_file_that_may_not_be_read_is_a_permission_error(tmp_path):
    locked = tmp_path / "locked.txt"
    locked.write_text("1\n")
    locked.chmod(0)
    check_open_failure(open_failure(locked), pelmora.PermissionDeniedError, PermissionError,
                       errno.EACCES, locked)


def test_a_refused_open_is_a_permission_error(tmp_path, monkeypatch):
    # As the superuser no file is refused: the system's answer is made up here.
    missing = tmp_path / "refused.txt"

    def refuse(name, flags):
        raise PermissionError(errno.EACCES, os.strerror(errno.EACCES), name)

    monkeypatch.setattr(pelmora._os, "open", refuse)
    check_open_failure(open_failure(missing), pelmora.PermissionDeniedError, PermissionError,
                       errno.EACCES, missing)


ERRORS_TO_PICKLE = [
    ("reader's error", lambda tmp: pelmora.reads("x", "%d")),
    ("missing file", lambda tmp: pelmora.read(tmp / "missing.txt")),
    ("directory", lambda tmp: pelmora.read(tmp)),
]


@pytest.mark.parametrize("make_call", [c[1] for c in ERRORS_TO_PICKLE],
                         ids=[c[0] for c in ERRORS_TO_PICKLE])
def test_errors_pass_to_another_process_whole(tmp_path, make_call):
    with pytest.raises(pelmora.Error) as raised:
        make_call(tmp_path)
    error = raised.value
    copy = pickle.loads(pickle.dumps(error))
    fields = ("identifier", "message", "filename", "errno", "strerror", "__notes__")
    assert type(copy) is type(error) and str(copy) == str(error)
    assert [getattr(copy, f, None) for f in fields] == [getattr(error, f, None) for f in fields]
    warning = pickle.loads(pickle.dumps(pelmora.Warning("VESKAR:pelmora:BufferTooSmall", "text")))
    assert (warning.identifier, str(warning)) == ("VESKAR:pelmora:BufferTooSmall", "text")


# ------------------------------------------------------------------ hints

HINTS = [
    ("size letter", lambda tmp: pelmora.reads("1", "%lf"), "Badly formed format string.",
     "'%lf' at 1: the format takes no size letters (every number is a double); write %f"),
    ("byte order mark", lambda tmp: pelmora.read(written(tmp, b"\xef\xbb\xbf1,2\n"), "%d%d",
                                                 delimiter=","),
     "Trouble reading integer from file (row 1, field 1) ==> \ufeff1,2\\n",
     "the input begins with a UTF-8 byte order mark (the bytes EF BB BF), which is read as part "
     "of its first field; save it without the mark"),
    ("delimiter not in the data", lambda tmp: read_opened(written(tmp, b"1;2\n"), "%d%d",
                                                          delimiter=","),
     "Trouble reading integer from file (row 1, field 2) ==> ;2\\n",
     "none of the characters of the delimiter ',' occurs in the first data line (line 1)"),
    ("delimiter as a word", lambda tmp: pelmora.reads("1;2\n", "%d%d", delimiter="tab"),
     "Trouble reading integer from file (row 1, field 2) ==> ;2\\n",
     "the delimiter is a set of characters, and 'tab' makes each of its letters one; for a TAB "
     "give '\\t'"),
    ("file name missing", lambda tmp: pelmora.call("file"), "Not enough input arguments.",
     "the file name is missing: give it after 'file'"),
    ("none certain", lambda tmp: pelmora.reads("1 x", "%d%d"),
     "Trouble reading integer from file (row 1, field 2) ==> x", None),
]


def read_opened(path, *args, **options):
    with open(path, "rb") as file:
        return pelmora.read(file, *args, **options)


def written(directory, data):
    path = directory / "data.txt"
    path.write_bytes(data)
    return path


@pytest.mark.parametrize("make_call,message,hint", [c[1:] for c in HINTS],
                         ids=[c[0] for c in HINTS])
def test_errors_carry_the_hint_that_names_the_fix(tmp_path, make_call, message, hint):
    with pytest.raises(pelmora.Error) as raised:
        make_call(tmp_path)
    error = raised.value
    assert (str(error), error.hint) == (message, hint)
    if hasattr(error, "add_note"):
        assert getattr(error, "__notes__", []) == ([] if hint is None else ["hint: " + hint])
    copy = pickle.loads(pickle.dumps(error))
    assert (copy.hint, getattr(copy, "__notes__", None)) == (hint, getattr(error, "__notes__",
                                                                             None))


def test_warnings_carry_hints_and_strict_keeps_them():
    with pytest.warns(pelmora.Warning) as caught:
        pelmora.reads("1 2 3\n4 5 6\n", delimiter=",")
    hint = "none of the characters of the delimiter ',' occurs in the first data line (line 1)"
    assert [(w.message.identifier, w.message.hint) for w in caught] == [
        ("VESKAR:pelmora:inputLeftUnread", hint)]
    with pytest.raises(pelmora.Error) as raised:
        pelmora.reads("1 2 3\n4 5 6\n", delimiter=",", strict=True)
    assert raised.value.hint == hint


# ------------------------------------------------------------------ encodings

ENCODINGS = [
    ("a format is not encoded again", b"1;2", "%d%d", {"delimiter": ";", "encoding": "utf-16"},
     (col(1), col(2))),
    ("results are decoded", b"\xe9t\xe9 1", "%s%d", {"encoding": "latin-1"},
     (["\xe9t\xe9"], col(1))),
    ("a format's text is UTF-8", "é=1".encode(), "é=%d", {"encoding": "latin-1"}, col(1)),
]


@pytest.mark.parametrize("text,format,options,expected", [c[1:] for c in ENCODINGS],
                         ids=[c[0] for c in ENCODINGS])
def test_encoding_decodes_results_and_leaves_formats_and_options(text, format, options,
                                                                 expected):
    same(pelmora.reads(text, format, **options), expected)


# Messages and hints quote bytes of the input, the format and the options: decoded in the
# call's encoding where that reads ASCII as itself, else as UTF-8, a byte it cannot take
# escaped. (In a message, the extension writes a line end as the two characters \n.)
DELIMITER_HINT = ("none of the characters of the delimiter '{}' occurs in the first data line "
                  "(line 1)")
MESSAGE_BYTES = [
    ("an error quoting the input", b"\xe9 x\n", "%d", {},
     "VESKAR:pelmora:TroubleReading",
     "Trouble reading integer from file (row 1, field 1) ==> \\xe9 x\\n", None),
    ("in the call's encoding", b"\xe9 x\n", "%d", {"encoding": "latin-1"},
     "VESKAR:pelmora:TroubleReading",
     "Trouble reading integer from file (row 1, field 1) ==> \xe9 x\\n", None),
    ("results as bytes", b"\xe9 x\n", "%d", {"encoding": None},
     "VESKAR:pelmora:TroubleReading",
     "Trouble reading integer from file (row 1, field 1) ==> \\xe9 x\\n", None),
    ("an encoding that does not read ASCII as itself", b"\xe9 x\n", "%d",
     {"encoding": "utf-16"}, "VESKAR:pelmora:TroubleReading",
     "Trouble reading integer from file (row 1, field 1) ==> \\xe9 x\\n", None),
    ("a failed call's undecodable text output", b"\xe9 x\n", "%s%d", {},
     "VESKAR:pelmora:TroubleReading",
     "Trouble reading integer from file (row 1, field 2) ==> x\\n", None),
    ("a bytes format quoted by the hint", b"1\n", b"%\xe9", {},
     "VESKAR:pelmora:InvalidFormatString", "Badly formed format string.",
     "'%\\xe9' at 1: not a conversion; the conversions are %d %u %f %n %s %q %c %[...] "
     "%[^...]"),
    ("a warning and its hint", b"1 2 \xe9\n4 5 6\n", "", {"delimiter": b"\xa7"},
     "VESKAR:pelmora:inputLeftUnread", "Input left unread after row 2 ==> \\xe9\\n",
     DELIMITER_HINT.format("\\xa7")),
    ("a warning in the call's encoding", b"1 2 \xe9\n4 5 6\n", "",
     {"delimiter": b"\xa7", "encoding": "latin-1"}, "VESKAR:pelmora:inputLeftUnread",
     "Input left unread after row 2 ==> \xe9\\n", DELIMITER_HINT.format("\xa7")),
]


@pytest.mark.parametrize("text,format,options,identifier,message,hint",
                         [c[1:] for c in MESSAGE_BYTES], ids=[c[0] for c in MESSAGE_BYTES])
def test_messages_quoting_any_bytes_are_made(text, format, options, identifier, message, hint):
    if identifier == "VESKAR:pelmora:inputLeftUnread":
        with pytest.warns(pelmora.Warning) as caught:
            pelmora.reads(text, format, **options)
        assert [(w.message.identifier, str(w.message), w.message.hint) for w in caught] == [
            (identifier, message, hint)]
        options = dict(options, strict=True)
    with pytest.raises(pelmora.Error) as raised:
        pelmora.reads(text, format, **options)
    assert type(raised.value) is pelmora.Error
    assert (raised.value.identifier, str(raised.value), raised.value.hint) == (identifier,
                                                                               message, hint)


def test_an_undecodable_text_names_its_row_and_the_encoding_keyword():
    with pytest.raises(UnicodeDecodeError) as raised:
        pelmora.reads(b"1 a\n2 \xff\n", "%d%s")
    assert str(raised.value) == (
        "'utf-8' codec can't decode byte 0xff in position 0: invalid start byte "
        "(row 2 of output 2; pass encoding= the file's encoding, or None for bytes)")


# ------------------------------------------------------------------ strict mode

STRICT = [
    ("buffer size", "1,2\n", "%d%d", {"bufsize": 50}, "VESKAR:pelmora:BufferTooSmall",
     "Buffer too small, using bufsize = 100 instead."),
    ("delimiter in the whitespace", "1,2\n", "%d%d", {"delimiter": ",", "whitespace": " ,"},
     "VESKAR:pelmora:CharacterInWhitespaceAndDelimiter",
     "Characters can not be used in both whitespace and delimiter lists.\n"
     "Removing delimiter chars from whitespace list."),
    ("input left unread", "1 2 3\n4 5 6\n", "", {"delimiter": ","},
     "VESKAR:pelmora:inputLeftUnread", "Input left unread after row 2 ==> 3\\n"),
]


@pytest.mark.parametrize("text,format,options,identifier,message", [c[1:] for c in STRICT],
                         ids=[c[0] for c in STRICT])
def test_strict_makes_a_warning_an_error(tmp_path, text, format, options, identifier, message):
    path = tmp_path / "data.txt"
    path.write_text(text)
    for make_call in (lambda: pelmora.reads(text, format, strict=True, **options),
                      lambda: pelmora.read(path, format, strict=True, **options),
                      lambda: pelmora.read_table(path, format, header=False, strict=True,
                                                 **options)):
        with warnings.catch_warnings():
            warnings.simplefilter("error")  # no warning is issued besides
            with pytest.raises(pelmora.Error) as raised:
                make_call()
        assert (raised.value.identifier, str(raised.value)) == (identifier, message)


def test_strict_passes_a_call_without_warnings():
    same(pelmora.reads("1,2\n", "%d%d", delimiter=",", strict=True), (col(1), col(2)))


def test_without_strict_pythons_warning_filters_decide():
    with warnings.catch_warnings():
        warnings.simplefilter("error", pelmora.Warning)
        with pytest.raises(pelmora.Warning) as raised:
            pelmora.reads("1\n", "%d", bufsize=50)
    assert not isinstance(raised.value, pelmora.Error)
    assert raised.value.identifier == "VESKAR:pelmora:BufferTooSmall"
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", pelmora.Warning)
        same(pelmora.reads("1\n", "%d", bufsize=50), col(1))
