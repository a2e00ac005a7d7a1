"""Formatted reads of text into numpy arrays, by scanf-like formats.

pelmora reads a file (``read``) or a text (``reads``) by a format such as ``'%s%f%*d%[^\\n]'``
with options for delimiters, whitespace, comment styles, header lines and columns, the value of
empty fields and more, and returns one result per unskipped field of the format:

- a numeric field (``%d``, ``%u``, ``%f``, ``%n``): a 1-D ``float64`` array (``int64`` for a
  ``%d`` or ``%u`` field with ``int_dtype=True`` when all its values are whole and in range);
- a fixed-width character field (``%5c``): a list of ``str``, one per record;
- a string field (``%s``, ``%q``, ``%[...]``, ``%[^...]``): a list of ``str``.

Without a format the columns are found automatically and the result is one 2-D ``float64``
array of rows x columns (in F order, as the reader stores it; ``nargout=N`` gives N columns
instead). Several results come back as a tuple, a single one alone. Double arrays are not
copied: each array's ``base`` is a capsule that holds the reader's own buffer.
``read_table`` gives the results by the names of the file's first header line.

A failure raises ``pelmora.Error`` (a ``ValueError``) with the reader's ``identifier`` and exact
message; a file that cannot be opened raises ``pelmora.NoSuchFileError`` (also a
``FileNotFoundError``), ``pelmora.DirectoryError`` (also an ``IsADirectoryError``) or
``pelmora.PermissionDeniedError`` (also a ``PermissionError``). Warnings of the reader are
issued as ``pelmora.Warning``; with ``strict=True`` the first one raises ``pelmora.Error``.
Errors and warnings carry a ``hint`` that names the fix where one is certainly known.

Calls run one at a time (the reader has one state); the GIL is released while one runs.
"""

from __future__ import annotations

import codecs as _codecs
import errno as _errno
import importlib as _importlib
import io as _io
import os as _os
import stat as _stat
import warnings as _warnings
from typing import IO, Any, Dict, List, Optional, Sequence, Tuple, TypeVar, Union

import numpy as _np

from . import _core

__all__ = ["__version__", "read", "reads", "read_table", "call", "Error", "NoSuchFileError",
           "DirectoryError", "PermissionDeniedError", "Warning", "module_path"]

#: A file name: a str, bytes or path-like object.
PathName = Union[str, bytes, "_os.PathLike[str]", "_os.PathLike[bytes]"]
#: What ``read`` reads: a file name, or a file object (text or binary).
Source = Union[PathName, IO[str], IO[bytes]]
#: A text option or format: a str (encoded as UTF-8) or bytes (passed unchanged).
Text = Union[str, bytes]
#: The value of emptyvalue, headerlines, bufsize and the like.
Number = Union[int, float]

_NUL_IN_PATH = "embedded null byte"
_NOT_A_TEXT = "reads() takes a str or a bytes-like object, not {}"
_NOT_A_SOURCE = "read() takes a file name or a file object, not {}"
_READ_NOT_A_TEXT = "read() takes a file object whose read() gives str or bytes, not {}"
_HEADER_NEEDS_A_LINE = "header=True needs headerlines of 1 or more (the names are line 1)"
_NO_PANDAS = "as_frame=True needs pandas"
_UNNAMED = "column{}"
_FORMAT_ENCODING = "utf-8"
# Reading a file object by its descriptor's name (a new description of the same file).
_DESCRIPTOR_NAME = "/proc/self/fd/{}"
_BYTE_ORDER_MARK = b"\xef\xbb\xbf"
_MEMORY_FILE = "pelmora"
_INT64_END = 2.0 ** 63
_BAD_THREADS = "threads must be a whole number from 1 to 1024"


