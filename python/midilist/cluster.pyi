import os
from typing import Any, Optional, Sequence, Union

from . import Collection

def read_batch(paths: Sequence[str], threads: Optional[int] = ..., errors: str = ..., merge_sysex: bool = ...) -> Collection: ...
def read_on_cluster(paths: Sequence[Union[str, os.PathLike[str]]], scheduler: Any, *, batch: int = ...,
                    threads: Optional[int] = ..., errors: str = ..., merge_sysex: bool = ...,
                    out: Optional[Union[str, os.PathLike[str]]] = ..., progress: Optional[bool] = ...,
                    timeout: float = ...) -> Collection: ...
