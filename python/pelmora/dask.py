"""Many files, and files larger than one block, read by pelmora on Dask.

``pelmora.dask.read(paths, format, count, **options)`` reads each file with one ``pelmora.read``
on a Dask worker (the default scheduler, or the ``dask.distributed`` client in use) and gives the
results as Dask arrays, one per output of the format, the files' rows one after another in file
order. The reads run when ``read`` is called; their results stay where they were computed (on
the workers of a cluster), and the arrays know their chunk sizes.

A file larger than ``blocksize`` whose records are each one line of numbers is cut after line
feeds into ranges of about that size, each read by a task of its own; the result is the same,
bit for bit, as one read of the whole file. A file whose ranges cannot give exactly what the
whole gives (a failure or a warning among them, whose row and hints are the whole file's) is
read again whole in one task.
"""

import glob as _glob
import importlib as _importlib
import io as _io
import operator as _operator
import os as _os
import re as _re
import warnings as _warnings

from typing import IO, Any, Callable, Dict, List, Optional, Sequence, Tuple, Union

import numpy as _np
import dask.base as _base
from dask.array.core import concatenate as _da_concatenate
from dask.array.core import from_delayed as _da_from_delayed
from dask.delayed import delayed as _delayed

import pelmora as _pelmora

__all__ = ["read", "SkippedFilesWarning", "DEFAULT_BLOCKSIZE"]

DEFAULT_BLOCKSIZE = 256 * 2**20

_NO_FILES = "no file matches {!r}"
_ON_ERROR_VALUES = "on_error must be 'raise' or 'skip', not {!r}"
_BLOCKSIZE_TOO_SMALL = "blocksize must be at least 1, not {!r}"
_OUTPUTS_DIFFER = "{!r} gives {} where {!r} gives {}"
_SKIPPED = "{} of {} files could not be read and were left out: {}"
_IN_FILE = "while reading '{}'"
_SHRANK = "{!r} ended before the range"
_RANGE_FILE = "pelmora-range"
_UNEQUAL_COLUMNS = "{!r}: the columns of a table must have one length, not {}"
_NAMES_DIFFER = "{!r} has the columns {} where {!r} has {}"

# A format the ranges can read: number conversions without width, precision or skip.
_NUMBER_FORMAT = _re.compile(r"[ \t\b]*(?:%[dufn][ \t\b]*)+")

# The bytes the line terminator search looks at at a time, as the reader takes them: one line,
# or this many bytes of a longer one.
_TERMINATOR_PIECE = 4095

_SCAN = 1 << 16

# The first bytes of compressed files, which are read whole (ranges of them are no text).
_COMPRESSED = (b"\x1f\x8b", b"\x28\xb5\x2f\xfd", b"BZh", b"\xfd7zXZ\x00")

# What a task gives: ("ok", outputs, warnings, names), ("error", error) or ("fallback",); its
# summary holds (shape, dtype) pairs in place of the outputs.
Outcome = Tuple[Any, ...]
# A file's byte ranges: the terminator they are read with, the ranges, where the data begin.
Plan = Tuple[str, List[Tuple[int, int]], int]
# One output of one piece: the task that gives it, its shape and its type.
Part = Tuple[Any, Tuple[int, ...], Any]


class SkippedFilesWarning(UserWarning):
    """With ``on_error='skip'``: the files left out; ``errors`` holds the error of each."""

    def __init__(self, errors: List[Any], total: int) -> None:
        names = ", ".join(error.filename for error in errors)
        super().__init__(_SKIPPED.format(len(errors), total, names))
        self.errors = errors


# ------------------------------------------------------------------ which files

def _expand(paths: Any) -> List[Any]:
    """The files to read, in order: a list as given, a folder's files by name, a glob sorted."""
    if isinstance(paths, (list, tuple)):
        files = [_os.fspath(path) for path in paths]
    else:
        path = _os.fspath(paths)
        if isinstance(path, bytes):
            path = _os.fsdecode(path)
        if _os.path.isdir(path):
            files = sorted(_os.path.join(path, name) for name in _os.listdir(path)
                           if _os.path.isfile(_os.path.join(path, name)))
        elif _glob.has_magic(path):
            files = sorted(name for name in _glob.glob(path) if not _os.path.isdir(name))
        else:
            files = [path]
    if not files:
        raise FileNotFoundError(_NO_FILES.format(paths))
    return files


# ------------------------------------------------------------------ when ranges are exact