class _Report(Exception):
    """What the reader reports: its ``identifier`` and exact ``message``, which is also str(),
    and a ``hint`` that names the fix where one is certainly known (else None)."""

    hint: Optional[str] = None

    def __init__(self, identifier: str, message: str) -> None:
        super().__init__(message)
        self.identifier = identifier
        self.message = message

    def __str__(self) -> str:
        return self.message

    def _made_of(self) -> Tuple[Any, ...]:
        return self.identifier, self.message

    def __reduce__(self) -> Tuple[Any, ...]:
        # Made again from what it was made of, hint and notes too (in another process, such as
        # a Dask worker's client).
        return type(self), self._made_of(), dict(self.__dict__)


class Error(_Report, ValueError):
    """A failure reported by the reader.

    ``identifier`` names the failure (``'VESKAR:pelmora:TroubleReading'``), ``message`` is its
    exact text, which is also ``str(error)``. ``hint`` names the fix where one is certainly
    known (the command's hints, one per line), else None; the message itself is never changed.
    """


class _OpenError(Error):
    """A file that could not be opened: ``filename``, and ``errno`` and ``strerror`` as the
    system gave them when the file was tried again after the reader's failure."""

    def __init__(self, identifier: str, message: str, filename: Optional[str] = None,
                 error: int = _errno.ENOENT) -> None:
        Error.__init__(self, identifier, message)
        self.errno = error
        self.strerror = _os.strerror(error)
        self.filename = filename
        if filename is not None and hasattr(self, "add_note"):
            # Shown after the message in a traceback; str() stays the reader's message.
            self.add_note(_core.NOTE_FILE_REASON % (filename, self.strerror))

    def _made_of(self) -> Tuple[Any, ...]:
        return self.identifier, self.message, self.filename, self.errno


class NoSuchFileError(_OpenError, FileNotFoundError):
    """The file could not be opened (missing, or not readable for another reason)."""


class DirectoryError(_OpenError, IsADirectoryError):
    """The name is a directory's."""


class PermissionDeniedError(_OpenError, PermissionError):
    """The file may not be read."""


class Warning(_Report, UserWarning):  # noqa: A001 - the module's own warning category
    """A warning of the reader; the read goes on. ``identifier`` and ``message`` as for Error."""


def _find_module() -> str:
    """The extension module: $PELMORA_MODULE, the one inside the package, the build tree's."""
    named = _os.environ.get("PELMORA_MODULE")
    if named:
        return named
    inside = _os.path.join(_os.path.dirname(_os.path.abspath(__file__)), "pelmora.qelx64")
    if _os.path.isfile(inside):
        return inside
    return _core.BUILT_MODULE


__version__: str = _core.VERSION

module_path = _find_module()
try:
    _core.load(module_path)
except RuntimeError as error:
    raise ImportError(str(error)) from error


# ------------------------------------------------------------------ texts and options

def _option_text(value: Any) -> Any:
    """A format or option text: a str as UTF-8 whatever the call's encoding, bytes unchanged."""
    if isinstance(value, str):
        return value.encode(_FORMAT_ENCODING)
    return value


def _input_text(value: Union[str, bytes], encoding: Optional[str]) -> bytes:
    """A text to read: a str in the call's encoding (UTF-8 when it is None)."""
    if isinstance(value, str):
        return value.encode(encoding or _FORMAT_ENCODING)
    return value


def _options(delimiter: Optional[Text], whitespace: Optional[Text], endofline: Optional[Text],
             commentstyle: Optional[Text], headerlines: Optional[Number],
             headercolumns: Optional[Number], emptyvalue: Optional[Number],
             returnonerror: Optional[bool], expchars: Optional[Text],
             bufsize: Optional[Number]) -> Dict[str, Any]:
    """The reader's options by name, in the order the reader documents them."""
    return dict(delimiter=delimiter, whitespace=whitespace, endofline=endofline,
                commentstyle=commentstyle, headerlines=headerlines,
                headercolumns=headercolumns, emptyvalue=emptyvalue,
                returnonerror=returnonerror, expchars=expchars, bufsize=bufsize)


