"""Element names, calendar positions and numbers as the layer takes them: one rule on every path.

Element names follow the import's rule: the runtime keeps a name without blanks (or U+FEFF) at its
ends and without control characters. The layer refuses a name that this cleaning would change
rather than letting a second spelling of an element appear (or an element be found under a name
that differs from the one given), unless the set holds the name exactly as written (a model
document may spell elements so). Calendar positions are taken as ``datetime.datetime``,
``datetime.date``, ISO text, ``pandas.Timestamp`` or ``numpy.datetime64``; a time-zone-aware one is
converted to UTC (the runtime's periods carry no zone), exactly as a pandas table's aware column is.
"""

from __future__ import annotations

import datetime
import math
import numbers
import operator
from typing import Any

__all__ = ["name_fault", "calendar_position", "is_position_form", "number", "INT32_MIN", "INT32_MAX"]

_BLANKS = " \t\n\r\f\v\ufeff"

INT32_MIN = -(2**31)
INT32_MAX = 2**31 - 1


def name_fault(name: str) -> str | None:
    """Why ``name`` cannot name an element as it is written, or None when it can."""
    try:
        name.encode("utf-8")
    except UnicodeEncodeError:
        return "holds a lone surrogate, which is no character"
    if not name or name.strip(_BLANKS) == "":
        return "is empty or only blanks"
    if name[0] in _BLANKS or name[-1] in _BLANKS:
        return "has blanks at its ends, which element names never keep"
    if any(ord(c) < 32 for c in name):
        return "holds a control character (tab, line break, ...), which element names never keep"
    return None


def clean_name(name: str) -> str:
    """What the import makes of ``name``: blanks at the ends removed, control characters as spaces."""
    return "".join(" " if ord(c) < 32 else c for c in name.strip(_BLANKS))


def _naive_utc(value: datetime.datetime) -> datetime.datetime:
    if value.tzinfo is not None and value.utcoffset() is not None:
        return value.astimezone(datetime.timezone.utc).replace(tzinfo=None)
    return value.replace(tzinfo=None)


def is_position_form(value: object) -> bool:
    """Whether ``value`` is one of the forms of a calendar position other than text."""
    if isinstance(value, (datetime.datetime, datetime.date)):
        return True
    return type(value).__name__ == "datetime64" and type(value).__module__ == "numpy"


def calendar_position(value: object) -> datetime.datetime | None:
    """``value`` as a naive UTC ``datetime.datetime``, or None when it is no calendar position."""
    if isinstance(value, datetime.datetime):  # pandas.Timestamp included
        to_py = getattr(value, "to_pydatetime", None)
        if to_py is not None:
            if value != value:  # pandas.NaT
                return None
            value = to_py(warn=False)
        assert isinstance(value, datetime.datetime)
        return _naive_utc(value)
    if isinstance(value, datetime.date):
        return datetime.datetime(value.year, value.month, value.day)
    if type(value).__name__ == "datetime64" and type(value).__module__ == "numpy":
        stamp: Any = value
        if stamp != stamp:  # NaT
            return None
        micro = int(stamp.astype("datetime64[us]").astype("int64"))
        return datetime.datetime(1970, 1, 1) + datetime.timedelta(microseconds=micro)
    if isinstance(value, str):
        try:
            parsed = datetime.datetime.fromisoformat(value.strip())
        except ValueError:
            return None
        return _naive_utc(parsed)
    return None


def number(value: object, *, integer: bool) -> int | float | None:
    """``value`` as the int (``integer``) or float it equals exactly, or None when it is no real
    number or does not convert exactly. ``bool`` is no number here. Integers are not range-checked."""
    if isinstance(value, bool) or type(value).__name__ == "bool_":
        return None
    if isinstance(value, numbers.Integral):
        whole = operator.index(value)
        if integer:
            return whole
        try:
            as_float = float(whole)
        except OverflowError:
            return None
        return as_float if int(as_float) == whole else None
    if isinstance(value, numbers.Real):
        try:
            as_float = float(value)
        except (OverflowError, ValueError):
            return None
        if as_float != value and not (math.isnan(as_float)):
            return None  # a Fraction or a long double that a float cannot hold exactly
        if integer:
            if not as_float.is_integer():
                return None
            return int(as_float)
        return as_float
    return None


def type_name(value: Any) -> str:
    """The type of ``value`` as messages name it (``numpy.int64``, ``str``)."""
    cls = type(value)
    module = cls.__module__
    return cls.__name__ if module == "builtins" else f"{module.split('.')[0]}.{cls.__name__}"