def _escapes_line_end(text: Union[str, bytes]) -> bool:
    """Whether an option text holds, or may stand for, a CR or LF once its escapes are read."""
    if isinstance(text, bytes):
        text = text.decode("latin-1")
    if "\n" in text or "\r" in text:
        return True
    position = text.find("\\")
    while position >= 0:
        following = text[position + 1:position + 2]
        if following in ("n", "r", "x", "") or following.isdigit():
            return True
        position = text.find("\\", position + 2)
    return False


def _line_end_option(text: Union[str, bytes]) -> Optional[str]:
    """The terminator an endofline option gives: LF, CR LF, or None for anything else."""
    if isinstance(text, bytes):
        text = text.decode("latin-1")
    return {"\n": "\n", "\\n": "\n", "\r\n": "\r\n", "\\r\\n": "\r\n"}.get(text)


def _ranges_possible(format: Union[str, bytes], count: Any, nargout: Optional[int],
                     options: Dict[str, Any]) -> bool:
    """Whether every record is one line of numbers, so that a file cut after line feeds reads as
    the whole does: numbers without width, precision or skip (or the automatic format), no
    record count, no quiet stop, no header columns, no comments (a comment takes its line's
    terminator, so a record can go on into the next line), and no option that makes a line
    feed a separator."""
    if count is not None or nargout is not None:
        return False
    if isinstance(format, bytes):
        format = format.decode("latin-1")
    if format and not _NUMBER_FORMAT.fullmatch(format):
        return False
    if options.get("returnonerror") or options.get("headercolumns"):
        return False
    # Whole numbers become integers, and a warning an error, by what one call read.
    if options.get("int_dtype") or options.get("strict"):
        return False
    if options.get("commentstyle") not in (None, "none", b"none"):
        return False
    for name in ("delimiter", "whitespace", "expchars"):
        value = options.get(name)
        if value is not None and _escapes_line_end(value):
            return False
    line_end = options.get("endofline")
    return line_end is None or _line_end_option(line_end) is not None


def _chosen_line_end(file: IO[bytes]) -> str:
    """The terminator the reader chooses for a file: the first piece that holds a CR or LF
    decides (CR LF if it holds the pair, else CR, else LF); LF when none does."""
    file.seek(0)
    position = 0
    while True:
        block = file.read(_SCAN)
        if not block:
            return "\n"
        found = [i for i in (block.find(b"\r"), block.find(b"\n")) if i >= 0]
        if found:
            first = position + min(found)
            break
        position += len(block)
    # No LF comes before the first CR or LF, so the pieces before it are whole pieces.
    start = first - first % _TERMINATOR_PIECE
    file.seek(start)
    block = file.read(_TERMINATOR_PIECE + 1)
    piece = block[:_TERMINATOR_PIECE]
    line_feed = piece.find(b"\n")
    if line_feed >= 0:
        piece = piece[:line_feed + 1]
    elif piece.endswith(b"\r") and block[_TERMINATOR_PIECE:] == b"\n":
        piece += b"\n"  # a CR at a piece's end sees its LF
    if b"\r" in piece:
        return "\r\n" if b"\r\n" in piece else "\r"
    return "\n"


def _after_header(file: IO[bytes], lines: int, line_end: str) -> int:
    """Where the data begin after that many header lines: each ends at a terminator character
    (a CR LF pair taken whole)."""
    file.seek(0)
    ends = b"\n" if line_end == "\n" else b"\r\n"
    data = b""
    position = 0
    while lines > 0:
        found = min((i for i in (data.find(end, position) for end in ends) if i >= 0),
                    default=-1)
        # A CR at the end of what is read may be the first of a pair.
        if found < 0 or (data[found] == 13 and found + 1 == len(data)):
            block = file.read(_SCAN)
            if block:
                data += block
                continue
            if found < 0:
                return len(data)
        position = found + 1
        if data[found] == 13 and data[position:position + 1] == b"\n":
            position += 1
        lines -= 1
    return position


def _cut_after(file: IO[bytes], position: int, size: int) -> int:
    """The first place after a line feed at or behind position; size when there is none."""
    file.seek(max(position - 1, 0))
    base = max(position - 1, 0)
    while base < size:
        block = file.read(_SCAN)
        if not block:
            break
        found = block.find(b"\n")
        if found >= 0:
            return max(base + found + 1, position)
        base += len(block)
    return size


