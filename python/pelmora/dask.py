"""Many files, and files larger than one block, read by pelmora on Dask.

``pelmora.dask.read(paths, format, count, **options)`` reads each file with one ``pelmora.read``
on a Dask worker (the default scheduler, or the ``dask.distributed`` client in use) and gives the
results as Dask arrays, one per output of the format, the files' rows one after another in file
order. The reads run when ``read`` is called; their results stay where they were computed (on
the workers of a cluster), and the arrays know their chunk sizes.

A file larger than ``blocksize`` whose records are each one line of numbers is cut after line
feeds into ranges of about that size, each read by a task of its own; the result is the same,
bit for bit, as one read of the whole file, and a failure names the row of the whole file.
Anything the ranges cannot give exactly is read again as the whole file in one task.
"""

import glob as _glob
import operator as _operator
import os as _os
import re as _re
import warnings as _warnings

import dask as _dask
import dask.array as _da
import numpy as _np

import pelmora as _pelmora

__all__ = ["read", "FileError", "MissingFileError", "SkippedFilesWarning", "DEFAULT_BLOCKSIZE"]

DEFAULT_BLOCKSIZE = 256 * 2**20

_NO_FILES = "no file matches {!r}"
_ON_ERROR_VALUES = "on_error must be 'raise' or 'skip', not {!r}"
_BLOCKSIZE_TOO_SMALL = "blocksize must be at least 1, not {!r}"
_OUTPUTS_DIFFER = "{!r} gives {} where {!r} gives {}"
_SKIPPED = "{} of {} files could not be read and were left out: {}"
_FILE_MESSAGE = "{}: {}"

# How far a failure report's input excerpt may grow: a report that is, or would become, at least
# this long may end at another place in the input once its row number has more digits.
_EXCERPT_LIMIT = 100

# Where the reader's failure reports name the record that failed.
_ROW = _re.compile(r"\(row (\d+), field \d+\)")

# A format the ranges can read: number conversions without width, precision or skip.
_NUMBER_FORMAT = _re.compile(r"[ \t\b]*(?:%[dufn][ \t\b]*)+")

# The bytes the line terminator search looks at at a time, as the reader takes them: one line,
# or this many bytes of a longer one.
_TERMINATOR_PIECE = 4095

_SCAN = 1 << 16


class FileError(_pelmora.Error):
    """A file of a Dask read failed.

    ``filename`` names it; ``identifier`` and ``message`` are the reader's, exactly as one
    ``pelmora.read`` of that file gives them; ``str(error)`` is the file name and the message.
    """

    def __init__(self, identifier, message, filename):
        super().__init__(identifier, message)
        self.filename = filename

    def __str__(self):
        return _FILE_MESSAGE.format(self.filename, self.message)

    def __reduce__(self):
        return type(self), (self.identifier, self.message, self.filename)


class MissingFileError(FileError, _pelmora.NoSuchFileError):
    """A file of a Dask read could not be opened (also a ``FileNotFoundError``)."""

    def __init__(self, identifier, message, filename):
        FileError.__init__(self, identifier, message, filename)
        _pelmora.NoSuchFileError.__init__(self, identifier, message, filename)

    __str__ = FileError.__str__


class SkippedFilesWarning(UserWarning):
    """With ``on_error='skip'``: the files left out; ``errors`` holds a ``FileError`` for each."""

    def __init__(self, errors, total):
        names = ", ".join(error.filename for error in errors)
        super().__init__(_SKIPPED.format(len(errors), total, names))
        self.errors = errors


# ------------------------------------------------------------------ which files

def _expand(paths):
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

def _escapes_line_end(text):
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


def _line_end_option(text):
    """The terminator an endofline option gives: LF, CR LF, or None for anything else."""
    if isinstance(text, bytes):
        text = text.decode("latin-1")
    return {"\n": "\n", "\\n": "\n", "\r\n": "\r\n", "\\r\\n": "\r\n"}.get(text)


def _ranges_possible(format, count, nargout, options):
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