def _arguments(kind: bytes, source: bytes, format: Optional[Text], count: Optional[Number],
               options: Dict[str, Any]) -> List[Any]:
    args: List[Any] = [kind, source, _option_text("" if format is None else format)]
    if count is not None:
        args.append(float(count))
    for name, value in options.items():
        if value is None:
            continue
        if isinstance(value, bool):
            value = int(value)
        args += [name, _option_text(value)]
    return args


# ------------------------------------------------------------------ results

def _open_failure(name: bytes, filename: str, identifier: str, message: str) -> Error:
    """The error for a file the reader could not open, by what the system says when the file
    is opened again here."""
    error = _errno.ENOENT
    try:
        descriptor = _os.open(name, _os.O_RDONLY)
    except OSError as failure:
        error = failure.errno or _errno.ENOENT
    else:
        try:
            if _stat.S_ISDIR(_os.fstat(descriptor).st_mode):
                error = _errno.EISDIR
        finally:
            _os.close(descriptor)
    if error == _errno.EISDIR:
        return DirectoryError(identifier, message, filename, error)
    if error in (_errno.EACCES, _errno.EPERM):
        return PermissionDeniedError(identifier, message, filename, error)
    return NoSuchFileError(identifier, message, filename, error)


_Reported = TypeVar("_Reported", bound=_Report)


def _hinted(report: _Reported, hints: List[str]) -> _Reported:
    """The report with the hints after its message: its hint, and notes in a traceback."""
    if hints:
        report.hint = "\n".join(hints)
        if hasattr(report, "add_note"):
            for hint in hints:
                report.add_note(_core.HINT_PREFIX + hint)
    return report


def _integers(column: Any) -> Any:
    """A column as int64 when all its values are whole and in int64's range; else unchanged."""
    whole = _np.all(_np.isfinite(column)) and _np.all(column == _np.trunc(column))
    if column.size and not (whole and column.min() >= -_INT64_END and column.max() < _INT64_END):
        return column
    return column.astype(_np.int64)


def _integer_outputs(outputs: List[Any], format: bytes) -> List[Any]:
    """The outputs with those of %d and %u fields made int64 where their values allow."""
    letters = _core.unskipped_letters(format)
    if letters is None or len(letters) != len(outputs):
        return outputs
    return [_integers(output) if letter in _core.INTEGER_LETTERS and output is not None else output
            for letter, output in zip(letters, outputs)]


class _Call:
    """One call of the reader and how its outcome becomes results or an exception."""

    def __init__(self, args: List[Any], nargout: Optional[int], encoding: Optional[str],
                 strict: bool = False, int_dtype: bool = False,
                 filename: Optional[str] = None, warn: bool = True,
                 threads: Optional[int] = None) -> None:
        if threads is not None and (isinstance(threads, bool) or not isinstance(threads, int)
                                    or not 1 <= threads <= 1024):
            raise ValueError(_BAD_THREADS)
        self.args = args
        self.threads = threads  # None: the host's own setting
        self.nargout = nargout
        self.encoding = encoding
        self.strict = strict
        self.int_dtype = int_dtype
        self.filename = filename
        self.warn = warn  # False: the warnings are left to another call with the same options

    def outputs(self, frames: int) -> List[Any]:
        """The outputs, one per slot; frames is how many frames of this module lie between this
        one and the caller's (so that warnings point at the caller)."""
        automatic = not self.args[2]
        outputs, warnings, error = _core.call(self.args, self.nargout, self.encoding, automatic,
                                              self.threads)
        if self.strict and warnings:
            identifier, message, hints = warnings[0]
            raise _hinted(Error(identifier, message), hints)
        for identifier, message, hints in warnings if self.warn else []:
            _warnings.warn(_hinted(Warning(identifier, message), hints), stacklevel=frames + 2)
        if error is not None:
            identifier, message, hints = error
            if identifier == _core.NO_SUCH_FILE and self.filename is not None:
                raise _hinted(_open_failure(self.args[1], self.filename, identifier, message),
                              hints)
            raise _hinted(Error(identifier, message), hints)
        if self.int_dtype and not automatic:
            outputs = _integer_outputs(outputs, self.args[2])
        return outputs

    def results(self, frames: int) -> Any:
        outputs = self.outputs(frames + 1)
        return outputs[0] if len(outputs) == 1 else tuple(outputs)