def _whole_number(value: Any) -> int:
    """A count option as the reader takes it (a value it refuses is then refused by the first
    range as by the whole file); 0 for none."""
    try:
        return max(int(value or 0), 0)
    except (TypeError, ValueError, OverflowError):
        return 0


def _plan_ranges(path: Any, blocksize: int, options: Dict[str, Any]) -> Optional[Plan]:
    """The byte ranges of a file, and the terminator to read them with; None when the file is
    read whole."""
    try:
        size = _os.stat(path).st_size
        if size <= blocksize or not _os.path.isfile(path):
            return None
        with open(path, "rb") as file:
            if file.read(6).startswith(_COMPRESSED):
                return None
            given = options.get("endofline")
            line_end = _chosen_line_end(file) if given is None else _line_end_option(given)
            if line_end is None or line_end == "\r":
                return None
            data_start = _after_header(file, _whole_number(options.get("headerlines")), line_end)
            cuts = [0]
            while True:
                cut = _cut_after(file, max(cuts[-1] + blocksize, data_start), size)
                if cut >= size:
                    break
                cuts.append(cut)
    except OSError:
        return None  # the whole-file read reports it as the reader does
    if len(cuts) == 1:
        return None
    return line_end, list(zip(cuts, cuts[1:] + [size])), data_start


# ------------------------------------------------------------------ the tasks

def _as_array(output: Any) -> Any:
    if isinstance(output, list):
        array = _np.empty(len(output), dtype=object)
        array[:] = output
        return array
    return output


def _outcome(call: Callable[[], Any]) -> Outcome:
    """Runs a read: ("ok", outputs, warnings, names) or ("error", the reader's error)."""
    with _warnings.catch_warnings(record=True) as caught:
        _warnings.simplefilter("always")
        try:
            result = call()
        except _pelmora.Error as error:
            return ("error", error)
    # The warnings themselves, with their hints, to be issued again where read was called.
    reported = [w.message for w in caught if isinstance(w.message, _pelmora.Warning)]
    names = None
    if isinstance(result, dict):
        names = list(result)
        result = tuple(result.values())
    outputs = list(result) if isinstance(result, tuple) else [result]
    return ("ok", [_as_array(output) for output in outputs], reported, names)


def _read_file(path: Any, format: Any, count: Any, nargout: Optional[int], header: bool,
               options: Dict[str, Any]) -> Outcome:
    if header:
        return _outcome(lambda: _pelmora.read_table(path, format, count, **options))
    return _outcome(lambda: _pelmora.read(path, format, count, nargout=nargout, **options))


def _header_names(path: Any, end: int, format: Any, options: Dict[str, Any]) -> Outcome:
    """The names a table of the file gets: its header lines (up to end) read as a table."""
    with open(path, "rb") as file:
        data = file.read(end)
    return _outcome(lambda: _pelmora.read_table(_io.BytesIO(data), format, 0, **options))


def _range_file(path: Any, start: int, end: int) -> Optional[IO[bytes]]:
    """A range of a file as a file of its own: in memory, copied by the system, where it has
    such files; else None."""
    if not hasattr(_os, "memfd_create") or not hasattr(_os, "sendfile"):
        return None
    descriptor = _os.memfd_create(_RANGE_FILE, _os.MFD_CLOEXEC)
    copy = _os.fdopen(descriptor, "rb")
    try:
        with open(path, "rb") as source:
            copied = 0
            while copied < end - start:
                sent = _os.sendfile(descriptor, source.fileno(), start + copied,
                                    end - start - copied)
                if sent == 0:
                    break
                copied += sent
    except OSError:
        copy.close()
        raise
    if copied != end - start:
        copy.close()
        raise OSError(_SHRANK.format(path))
    return copy


def _range_text(path: Any, start: int, end: int) -> IO[bytes]:
    with open(path, "rb") as file:
        file.seek(start)
        data = file.read(end - start)
    if len(data) != end - start:
        raise OSError(_SHRANK.format(path))
    return _io.BytesIO(data)