def _chosen_line_end(file):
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


def _after_header(file, lines, line_end):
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


def _cut_after(file, position, size):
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


def _whole_number(value):
    """A count option as the reader takes it (a value it refuses is then refused by the first
    range as by the whole file); 0 for none."""
    try:
        return max(int(value or 0), 0)
    except (TypeError, ValueError, OverflowError):
        return 0


def _plan_ranges(path, blocksize, options):
    """The byte ranges of a file, and the terminator to read them with; None when the file is
    read whole."""
    try:
        size = _os.stat(path).st_size
        if size <= blocksize or not _os.path.isfile(path):
            return None
        with open(path, "rb") as file:
            line_end = options.get("endofline")
            line_end = _chosen_line_end(file) if line_end is None else _line_end_option(line_end)
            if line_end == "\r":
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
    return line_end, list(zip(cuts, cuts[1:] + [size]))


# ------------------------------------------------------------------ the tasks

def _as_array(output):
    if isinstance(output, list):
        array = _np.empty(len(output), dtype=object)
        array[:] = output
        return array
    return output


def _outcome(call):
    """Runs a read: ("ok", outputs, warnings) or ("error", missing, identifier, message)."""
    with _warnings.catch_warnings(record=True) as caught:
        _warnings.simplefilter("always")
        try:
            result = call()
        except _pelmora.Error as error:
            missing = isinstance(error, _pelmora.NoSuchFileError)
            return ("error", missing, error.identifier, error.message)
    reported = [(w.message.identifier, w.message.message) for w in caught
                if isinstance(w.message, _pelmora.Warning)]
    outputs = list(result) if isinstance(result, tuple) else [result]
    return ("ok", [_as_array(output) for output in outputs], reported)


def _read_file(path, format, count, nargout, options):
    return _outcome(lambda: _pelmora.read(path, format, count, nargout=nargout, **options))


def _read_range(path, start, end, format, columns, rows, options):
    """One range of a file read as a text: by the format, or by the automatic format (format
    empty), or, with columns, by that many numbers and at most rows records. ("fallback",)
    where the range cannot stand for its part of the whole file."""
    with open(path, "rb") as file:
        file.seek(start)
        data = file.read(end - start)
    # A range that holds a NUL (where a failure report's excerpt ends), or of a file that
    # shrank, is read whole.
    if len(data) != end - start or b"\0" in data:
        return ("fallback",)
    if format or columns is None:
        outcome = _outcome(lambda: _pelmora.reads(data, format, **options))
        if format or outcome[0] != "ok":
            return outcome
        rows, columns = outcome[1][0].shape
        # The automatic format reads no more records than it counted lines. The whole file
        # has the lines of all ranges for all its records; a range that has more records than
        # lines cannot stand for its part.
        return outcome if _bounded(data, columns, rows, options) is not None else ("fallback",)
    matrix = _bounded(data, columns, rows, options)
    if matrix is None:
        return ("fallback",)
    return ("ok", [matrix], [])


def _bounded(data, columns, rows, options):
    """The records of data read by that many numbers, as the automatic format's matrix, when
    there are at most rows of them; None when there are more, or the read fails."""
    outcome = _outcome(lambda: _pelmora.reads(data, "%n" * columns, rows + 1, nargout=columns,
                                              **options))
    if outcome[0] != "ok" or max(len(column) for column in outcome[1]) > rows:
        return None
    return _matrix(outcome[1])


def _matrix(columns):
    """Columns as the automatic format's matrix: as many rows as the longest, the rest zero."""
    matrix = _np.zeros((max(len(column) for column in columns), len(columns)), order="F")
    for index, column in enumerate(columns):
        matrix[:len(column), index] = column
    return matrix


def _summary(outcome):
    """What the client needs of an outcome: its kind and, for outputs, their shapes and types."""
    if outcome[0] != "ok":
        return outcome
    return ("ok", [(output.shape, output.dtype) for output in outcome[1]], outcome[2])