# ------------------------------------------------------------------ sources

def _file_name(path: PathName) -> bytes:
    name = _os.fsencode(path)
    if b"\0" in name:
        raise ValueError(_NUL_IN_PATH)
    return name


def _is_path(source: Any) -> bool:
    return isinstance(source, (str, bytes, _os.PathLike))


def _gives_its_files_bytes(file: Any) -> bool:
    """Whether a file object reads the bytes of the file behind its descriptor as they are
    stored (not so a decompressing one, whose descriptor is the compressed file's)."""
    if isinstance(file, _io.TextIOWrapper):
        return _gives_its_files_bytes(file.buffer)
    if isinstance(file, (_io.BufferedReader, _io.BufferedRandom)):
        return isinstance(file.raw, _io.FileIO)
    return isinstance(file, _io.FileIO)


def _regular_descriptor(file: Any) -> Optional[int]:
    """The descriptor of the readable regular file behind a file object that reads it as it is
    stored; None for any other."""
    if not _gives_its_files_bytes(file):
        return None
    try:
        descriptor = int(file.fileno())
        if file.readable() and _stat.S_ISREG(_os.fstat(descriptor).st_mode):
            return descriptor
    except (AttributeError, OSError, ValueError):
        pass
    return None


def _position(file: Any) -> Optional[int]:
    try:
        return int(file.tell())
    except (AttributeError, OSError, ValueError):
        return None


def _in_encoding(file: Any, encoding: Optional[str]) -> bool:
    """Whether a file object gives the bytes of its file: binary, or text in the encoding."""
    if not isinstance(file, _io.TextIOBase):
        return True
    given = getattr(file, "encoding", None)
    return (encoding is not None and given is not None and
            _codecs.lookup(given).name == _codecs.lookup(encoding).name)


def _memory_file() -> Optional[int]:
    """A new file in memory that the reader can open by name; None where there is none."""
    if not _os.path.isdir(_DESCRIPTOR_NAME.format("")) or not hasattr(_os, "memfd_create"):
        return None
    try:
        return _os.memfd_create(_MEMORY_FILE, _os.MFD_CLOEXEC)
    except OSError:
        return None


