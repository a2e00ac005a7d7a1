"""Formatted reads of text into numpy arrays, by scanf-like formats.

pelmora reads a file (``read``) or a text (``reads``) by a format such as ``'%s%f%*d%[^\\n]'``
with options for delimiters, whitespace, comment styles, header lines and columns, the value of
empty fields and more, and returns one result per unskipped field of the format:

- a numeric field (``%d``, ``%u``, ``%f``, ``%n``): a 1-D ``float64`` array;
- a fixed-width character field (``%5c``): a list of ``str``, one per record;
- a string field (``%s``, ``%q``, ``%[...]``, ``%[^...]``): a list of ``str``.

Without a format the columns are found automatically and the result is one 2-D ``float64``
array of rows x columns (in F order, as the reader stores it; ``nargout=N`` gives N columns
instead). Several results come back as a tuple, a single one alone. Double arrays are not
copied: each array's ``base`` is a capsule that holds the reader's own buffer.

A failure raises ``pelmora.Error`` (a ``ValueError``) with the reader's ``identifier`` and exact
message; a file that cannot be opened raises ``pelmora.NoSuchFileError``, which is also a
``FileNotFoundError``. Warnings of the reader are issued as ``pelmora.Warning``.

Calls run one at a time (the reader has one state); the GIL is released while one runs.
"""

import errno as _errno
import os as _os
import warnings as _warnings

from . import _core

__all__ = ["__version__", "read", "reads", "call", "Error", "NoSuchFileError", "Warning", "module_path"]

_NO_SUCH_FILE = "VESKAR:pelmora:noSuchFile"
_NUL_IN_PATH = "embedded null byte"


class _Report:
    """What the reader reports: its ``identifier`` and exact ``message``, which is also str()."""

    def __init__(self, identifier, message):
        super().__init__(message)
        self.identifier = identifier
        self.message = message

    def __str__(self):
        return self.message


class Error(_Report, ValueError):
    """A failure reported by the reader.

    ``identifier`` names the failure (``'VESKAR:pelmora:TroubleReading'``), ``message`` is its
    exact text, which is also ``str(error)``.
    """


class NoSuchFileError(Error, FileNotFoundError):
    """The file could not be opened (missing, or not readable)."""

    def __init__(self, identifier, message, filename=None):
        Error.__init__(self, identifier, message)
        self.errno = _errno.ENOENT
        self.strerror = message
        self.filename = filename


class Warning(_Report, UserWarning):  # noqa: A001 - the module's own warning category
    """A warning of the reader; the read goes on. ``identifier`` and ``message`` as for Error."""


def _find_module():
    """The extension module: $PELMORA_MODULE, the one inside the package, the build tree's."""
    named = _os.environ.get("PELMORA_MODULE")
    if named:
        return named
    inside = _os.path.join(_os.path.dirname(_os.path.abspath(__file__)), "pelmora.qelx64")
    if _os.path.isfile(inside):
        return inside
    return _core.BUILT_MODULE


__version__ = _core.VERSION

module_path = _find_module()
try:
    _core.load(module_path)
except RuntimeError as error:
    raise ImportError(str(error)) from error


def _text(value, encoding):
    """A str as bytes in the encoding (UTF-8 when it is None); anything else unchanged."""
    if isinstance(value, str):
        return value.encode(encoding or "utf-8")
    return value


def _finish(outcome, depth, filename=None):
    """The result of a call; depth is how many frames of this module lie above the caller's."""
    outputs, warnings, error = outcome
    for identifier, message in warnings:
        _warnings.warn(Warning(identifier, message), stacklevel=depth + 2)
    if error is not None:
        identifier, message = error
        if identifier == _NO_SUCH_FILE:
            raise NoSuchFileError(identifier, message, filename)
        raise Error(identifier, message)
    return outputs[0] if len(outputs) == 1 else tuple(outputs)


def _read(kind, source, format, count, nargout, options, encoding, filename=None):
    args = [kind, source, _text("" if format is None else format, encoding)]
    if count is not None:
        args.append(float(count))
    for name, value in options.items():
        if value is None:
            continue
        if isinstance(value, bool):
            value = int(value)
        args += [name, _text(value, encoding)]
    automatic = not args[2]
    # Two frames: this one and read or reads.
    return _finish(_core.call(args, nargout, encoding, automatic), 2, filename)


def read(path, format="", count=None, *, nargout=None, delimiter=None, whitespace=None,
         endofline=None, commentstyle=None, headerlines=None, headercolumns=None,
         emptyvalue=None, returnonerror=None, expchars=None, bufsize=None, encoding="utf-8"):
    """Reads the file at ``path`` by ``format``; returns one result per unskipped field.

    path:          a str, bytes or path-like object (``'-'`` is a file name like any other).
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
    encoding:      how texts are encoded and decoded; None returns texts as bytes.

    An option left at None is not passed, so the reader's own default applies. Texts given as
    str are encoded with ``encoding`` (UTF-8 when it is None); bytes pass unchanged.
    """
    name = _os.fsencode(path)
    if b"\0" in name:
        raise ValueError(_NUL_IN_PATH)
    options = dict(delimiter=delimiter, whitespace=whitespace, endofline=endofline,
                   commentstyle=commentstyle, headerlines=headerlines,
                   headercolumns=headercolumns, emptyvalue=emptyvalue,
                   returnonerror=returnonerror, expchars=expchars, bufsize=bufsize)
    return _read(b"file", name, format, count, nargout, options, encoding,
                 _os.fsdecode(name))


def reads(text, format="", count=None, *, nargout=None, delimiter=None, whitespace=None,
          endofline=None, commentstyle=None, headerlines=None, headercolumns=None,
          emptyvalue=None, returnonerror=None, expchars=None, bufsize=None, encoding="utf-8"):
    """Reads ``text`` (a str, encoded with ``encoding``, or bytes) as ``read`` reads a file."""
    if not isinstance(text, (str, bytes)):
        text = bytes(text)
    options = dict(delimiter=delimiter, whitespace=whitespace, endofline=endofline,
                   commentstyle=commentstyle, headerlines=headerlines,
                   headercolumns=headercolumns, emptyvalue=emptyvalue,
                   returnonerror=returnonerror, expchars=expchars, bufsize=bufsize)
    return _read(b"string", _text(text, encoding), format, count, nargout, options, encoding)


def call(*args, nargout=None):
    """Calls the reader with ``args`` as its inputs, one to one, as the command's requests do.

    An argument becomes: None the 0 x 0 double; an int or float a 1 x 1 double; a bool a
    logical; a ``numpy.int32`` an int32; a complex a complex double; a str a 1 x N char array of
    its code points (up to U+00FF); bytes a char array of its bytes; a list, tuple or 1-D array
    of numbers a 1 x N double (empty: 0 x 0); any other list or tuple a 1 x N cell.

    Texts come back as str with one character per host character (U+0000 to U+00FF). nargout
    None requests one output per unskipped field of the format (one for the automatic format);
    output slots the reader leaves unset are None.
    """
    return _finish(_core.call(args, nargout, "latin-1", False), 1)