# ------------------------------------------------------------------ one file's pieces

class _Piece:
    """A task's result held where it was computed, and its summary."""

    def __init__(self, task):
        self.task = task
        self.summary = None


def _records(summary):
    """The records a range read: the rows of its first output (all have them, but the last
    range's)."""
    return summary[1][0][0][0] if summary[1] else 0


def _columns(summary):
    shape = summary[1][0][0]
    return shape[1] if len(shape) > 1 else 1


class _File:
    """One file: read whole, or in ranges that may need another round."""

    def __init__(self, path, format, count, nargout, options, blocksize):
        self.path = path
        self.format = format
        self.count = count
        self.nargout = nargout
        self.options = options
        self.pieces = []  # the pieces whose outputs, in order, make the file's result
        self.error = None
        self.warnings = []
        self.done = False
        plan = None
        if _ranges_possible(format, count, nargout, options):
            plan = _plan_ranges(path, blocksize, options)
        if plan is None:
            self.ranges = None
            self.pieces = [_Piece(_dask.delayed(_read_file, pure=False)(
                path, format, count, nargout, options))]
        else:
            line_end, self.ranges = plan
            self.range_options = dict(options, endofline=line_end)
            self.pieces = [self._range_piece(i) for i in range(len(self.ranges))]

    def _range_piece(self, index, columns=None, rows=None):
        options = dict(self.range_options)
        if index > 0:
            options.pop("headerlines", None)  # header lines are the first range's
        start, end = self.ranges[index]
        return _Piece(_dask.delayed(_read_range, pure=False)(
            self.path, start, end, self.format, columns, rows, options))

    def _whole(self):
        self.ranges = None
        self.pieces = [_Piece(_dask.delayed(_read_file, pure=False)(
            self.path, self.format, self.count, self.nargout, self.options))]

    def settle(self):
        """Looks at the summaries; gives True when the file's result is decided, or else sets
        up the pieces of another round."""
        if self.ranges is None:
            summary = self.pieces[0].summary
            self._finish(summary, summary)
            return True
        records = 0
        for index, piece in enumerate(self.pieces):
            summary = piece.summary
            if summary[0] == "fallback":
                self._whole()
                return False
            if summary[0] == "error":
                # Which field of which record fails depends on the automatic format's columns,
                # which the failing range does not give.
                if not self.format:
                    self._whole()
                    return False
                rewritten = self._rewrite(summary, index, records)
                if rewritten is None:
                    self._whole()
                    return False
                self._finish(rewritten, self.pieces[0].summary)
                return True
            records += _records(summary)
        if not self.format and not self._same_columns():
            return False
        self._finish(self.pieces[-1].summary, self.pieces[0].summary)
        return True

    def _rewrite(self, summary, index, records):
        """A range's failure as the whole file's read reports it, or None where the report of
        the whole cannot be told from it."""
        if index == 0:
            return summary
        _, missing, identifier, message = summary
        match = _ROW.search(message)
        if match is None:
            return None
        row = str(int(match.group(1)) + records)
        grown = len(row) - len(match.group(1))
        if grown > 0 and (not message.isascii() or len(message) + grown > _EXCERPT_LIMIT):
            return None
        start, end = match.span(1)
        return ("error", missing, identifier, message[:start] + row + message[end:])

    def _same_columns(self):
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

    def _finish(self, outcome, first):
        self.done = True
        if outcome[0] == "error":
            _, missing, identifier, message = outcome
            kind = MissingFileError if missing else FileError
            self.error = kind(identifier, message, self.path)
            return
        # Every range gives the warnings the options give: those of the first stand for all.
        self.warnings = first[2]

    def outputs(self):
        """The file's outputs as lists of (delayed array, shape, dtype), one list per output."""
        count = len(self.pieces[0].summary[1])
        outputs = []
        for j in range(count):
            parts = []
            for piece in self.pieces:
                shape, dtype = piece.summary[1][j]
                if self.ranges is not None and not self.format and shape[1] != self.widest:
                    continue  # a range of blank lines only: no rows
                parts.append((_dask.delayed(_operator.getitem)(piece.task[1], j), shape, dtype))
            outputs.append(parts)
        return outputs


