"""The small model that the table-exchange tests share, and helpers to read it back."""

import pyarrow as pa

import ormixpy_cpp
from ormixpy import standin

# Cities: Amsterdam 1, Berlin 2, Paris 3 (element numbers in creation order).
CITIES = ["Amsterdam", "Berlin", "Paris"]


def exchange_model(*extra, data=None):
    """Sets (plain, read-only, numeric names, calendar), indices over them and identifiers of every
    kind. `data` maps an identifier name to its initial data (as standin's builders take it)."""
    data = data or {}
    return standin.document("Exchange", [
        standin.set_("Cities", CITIES),
        standin.set_("Frozen", ["x", "y"], read_only=True),
        standin.set_("Numbers", ["1", "2", "7"]),
        standin.set_("Letters", ["a", "b"]),
        standin.calendar("Days", "2024-01-01", "2024-01-10"),
        standin.index("i", "Cities"),
        standin.index("j", "Cities"),
        standin.index("k", "Frozen"),
        standin.index("n", "Numbers"),
        standin.index("t", "Days"),
        standin.index("la", "Letters"),
        standin.index("lb", "Letters"),
        standin.parameter("p", ["i"], data=data.get("p")),
        standin.parameter("q", ["i"], data=data.get("q")),
        standin.parameter("d", ["i", "j"], data=data.get("d")),
        standin.parameter("r", ["j", "i"], data=data.get("r")),
        standin.parameter("cnt", ["i"], storage="integer", data=data.get("cnt")),
        standin.string_parameter("lbl", ["i"], data=data.get("lbl")),
        standin.element_parameter("hub", ["i"], "Cities", data=data.get("hub")),
        standin.element_parameter("day", ["i"], "Days", data=data.get("day")),
        standin.parameter("pk", ["k"], data=data.get("pk")),
        standin.parameter("pn", ["n"], data=data.get("pn")),
        standin.parameter("pt", ["t"], data=data.get("pt")),
        standin.parameter("ab", ["la", "lb"], data=data.get("ab")),
        standin.parameter("s", [], data=data.get("s")),
        standin.string_parameter("s_text", [], data=data.get("s_text")),
        standin.element_parameter("s_hub", [], "Cities", data=data.get("s_hub")),
        *extra,
    ])


def value_at(api, name, *elements):
    """The value at a tuple of element numbers, read with get_value (not through a table)."""
    return api.get_value(name, ormixpy_cpp.int_vector(list(elements)))


def rows(table: pa.Table):
    """The table's rows as tuples, in order."""
    columns = [c.to_pylist() for c in table.columns]
    return list(zip(*columns))