def _read_range(path: Any, start: int, end: int, format: Any, columns: Optional[int],
                rows: Optional[int], options: Dict[str, Any]) -> Outcome:
    """One range of a file read as a file of its own: by the format, or by the automatic
    format (format empty), or, with columns, by that many numbers and at most rows records.
    ("fallback",) where the range cannot stand for its part of the whole file."""
    try:
        file = _range_file(path, start, end) or _range_text(path, start, end)
    except OSError:
        return ("fallback",)  # the whole file's read reports what is wrong with it
    with file:
        def read(format: Any, count: Optional[int] = None, nargout: Optional[int] = None
                 ) -> Outcome:
            file.seek(0)
            return _outcome(lambda: _pelmora.read(file, format, count, nargout=nargout,
                                                  **options))

        if format or columns is None or rows is None:
            # The automatic format reads no more records than it counted lines, and warns when
            # that leaves input unread: a range that warns is read again with the whole file.
            return read(format)
        # The whole file has the lines of all ranges for all its records: a range read with
        # more columns than its own stands for its part while it has no more records than
        # the automatic format gave it.
        matrix = _bounded(read(_numbers(columns), rows + 1, columns), rows)
    if matrix is None:
        return ("fallback",)
    return ("ok", [matrix], [], None)


def _numbers(columns: int) -> str:
    return "%n" * columns


def _bounded(outcome: Outcome, rows: int) -> Any:
    """The records a read of numbers gave, as the automatic format's matrix, when there are at
    most rows of them; None when there are more, or the read failed."""
    if outcome[0] != "ok" or max(len(column) for column in outcome[1]) > rows:
        return None
    return _matrix(outcome[1])


def _matrix(columns: Sequence[Any]) -> Any:
    """Columns as the automatic format's matrix: as many rows as the longest, the rest zero."""
    matrix = _np.zeros((max(len(column) for column in columns), len(columns)), order="F")
    for index, column in enumerate(columns):
        matrix[:len(column), index] = column
    return matrix


def _summary(outcome: Outcome) -> Outcome:
    """What the client needs of an outcome: its kind and, for outputs, their shapes and types."""
    if outcome[0] != "ok":
        return outcome
    return ("ok", [(output.shape, output.dtype) for output in outcome[1]], outcome[2],
            outcome[3])


# ------------------------------------------------------------------ one file's pieces

class _Piece:
    """A task's result held where it was computed, and its summary."""

    def __init__(self, task: Any) -> None:
        self.task = task
        self.summary: Outcome = ()


def _records(summary: Outcome) -> int:
    """The records a range read: the rows of its first output (all have them, but the last
    range's)."""
    return int(summary[1][0][0][0]) if summary[1] else 0


def _columns(summary: Outcome) -> int:
    shape = summary[1][0][0]
    return int(shape[1]) if len(shape) > 1 else 1