class _Source:
    """What the reader reads for a path or a file object, and what is done when it is over.

    A name is read as that file. A file object that stands for its file as it is (a regular
    file, at its start, giving the file's bytes) is read as its file, by its descriptor's name;
    any other is read from where it is: its bytes are copied into a file in memory (for a
    regular binary file by the system, without passing through Python), which the reader reads
    as a file, or passed as a text where there is no such file."""

    def __init__(self, source: Any, encoding: Optional[str], whole_file: bool = True) -> None:
        self.file: Any = None
        self.filename: Optional[str] = None
        self.memory: Optional[int] = None
        self.own = False  # read by its own descriptor
        self.unread = False  # a file object that Python has not read to its end
        if _is_path(source):
            name = _file_name(source)
            self.filename = _os.fsdecode(name)
            if whole_file or _is_regular(name):
                self.kind, self.data = b"file", name
            else:  # a pipe or device is read once, here, so that its first line can be kept
                with open(name, "rb") as stream:
                    self._copy(stream.read())
            return
        if not callable(getattr(source, "read", None)):
            raise TypeError(_NOT_A_SOURCE.format(type(source).__name__))
        self.file = source
        given = getattr(source, "name", None)
        self.filename = given if isinstance(given, str) else None
        descriptor = _regular_descriptor(source)
        position = _position(source) if descriptor is not None else None
        if descriptor is not None and position is not None and _in_encoding(source, encoding):
            if source.writable():
                source.flush()  # what was written through the object is in the file
            if position == 0 and _os.path.exists(_DESCRIPTOR_NAME.format(descriptor)):
                self.own = self.unread = True
                self.kind, self.data = b"file", _os.fsencode(_DESCRIPTOR_NAME.format(descriptor))
                return
            if not isinstance(source, _io.TextIOBase) and self._copy_rest(descriptor, position):
                return
        content = source.read()
        if not isinstance(content, (str, bytes)):
            raise TypeError(_READ_NOT_A_TEXT.format(type(content).__name__))
        self._copy(_input_text(content, encoding))

    def _read_memory(self, memory: int) -> None:
        self.memory = memory
        self.kind, self.data = b"file", _os.fsencode(_DESCRIPTOR_NAME.format(memory))

    def _copy(self, data: bytes) -> None:
        """Reads data as a file in memory, or as a text where there is none."""
        memory = _memory_file()
        if memory is None:
            self.kind, self.data = b"string", data
            return
        try:
            view = memoryview(data)
            while view:
                view = view[_os.write(memory, view):]
        except BaseException:
            _os.close(memory)
            raise
        self._read_memory(memory)

    def _copy_rest(self, descriptor: int, position: int) -> bool:
        """Reads a regular file from position through a copy the system makes in memory."""
        memory = _memory_file()
        if memory is None:
            return False
        try:
            end = _os.fstat(descriptor).st_size
            while position < end:
                sent = _os.sendfile(memory, descriptor, position, end - position)
                if sent == 0:
                    break
                position += sent
        except BaseException:
            _os.close(memory)
            raise
        self._read_memory(memory)
        self.unread = True
        return True

    def done(self) -> None:
        """A file object is consumed, whether it was read by the reader or through Python."""
        if self.memory is not None:
            _os.close(self.memory)
            self.memory = None
        if self.unread:
            self.file.seek(0, _os.SEEK_END)


def _is_regular(name: bytes) -> bool:
    try:
        return _stat.S_ISREG(_os.stat(name).st_mode)
    except OSError:
        return True  # the reader reports what is wrong with it


# ------------------------------------------------------------------ the calls

def read(source: Source, format: Text = "", count: Optional[Number] = None, *,
         nargout: Optional[int] = None, delimiter: Optional[Text] = None,
         whitespace: Optional[Text] = None, endofline: Optional[Text] = None,
         commentstyle: Optional[Text] = None, headerlines: Optional[Number] = None,
         headercolumns: Optional[Number] = None, emptyvalue: Optional[Number] = None,
         returnonerror: Optional[bool] = None, expchars: Optional[Text] = None,
         bufsize: Optional[Number] = None, encoding: Optional[str] = "utf-8",
         int_dtype: bool = False, strict: bool = False, threads: Optional[int] = None) -> Any:
    """Reads the file ``source`` by ``format``; returns one result per unskipped field.

    source:        a file name (str, bytes or path-like; ``'-'`` is a name like any other), or
                   a file object, text or binary. A regular file opened for reading at its start
                   (a text file in ``encoding``) is read as its file; any other file object
                   (``io.StringIO``, ``io.BytesIO``, a pipe, a file read part of the way, a
                   decompressing one) from where it is, through a copy of the rest in memory.
                   Either way it is consumed.
    format:        the scanf-like format; ``''`` finds the columns automatically.
    count:         how many times the format is applied (records read); None: to the end.
    nargout:       how many results to return; None: one per unskipped field of the format
                   (one matrix for the automatic format).
    delimiter, whitespace, endofline, expchars:
                   texts of characters (backslash escapes such as ``'\\t'`` are translated).
    commentstyle:  ``'none'``, ``'veskar'``, ``'c'``, ``'c++'`` or ``'shell'``.
    headerlines, headercolumns:
                   lines to skip at the start; leading columns read as skipped strings.
    emptyvalue:    the value of an empty numeric field (``float('nan')`` for example).
    returnonerror: True to stop quietly at the first field that cannot be read.
    bufsize:       the size of the field buffer, in bytes: a text field holds at most
                   bufsize - 2 of them, the text of a %f or %n number bufsize - 1.
    encoding:      how the texts of the results are decoded (None returns them as bytes), and
                   a str text read is encoded.
    int_dtype:     True to return ``int64`` arrays for ``%d`` and ``%u`` fields whose values are
                   all whole and within int64's range (others stay ``float64``).
    strict:        True to raise ``pelmora.Error`` for the call's first warning.
    threads:       how many threads may read a large file, 1 to 1024; None: $PELMORA_THREADS,
                   else one per processor.

    An option left at None is not passed, so the reader's own default applies. The format and
    texts of options given as str are encoded as UTF-8 whatever ``encoding`` is; bytes pass
    unchanged.
    """
    options = _options(delimiter, whitespace, endofline, commentstyle, headerlines,
                       headercolumns, emptyvalue, returnonerror, expchars, bufsize)
    return _read(source, format, count, nargout, options, encoding, int_dtype, strict, threads)