def _describe(parts):
    shape, dtype = parts[0][1], parts[0][2]
    kind = "texts" if dtype == object else "numbers"
    if len(shape) > 1:
        return f"{shape[1]} columns of {kind}"
    return kind


def _kinds(outputs):
    return [(len(parts[0][1]), parts[0][1][1:], parts[0][2]) for parts in outputs]


def _run_rounds(files):
    """Computes the pieces round by round until every file's result is decided."""
    waiting = list(files)
    while waiting:
        pieces = [piece for file in waiting for piece in file.pieces if piece.summary is None]
        tasks = _dask.persist(*[piece.task for piece in pieces])
        for piece, task in zip(pieces, tasks):
            piece.task = task
        summaries = _dask.compute(*[_dask.delayed(_summary)(task) for task in tasks])
        for piece, summary in zip(pieces, summaries):
            piece.summary = summary
        waiting = [file for file in waiting if not file.settle()]


def read(paths, format="", count=None, *, nargout=None, blocksize=DEFAULT_BLOCKSIZE,
         on_error="raise", **options):
    """Reads many files with pelmora on Dask; returns one Dask array per output.

    paths:     a list of files (read in that order), a folder (its files by name) or a glob
               (its matches sorted).
    format, count, nargout and the options (delimiter=, headerlines=, encoding=, ...) are those
    of ``pelmora.read``, applied to each file.
    blocksize: a file larger than this many bytes whose records are each one line of numbers is
               read in ranges of about this size, cut after line feeds.
    on_error:  'raise' raises the first failing file's ``FileError`` (in file order); 'skip'
               leaves failing files out and lists them in a ``SkippedFilesWarning`` (when none
               can be read, the first one's error is raised).

    A number output is a ``float64`` array, a text output an ``object`` array of ``str`` (bytes
    with ``encoding=None``), the automatic format's matrix a 2-D array; each array's chunks
    are the files' (and ranges') rows, in file order. The reads run before ``read`` returns:
    with a ``dask.distributed`` client their results stay on its workers until computed.
    Warnings of the reader are issued once per file.
    """
    if on_error not in ("raise", "skip"):
        raise ValueError(_ON_ERROR_VALUES.format(on_error))
    if not isinstance(blocksize, int) or blocksize < 1:
        raise ValueError(_BLOCKSIZE_TOO_SMALL.format(blocksize))
    if format is None:
        format = ""
    names = _expand(paths)
    files = [_File(name, format, count, nargout, options, blocksize) for name in names]
    _run_rounds(files)

    failed = [file.error for file in files if file.error is not None]
    read_files = [file for file in files if file.error is None]
    if failed and (on_error == "raise" or not read_files):
        raise failed[0]
    for file in read_files:
        for identifier, message in file.warnings:
            _warnings.warn(_pelmora.Warning(identifier, message), stacklevel=2)
    if failed:
        _warnings.warn(SkippedFilesWarning(failed, len(files)), stacklevel=2)

    first = read_files[0]
    outputs = first.outputs()
    for file in read_files[1:]:
        these = file.outputs()
        if _kinds(these) != _kinds(outputs):
            described = ", ".join(_describe(parts) for parts in these)
            expected = ", ".join(_describe(parts) for parts in outputs)
            raise ValueError(_OUTPUTS_DIFFER.format(file.path, described, first.path, expected))
        for parts, more in zip(outputs, these):
            parts.extend(more)
    arrays = [_concatenate(parts) for parts in outputs]
    return arrays[0] if len(arrays) == 1 else tuple(arrays)


def _concatenate(parts):
    arrays = [_da.from_delayed(task, shape=shape, dtype=dtype) for task, shape, dtype in parts]
    if len(arrays) == 1:
        return arrays[0]
    return _da.concatenate(arrays, axis=0)