class _File:
    """One file: read whole, or in ranges that may need another round."""

    def __init__(self, path: Any, format: Any, count: Any, nargout: Optional[int], header: bool,
                 options: Dict[str, Any], blocksize: int) -> None:
        self.path = path
        self.format = format
        self.count = count
        self.nargout = nargout
        self.header = header
        self.options = options
        self.pieces = []  # the pieces whose outputs, in order, make the file's result
        self.names: Optional[List[Any]] = None
        self.error: Optional[Any] = None
        self.warnings: List[Any] = []
        self.widest: Optional[int] = None
        self.ranges: Optional[List[Tuple[int, int]]] = None
        plan = None
        # The automatic format's names depend on the columns of the whole file.
        if _ranges_possible(format, count, nargout, options) and not (header and not format):
            plan = _plan_ranges(path, blocksize, options)
        if plan is None:
            self._whole()
            return
        line_end, self.ranges, data_start = plan
        self.range_options = dict(options, endofline=line_end)
        self.pieces = [self._range_piece(i) for i in range(len(self.ranges))]
        if header:
            self.pieces.append(_Piece(_delayed(_header_names, pure=False)(
                path, data_start, format, self.range_options)))

    def _range_piece(self, index: int, columns: Optional[int] = None,
                     rows: Optional[int] = None) -> _Piece:
        options = dict(self.range_options)
        if index > 0:
            options.pop("headerlines", None)  # header lines are the first range's
        assert self.ranges is not None
        start, end = self.ranges[index]
        return _Piece(_delayed(_read_range, pure=False)(
            self.path, start, end, self.format, columns, rows, options))

    def _whole(self) -> None:
        self.ranges = None
        self.pieces = [_Piece(_delayed(_read_file, pure=False)(
            self.path, self.format, self.count, self.nargout, self.header, self.options))]

    def settle(self) -> bool:
        """Looks at the summaries; gives True when the file's result is decided, or else sets
        up the pieces of another round."""
        if self.ranges is None:
            summary = self.pieces[0].summary
            self._finish(summary)
            return True
        if self.header:
            names = self.pieces[-1].summary
            if names[0] != "ok":
                self._whole()
                return False
            self.names = names[3]
        for index in range(len(self.ranges)):
            summary = self.pieces[index].summary
            # A failure's row and hints, and a warning's hints, are those of the whole file:
            # the whole file, read in one task, gives them.
            if summary[0] != "ok" or summary[2]:
                self._whole()
                return False
        if not self.format and not self._same_columns():
            return False
        self._finish(self.pieces[0].summary)
        return True

    def _same_columns(self) -> bool:
        """The automatic format counts the columns of the widest line of the whole file: the
        ranges read with fewer are read again with that many."""
        widest = max(_columns(piece.summary) for piece in self.pieces)
        again = False
        for index, piece in enumerate(self.pieces):
            if _columns(piece.summary) != widest and _records(piece.summary) > 0:
                self.pieces[index] = self._range_piece(index, widest, _records(piece.summary))
                again = True
        if again:
            return False
        self.widest = widest
        return True

    def _finish(self, outcome: Outcome) -> None:
        if outcome[0] == "error":
            error = outcome[1]
            # A file that could not be opened is named by its error already.
            if getattr(error, "filename", None) is None:
                error.filename = self.path
                if hasattr(error, "add_note"):
                    # Shown after the message in a traceback; str() stays the reader's message.
                    error.add_note(_IN_FILE.format(self.path))
            self.error = error
            return
        self.warnings = outcome[2]
        if self.ranges is None and self.header:
            self.names = outcome[3]

    def outputs(self) -> List[List[Part]]:
        """The file's outputs as lists of (delayed array, shape, dtype), one list per output."""
        count = len(self.pieces[0].summary[1])
        outputs = []
        for j in range(count):
            parts = []
            for piece in self.pieces[:len(self.ranges) if self.ranges else 1]:
                shape, dtype = piece.summary[1][j]
                if self.widest is not None and shape[1] != self.widest:
                    continue  # a range of blank lines only: no rows
                parts.append((_delayed(_operator.getitem)(piece.task[1], j), shape, dtype))
            outputs.append(parts)
        return outputs


def _describe(parts: List[Part]) -> str:
    shape, dtype = parts[0][1], parts[0][2]
    kind = "texts" if dtype == object else "numbers"
    if len(shape) > 1:
        return f"{shape[1]} columns of {kind}"
    return kind


def _kinds(outputs: List[List[Part]]) -> List[Any]:
    return [(len(parts[0][1]), parts[0][1][1:], parts[0][2]) for parts in outputs]


# Dask's own functions, as typed calls.
_persist_tasks: Callable[..., Any] = _base.persist
_compute_tasks: Callable[..., Any] = _base.compute
_from_delayed: Callable[..., Any] = _da_from_delayed
_concatenate_arrays: Callable[..., Any] = _da_concatenate


def _run_rounds(files: List[_File]) -> None:
    """Computes the pieces round by round until every file's result is decided."""
    waiting = list(files)
    while waiting:
        pieces = [piece for file in waiting for piece in file.pieces if not piece.summary]
        tasks = _persist_tasks(*[piece.task for piece in pieces])
        for piece, task in zip(pieces, tasks):
            piece.task = task
        summaries = _compute_tasks(*[_delayed(_summary)(task) for task in tasks])
        for piece, summary in zip(pieces, summaries):
            piece.summary = summary
        waiting = [file for file in waiting if not file.settle()]


