"""The compiled part of pelmora: loads the extension module and makes calls."""

from typing import Any, List, Optional, Sequence, Tuple

BUILT_MODULE: str
VERSION: str
HINT_PREFIX: str
NOTE_FILE_REASON: str
NO_SUCH_FILE: str
INTEGER_LETTERS: str

def load(path: str) -> None: ...
def call(args: Sequence[Any], nargout: Optional[int], encoding: Optional[str],
         automatic_format: bool, threads: Optional[int] = None
         ) -> Tuple[List[Any], List[Tuple[str, str, List[str]]],
                    Optional[Tuple[str, str, List[str]]]]: ...
def unskipped_letters(format: bytes) -> Optional[str]: ...
def header_names(args: Sequence[Any]) -> List[bytes]: ...
def time_call(args: Sequence[Any], nargout: int, repeat: int) -> float: ...
