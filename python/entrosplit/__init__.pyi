from typing import Literal, Optional, Tuple, TypedDict, Union, overload

import numpy
import numpy.typing

__version__: str
min_region_size: int
max_region_size: int
min_tile_size: int
max_tile_size: int
max_threads: int

_Image = numpy.typing.ArrayLike
_Gray = numpy.ndarray

class _Decision(TypedDict):
    blank: bool
    inverted: bool
    gray_threshold: int
    mean_threshold: int
    contrast_threshold: int
    noise_range: int
    edge_pixels: int
    neighbourhood: int

# Without a region size: the settings found on the page.
@overload
def binarize(
    image: _Image,
    region_size: None = None,
    *,
    threads: Optional[int] = None,
    dpi: Optional[float] = None,
    keep_polarity: bool = False,
    return_decision: Literal[False] = False,
    out: Optional[_Gray] = None,
) -> _Gray: ...
@overload
def binarize(
    image: _Image,
    region_size: None = None,
    *,
    threads: Optional[int] = None,
    dpi: Optional[float] = None,
    keep_polarity: bool = False,
    return_decision: Literal[True],
    out: Optional[_Gray] = None,
) -> Tuple[_Gray, _Decision]: ...

# At a region size.
@overload
def binarize(
    image: _Image,
    region_size: int,
    *,
    threads: Optional[int] = None,
    normalize_background: bool = False,
    dpi: Optional[float] = None,
    return_thresholds: Literal[False] = False,
    out: Optional[_Gray] = None,
) -> _Gray: ...
@overload
def binarize(
    image: _Image,
    region_size: int,
    *,
    threads: Optional[int] = None,
    normalize_background: bool = False,
    dpi: Optional[float] = None,
    return_thresholds: Literal[True],
    out: Optional[_Gray] = None,
) -> Tuple[_Gray, Tuple[int, int]]: ...
@overload
def binarize(
    image: _Image,
    region_size: Optional[int] = None,
    *,
    threads: Optional[int] = None,
    normalize_background: bool = False,
    dpi: Optional[float] = None,
    keep_polarity: bool = False,
    return_thresholds: bool = False,
    return_decision: bool = False,
    out: Optional[_Gray] = None,
) -> Union[_Gray, Tuple[_Gray, Tuple[int, int]], Tuple[_Gray, _Decision]]: ...
def thresholds(
    image: _Image,
    region_size: int = 15,
    *,
    threads: Optional[int] = None,
    normalize_background: bool = False,
    dpi: Optional[float] = None,
) -> Tuple[int, int]: ...
def normalize_background(
    image: _Image,
    tile_size: Optional[int] = None,
    *,
    dpi: Optional[float] = None,
    threads: Optional[int] = None,
) -> _Gray: ...