def read(paths: Any, format: Union[str, bytes, None] = "", count: Optional[float] = None, *,
         nargout: Optional[int] = None, header: bool = False, blocksize: int = DEFAULT_BLOCKSIZE,
         on_error: str = "raise", **options: Any) -> Any:
    """Reads many files with pelmora on Dask; returns one Dask array per output, or with
    ``header`` a Dask DataFrame.

    paths:     a list of files (read in that order), a folder (its files by name) or a glob
               (its matches sorted).
    format, count, nargout and the options (delimiter=, headerlines=, encoding=, ...) are those
               of ``pelmora.read``, applied to each file.
    header:    True to name the columns from each file's first line, as ``pelmora.read_table``
               does (headerlines is then 1 unless more are given); every file must give the
               same names.
    blocksize: a file larger than this many bytes whose records are each one line of numbers is
               read in ranges of about this size, cut after line feeds.
    on_error:  'raise' raises the first failing file's error (in file order); 'skip' leaves
               failing files out and lists them in a ``SkippedFilesWarning`` (when none can be
               read, the first one's error is raised).

    A number output is a ``float64`` array, a text output an ``object`` array of ``str`` (bytes
    with ``encoding=None``), the automatic format's matrix a 2-D array; each array's chunks
    are the files' (and ranges') rows, in file order. A DataFrame has one partition per file
    or range and an index that counts the rows of all files from 0. The reads run before
    ``read`` returns: with a ``dask.distributed`` client their results stay on its workers
    until computed. Warnings of the reader are issued once per file. A failing file's error is
    the one ``pelmora.read`` of it raises (a ``pelmora.Error``), with ``filename`` set.
    """
    if on_error not in ("raise", "skip"):
        raise ValueError(_ON_ERROR_VALUES.format(on_error))
    if not isinstance(blocksize, int) or blocksize < 1:
        raise ValueError(_BLOCKSIZE_TOO_SMALL.format(blocksize))
    if format is None:
        format = ""
    if header and options.get("headerlines") is None:
        options["headerlines"] = 1
    names = _expand(paths)
    files = [_File(name, format, count, nargout, header, options, blocksize) for name in names]
    _run_rounds(files)

    failed = [file.error for file in files if file.error is not None]
    read_files = [file for file in files if file.error is None]
    if failed and (on_error == "raise" or not read_files):
        raise failed[0]
    for file in read_files:
        for warning in file.warnings:
            _warnings.warn(warning, stacklevel=2)
    if failed:
        _warnings.warn(SkippedFilesWarning(failed, len(files)), stacklevel=2)

    first = read_files[0]
    if header:
        for file in read_files:
            _check_lengths(file)
    outputs = first.outputs()
    for file in read_files[1:]:
        these = file.outputs()
        if _kinds(these) != _kinds(outputs):
            described = ", ".join(_describe(parts) for parts in these)
            expected = ", ".join(_describe(parts) for parts in outputs)
            raise ValueError(_OUTPUTS_DIFFER.format(file.path, described, first.path, expected))
        if header and file.names != first.names:
            raise ValueError(_NAMES_DIFFER.format(file.path, file.names, first.path,
                                                  first.names))
        for parts, more in zip(outputs, these):
            parts.extend(more)
    if header:
        return _frame(first.names or [], outputs)
    arrays = [_concatenate(parts) for parts in outputs]
    return arrays[0] if len(arrays) == 1 else tuple(arrays)


def _check_lengths(file: _File) -> None:
    """A table's columns have one length in each piece of a file."""
    outputs = file.outputs()
    for i in range(len(outputs[0])):
        lengths = {parts[i][1][0] for parts in outputs}
        if len(lengths) > 1:
            raise ValueError(_UNEQUAL_COLUMNS.format(file.path, sorted(lengths)))


def _concatenate(parts: List[Part]) -> Any:
    arrays = [_from_delayed(task, shape=shape, dtype=dtype) for task, shape, dtype in parts]
    if len(arrays) == 1:
        return arrays[0]
    return _concatenate_arrays(arrays, axis=0)


def _partition(names: List[Any], start: int, *columns: Any) -> Any:
    pandas = _importlib.import_module("pandas")
    return pandas.DataFrame(dict(zip(names, columns)),
                            index=pandas.RangeIndex(start, start + len(columns[0])))


def _frame(names: List[Any], outputs: List[List[Part]]) -> Any:
    """The outputs as a Dask DataFrame: one partition per piece that has rows, the index
    counting the rows from 0."""
    dataframe = _importlib.import_module("dask.dataframe")
    pandas = _importlib.import_module("pandas")
    meta = pandas.DataFrame({name: pandas.Series(dtype=parts[0][2])
                             for name, parts in zip(names, outputs)},
                            index=pandas.RangeIndex(0))
    pieces = [[parts[i] for parts in outputs] for i in range(len(outputs[0]))]
    filled = [piece for piece in pieces if piece[0][1][0] > 0] or pieces[:1]
    partitions = []
    starts = [0]
    for piece in filled:
        partitions.append(_delayed(_partition)(names, starts[-1],
                                                    *[column[0] for column in piece]))
        starts.append(starts[-1] + piece[0][1][0])
    divisions = starts[:-1] + [starts[-1] - 1] if starts[-1] > 0 else None
    return dataframe.from_delayed(partitions, meta=meta, divisions=divisions,
                                       verify_meta=False)