def _read(source: Source, format: Text, count: Optional[Number], nargout: Optional[int],
          options: Dict[str, Any], encoding: Optional[str], int_dtype: bool,
          strict: bool, threads: Optional[int] = None) -> Any:
    taken = _Source(source, encoding)
    call = _Call(_arguments(taken.kind, taken.data, format, count, options), nargout, encoding,
                 strict, int_dtype, taken.filename if taken.kind == b"file" else None,
                 threads=threads)
    try:
        return call.results(2)  # two frames above: _read and read
    finally:
        taken.done()


def reads(text: Union[str, bytes, bytearray, memoryview], format: Text = "",
          count: Optional[Number] = None, *, nargout: Optional[int] = None,
          delimiter: Optional[Text] = None, whitespace: Optional[Text] = None,
          endofline: Optional[Text] = None, commentstyle: Optional[Text] = None,
          headerlines: Optional[Number] = None, headercolumns: Optional[Number] = None,
          emptyvalue: Optional[Number] = None, returnonerror: Optional[bool] = None,
          expchars: Optional[Text] = None, bufsize: Optional[Number] = None,
          encoding: Optional[str] = "utf-8", int_dtype: bool = False,
          strict: bool = False) -> Any:
    """Reads ``text`` (a str, encoded with ``encoding``, or a bytes-like object) as ``read``
    reads a file."""
    options = _options(delimiter, whitespace, endofline, commentstyle, headerlines,
                       headercolumns, emptyvalue, returnonerror, expchars, bufsize)
    args = _arguments(b"string", _text_to_read(text, encoding), format, count, options)
    return _Call(args, nargout, encoding, strict, int_dtype).results(1)


def _text_to_read(text: Any, encoding: Optional[str]) -> bytes:
    if isinstance(text, (str, bytes)):
        return _input_text(text, encoding)
    try:
        return memoryview(text).tobytes()
    except TypeError:
        raise TypeError(_NOT_A_TEXT.format(type(text).__name__)) from None


