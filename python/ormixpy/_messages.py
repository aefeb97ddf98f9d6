"""The runtime's messages: the entries of its error list, read and cleared after each run and open.

Warnings and information also go to the logger ``ormixpy.runtime`` at their level; errors travel
in the exception of the failed call (and in :attr:`RunResult.messages` of a run that succeeded).
"""

from __future__ import annotations

import logging
from dataclasses import dataclass, field
from typing import TYPE_CHECKING

if TYPE_CHECKING:
    from ormixpy_cpp import OrmixAPI

__all__ = ["Location", "RuntimeMessage", "take", "log"]

logger = logging.getLogger("ormixpy.runtime")

# The runtime's severity numbers: a smaller number is more severe.
_SEVERITY = {1: "error", 2: "warning", 3: "info"}
_LEVEL = {"error": logging.ERROR, "warning": logging.WARNING, "info": logging.INFO}


@dataclass(frozen=True)
class Location:
    """Where a message points: the model ``file`` (empty when the model came as text), the
    ``node`` (a procedure's name), its ``attribute`` (e.g. ``"body"``), ``line`` and ``column``."""

    file: str
    node: str
    attribute: str
    line: int
    column: int

    def __str__(self) -> str:
        where = ", ".join(part for part in (self.node, self.attribute and f"{self.attribute} line {self.line}") if part)
        return where or self.file


@dataclass(frozen=True)
class RuntimeMessage:
    """One message of the runtime: ``severity`` is ``"error"``, ``"warning"`` or ``"info"``;
    ``code`` and ``category`` are the runtime's words for it; ``locations`` where it points."""

    severity: str
    code: str
    category: str
    text: str
    locations: list[Location] = field(default_factory=list)

    def __str__(self) -> str:
        """The text after its first location: ``Boom, body line 2: boom at the depot``."""
        where = str(self.locations[0]) if self.locations else ""
        return f"{where}: {self.text}" if where else self.text


def _severity(number: int) -> str:
    word = _SEVERITY.get(number)
    if word is None:
        word = "error" if number < 1 else "info"
    return word


def take(api: OrmixAPI) -> list[RuntimeMessage]:
    """Reads and clears the runtime's error list."""
    messages = []
    for severity, code, category, text, file, column, locations in api.take_runtime_messages():
        messages.append(RuntimeMessage(_severity(severity), code, category, text,
                                       [Location(file, node, attribute, line, column)
                                        for node, attribute, line in locations]))
    return messages


def log(messages: list[RuntimeMessage], *, errors: bool = False) -> None:
    """Sends warnings and information (and errors too with ``errors=True``) to ``ormixpy.runtime``."""
    for message in messages:
        if message.severity != "error" or errors:
            logger.log(_LEVEL[message.severity], "%s", message)