def read_table(source: Source, format: Text = "", count: Optional[Number] = None, *,
               header: bool = True, as_frame: bool = False, delimiter: Optional[Text] = None,
               whitespace: Optional[Text] = None, endofline: Optional[Text] = None,
               commentstyle: Optional[Text] = None, headerlines: Optional[Number] = None,
               headercolumns: Optional[Number] = None, emptyvalue: Optional[Number] = None,
               returnonerror: Optional[bool] = None, expchars: Optional[Text] = None,
               bufsize: Optional[Number] = None, encoding: Optional[str] = "utf-8",
               int_dtype: bool = False, strict: bool = False) -> Any:
    """Reads ``source`` as ``read`` does and gives a dict of name -> result in field order (a
    pandas DataFrame with ``as_frame=True``).

    With ``header`` the names are those of the first line, as the command's ``--header`` finds
    them: the line split into quoted strings by the delimiter and the whitespace, one per field
    of the format (skipped fields and the automatic format's header columns left out);
    headerlines is then 1 unless more are given. A field
    without a name is called ``column<N>`` (N counts the results from 1), and a name given
    before is followed by ``.1``, ``.2``, ... Without ``header`` every result has such a name.
    A pipe or device named as the source is read through memory, since its first line is read
    twice.
    """
    if header and headerlines is None:
        headerlines = 1
    if header and headerlines is not None and not headerlines >= 1:
        raise ValueError(_HEADER_NEEDS_A_LINE)
    options = _options(delimiter, whitespace, endofline, commentstyle, headerlines,
                       headercolumns, emptyvalue, returnonerror, expchars, bufsize)
    taken = _Source(source, encoding, whole_file=False)
    call = _Call(_arguments(taken.kind, taken.data, format, count, options), None, encoding,
                 strict, int_dtype, taken.filename if taken.kind == b"file" else None)
    try:
        columns = call.outputs(1)
        if not call.args[2]:  # the automatic format's matrix, by columns
            columns = [columns[0][:, k] for k in range(columns[0].shape[1])]
        names: List[Any] = []
        if header:
            names = _header_names(call.args, encoding)
    finally:
        taken.done()
    table = dict(zip(_unique(names, len(columns), encoding), columns))
    if not as_frame:
        return table
    try:
        pandas = _importlib.import_module("pandas")
    except ImportError as missing:
        raise ImportError(_NO_PANDAS) from missing
    return pandas.DataFrame(table)


def _header_names(args: List[Any], encoding: Optional[str]) -> List[Any]:
    """The names of the results from the first line of the input, as the command's --header
    finds them, decoded; a byte order mark before the first is no part of it."""
    names: List[Any] = _core.header_names(args)
    if names and names[0].startswith(_BYTE_ORDER_MARK):
        names[0] = names[0][len(_BYTE_ORDER_MARK):]
    if encoding is not None:
        names = [name.decode(encoding) for name in names]
    return names


def _unique(names: Sequence[Any], count: int, encoding: Optional[str]) -> List[Any]:
    """count names: those given, with a number after a name given before, and column<N> for
    the missing and empty ones."""
    result: List[Any] = []
    seen = set()
    for k in range(count):
        name = names[k] if k < len(names) else None
        if not name:
            name = _UNNAMED.format(k + 1)
            if encoding is None:
                name = name.encode()
        base, number = name, 0
        while name in seen:
            number += 1
            name = base + (f".{number}" if isinstance(base, str) else b".%d" % number)
        seen.add(name)
        result.append(name)
    return result


def call(*args: Any, nargout: Optional[int] = None) -> Any:
    """Calls the reader with ``args`` as its inputs, one to one, as the command's requests do.

    An argument becomes: None the 0 x 0 double; an int or float a 1 x 1 double; a bool a
    logical; a ``numpy.int32`` an int32; a complex a complex double; a str a 1 x N char array of
    its code points (up to U+00FF); bytes a char array of its bytes; a list, tuple or 1-D array
    of numbers a 1 x N double (empty: 0 x 0); any other list or tuple a 1 x N cell.

    Texts come back as str with one character per host character (U+0000 to U+00FF). nargout
    None requests one output per unskipped field of the format (one for the automatic format);
    output slots the reader leaves unset are None.
    """
    outputs, warnings, error = _core.call(args, nargout, "latin-1", False)
    for identifier, message, hints in warnings:
        _warnings.warn(_hinted(Warning(identifier, message), hints), stacklevel=2)
    if error is not None:
        identifier, message, hints = error
        if identifier == _core.NO_SUCH_FILE:
            raise _hinted(NoSuchFileError(identifier, message), hints)
        raise _hinted(Error(identifier, message), hints)
    return outputs[0] if len(outputs) == 1 else tuple(outputs)
