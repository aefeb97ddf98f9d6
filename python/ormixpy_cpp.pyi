# Type stub of the native module ormixpy_cpp, generated from the built module by tools/stubs.sh
# (pybind11-stubgen). Do not edit by hand: change the bindings and run the script again.
from __future__ import annotations
import builtins
import collections.abc
import enum
import pyarrow
import typing
__all__: list[str] = ['ARGUMENT_KIND_MASK', 'ARGUMENT_TYPE_SHIFT', 'ArgumentFlag', 'ERROR_REASONS', 'ErrorCode', 'IdentifierType', 'NodeType', 'OrmixAPI', 'OrmixException', 'OrmixPyException', 'Storage', 'all_model_identifiers_map', 'identifier_info', 'int_vector']
ARGUMENT_KIND_MASK: int = 15
ARGUMENT_TYPE_SHIFT: int = 16
ERROR_REASONS: tuple = ('unknown_identifier', 'invalid_handle', 'unknown_element', 'read_only_set', 'tuple_outside_domain', 'invalid_value', 'invalid_argument', 'no_project', 'model_load_failed', 'procedure_failed', 'no_more_values', 'end_of_data', 'node_not_accessible', 'unknown_date', 'project_closed', 'runtime_not_found', 'host_error_unreadable', 'text_contains_nul', 'text_too_long', 'dimension_mismatch', 'integer_out_of_range', 'unsupported_identifier_type', 'too_many_indices', 'holds_no_values', 'not_an_index', 'not_a_procedure', 'missing_argument', 'too_many_arguments', 'argument_type', 'model_cycle', 'interrupted', 'null_value', 'null_element', 'fractional_integer', 'duplicate_tuple', 'date_out_of_range', 'unsupported_column_type', 'invalid_text', 'invalid_key', 'value_type', 'missing_column', 'named_twice', 'domain_mismatch', 'read_only_identifier', 'not_a_table', 'arrow_error', 'table_too_large', 'write_refused', 'invalid_option')
class int_vector:
    @typing.overload
    def __init__(self) -> None:
        ...
    @typing.overload
    def __init__(self, arg0: int_vector) -> None:
        """
        Copy constructor
        """
    @typing.overload
    def __init__(self, arg0: collections.abc.Iterable) -> None:
        ...
    def __eq__(self, arg0: int_vector) -> bool:
        ...
    __hash__: typing.ClassVar[None] = None
    def __ne__(self, arg0: int_vector) -> bool:
        ...
    def count(self, x: typing.SupportsInt | typing.SupportsIndex) -> int:
        """
        Return the number of times ``x`` appears in the list
        """
    def remove(self, x: typing.SupportsInt | typing.SupportsIndex) -> None:
        """
        Remove the first item from the list whose value is x. It is an error if there is no such item.
        """
    def __contains__(self, x: typing.SupportsInt | typing.SupportsIndex) -> bool:
        """
        Return true the container contains ``x``
        """
    def __repr__(self) -> str:
        """
        Return the canonical string representation of this list.
        """
    def append(self, x: typing.SupportsInt | typing.SupportsIndex) -> None:
        """
        Add an item to the end of the list
        """
    def clear(self) -> None:
        """
        Clear the contents
        """
    @typing.overload
    def extend(self, L: int_vector) -> None:
        """
        Extend the list by appending all the items in the given list
        """
    @typing.overload
    def extend(self, L: collections.abc.Iterable) -> None:
        """
        Extend the list by appending all the items in the given list
        """
    def insert(self, i: typing.SupportsInt | typing.SupportsIndex, x: typing.SupportsInt | typing.SupportsIndex) -> None:
        """
        Insert an item at a given position.
        """
    @typing.overload
    def pop(self) -> int:
        """
        Remove and return the last item
        """
    @typing.overload
    def pop(self, i: typing.SupportsInt | typing.SupportsIndex) -> int:
        """
        Remove and return the item at index ``i``
        """
    @typing.overload
    def __setitem__(self, arg0: typing.SupportsInt | typing.SupportsIndex, arg1: typing.SupportsInt | typing.SupportsIndex) -> None:
        ...
    @typing.overload
    def __setitem__(self, arg0: slice, arg1: int_vector) -> None:
        """
        Assign list elements using a slice object
        """
    @typing.overload
    def __getitem__(self, s: slice) -> int_vector:
        """
        Retrieve list elements using a slice object
        """
    @typing.overload
    def __getitem__(self, arg0: typing.SupportsInt | typing.SupportsIndex) -> int:
        ...
    @typing.overload
    def __delitem__(self, arg0: typing.SupportsInt | typing.SupportsIndex) -> None:
        """
        Delete the list elements at index ``i``
        """
    @typing.overload
    def __delitem__(self, arg0: slice) -> None:
        """
        Delete list elements using a slice object
        """
    def __iter__(self) -> collections.abc.Iterator[int]:
        ...
    def __bool__(self) -> bool:
        """
        Check whether the list is nonempty
        """
    def __len__(self) -> int:
        ...
class all_model_identifiers_map:
    def __init__(self) -> None:
        ...
    def __bool__(self) -> bool:
        """
        Check whether the map is nonempty
        """
    def __iter__(self) -> collections.abc.Iterator[str]:
        ...
    def keys(self) -> typing.KeysView:
        ...
    def values(self) -> typing.ValuesView:
        ...
    def items(self) -> typing.ItemsView:
        ...
    def __getitem__(self, arg0: str) -> identifier_info:
        ...
    @typing.overload
    def __contains__(self, arg0: str) -> bool:
        ...
    @typing.overload
    def __contains__(self, arg0: typing.Any) -> bool:
        ...
    def __setitem__(self, arg0: str, arg1: identifier_info) -> None:
        ...
    def __delitem__(self, arg0: str) -> None:
        ...
    def __len__(self) -> int:
        ...
class identifier_info:
    @property
    def me_handle(self) -> int:
        ...
    @property
    def me_type(self) -> int:
        ...
    @property
    def data_handle(self) -> int:
        ...
    @property
    def ormix_type(self) -> int:
        ...
    @property
    def dimension(self) -> int:
        ...
    @property
    def flags(self) -> int:
        ...
    @property
    def storage_type(self) -> int:
        ...
    @property
    def procedure_handle(self) -> int:
        ...
    @property
    def procedure_args_types(self) -> int_vector:
        ...
class OrmixAPI:
    def __init__(self, library_dir: str, project: str, extra_handle_flag: bool) -> None:
        """
        Attaches to the runtime library in ``library_dir`` (the loader's search path is tried first)
        and opens ``project``. With an empty ``library_dir`` no project is opened: the object works
        with the project the runtime has open. ``extra_handle_flag`` adds 0x2000 to every handle's flags.
        """
    def add_attribute(self, node: typing.SupportsInt | typing.SupportsIndex, text: str, attribute: typing.SupportsInt | typing.SupportsIndex) -> None:
        """
        Sets text attribute number ``attribute`` of model-tree node ``node`` to ``text``.
        """
    def get_attribute(self, node: typing.SupportsInt | typing.SupportsIndex, attribute: typing.SupportsInt | typing.SupportsIndex) -> str:
        """
        Text attribute number ``attribute`` of model-tree node ``node``.
        """
    def create_procedure(self, name: str) -> tuple[int, int_vector]:
        """
        A new procedure handle and its argument words. The handle is the caller's: the object never
        deletes it and reports it at its end.
        """
    def run_procedure(self, name: str, /, **kwargs) -> int:
        """
        Runs procedure ``name`` and returns its integer result. Keyword arguments are matched by
        POSITION to the procedure's arguments, whatever their keywords; output arguments are not read
        back (ormixpy.Model.run binds by name and returns them).
        """
    def create_identifier(self, name: str) -> int:
        """
        A new data handle of identifier ``name``; the caller's (never deleted by the object).
        """
    def data_version(self, name: str) -> int:
        """
        A number that grows with every change of the identifier's data.
        """
    def get_value(self, name: str, tuple: int_vector) -> typing.Any:
        """
        The value of ``name`` at ``tuple`` (an int_vector of element numbers; empty for a scalar):
        float, int, str, an element name, or a datetime.datetime for a calendar element.
        """
    def default_value(self, name: str) -> typing.Any:
        """
        The default of a parameter, variable or constraint (the value of every tuple that holds none), as
        the runtime reports it: float or int for numbers, str for texts; for an element parameter the
        element as get_value gives it, "" when the default is no element.
        """
    def add_value(self, name: str, tuple: int_vector, value: str | float | int | typing.Any, options: dict) -> None:
        """
        Writes one value at ``tuple``. Unless ``options`` holds a true "update", the identifier is
        emptied first and then holds only this value.
        """
    def get_set_values(self, name: str) -> list:
        """
        The element names of a set, in set order.
        """
    def add_set_values(self, name: str, names: collections.abc.Sequence[str]) -> int_vector:
        """
        Replaces the set's elements by ``names`` and returns their element numbers, in the order given.
        """
    def add_set_elements(self, name: str, names: collections.abc.Sequence[str]) -> int_vector:
        """
        Adds ``names`` to the set (and its supersets), keeping its other elements, and returns their element numbers, in the order given; a refused name leaves the set as it was.
        """
    def get_values(self, name: str) -> dict:
        """
        The identifier as a dict: element keys (a name, a tuple of names, () for a scalar) to values.
        """
    def get_values_dataframe_arrow(self, name: str, columns: collections.abc.Sequence[str], options: dict = {}) -> pyarrow.Table:
        """
        The identifier as a pyarrow.Table: index columns, then its value column, one row per value.
        ``columns`` is unused; pass []. Options: {"categorical": True} writes index and element columns as
        dictionary columns in set order.
        """
    def get_multi_values_dataframe_arrow(self, names: collections.abc.Sequence[str], columns: collections.abc.Sequence[str], write_defaults: bool, options: dict = {}) -> pyarrow.Table | None:
        """
        Several identifiers of one index domain as one pyarrow.Table (None for an empty list). Cells
        without a value are null, or the default with ``write_defaults``. ``columns`` is unused; pass [].
        Options as for get_values_dataframe_arrow.
        """
    def add_values_dataframe_arrow(self, name: str, table: typing.Any, options: dict) -> None:
        """
        Imports ``table`` (a pyarrow.Table or any __arrow_c_stream__ object) after checking that a column
        maps to ``name``. Options: "mapping", "extendType" ("extend", "filter", "error"),
        "validationType", "update"; strictness, checked before anything changes: "nulls" ("skip",
        "error"), "integers" ("round", "exact"), "duplicates" ("last", "error").
        """
    def multi_add_values_dataframe_arrow(self, table: typing.Any, options: dict) -> None:
        """
        Imports every column of ``table`` into the identifier it names (see add_values_dataframe_arrow).
        """
    def add_values(self, name: str, values: dict, options: dict) -> None:
        """
        Writes the identifier from a dict keyed like get_values's result, with the options of the import.
        """
    def identifier_empty(self, handle: typing.SupportsInt | typing.SupportsIndex) -> None:
        """
        Removes every value of the identifier behind a data handle.
        """
    def get_identifier_cardinality(self, handle: typing.SupportsInt | typing.SupportsIndex) -> int:
        """
        The number of indices of the identifier behind a data handle (not its number of values).
        """
    def get_exposed_identifiers(self, set_name: str) -> list[str]:
        """
        The element names of a set, in set order.
        """
    def walk_model(self, root: typing.SupportsInt | typing.SupportsIndex, exposed_set: str) -> None:
        """
        Fills the identifier registry from the model tree (``root`` 0: the whole model) and the names
        listed in set ``exposed_set``. Call it once before any data call.
        """
    def get_identifier_info(self, name: str, create: bool) -> identifier_info:
        """
        A copy of the registry record of ``name``; with ``create`` its handles are made on first use.
        """
    def clear_identifier_info_map(self) -> None:
        """
        Deletes every handle the registry holds and empties it; walk the model again afterwards.
        """
    def identifier_names(self) -> list[str]:
        """
        The names in the identifier registry: those declared in the model tree in declaration order,
        then the others (exposed names, range sets the walk added) by name. Makes no host call.
        """
    def identifier_domain(self, name: str) -> list[tuple[str, str]]:
        """
        The index domain of a parameter, variable or constraint: one (index name, set name) pair per
        index, in index order. Empty for scalars, sets, indices and procedures.
        """
    def element_numbers(self, name: str, elements: collections.abc.Sequence) -> int_vector:
        """
        The element numbers of ``elements`` at the index positions of identifier ``name`` (one name
        per index, in index order; a datetime.datetime for a position over a calendar), as the tuple
        that get_value and add_value take. For a set or index: the number of one member. Elements are
        looked up, never created: a name that the set lacks raises the runtime's error (code 103).
        Costs one lookup per index, whatever the identifier's size.
        """
    def value_count(self, name: str) -> int:
        """
        The number of values the identifier holds now (the members of a set or index).
        """
    def is_calendar(self, name: str) -> bool:
        """
        Whether a set or index runs over a calendar, or an element parameter's range is a calendar.
        """
    def index_set(self, name: str) -> str:
        """
        The name of the set an index runs over.
        """
    def range_set(self, name: str) -> str:
        """
        The name of the range set of an element parameter (for an index: its root set); '' when none.
        """
    def head_values(self, name: str, count: typing.SupportsInt | typing.SupportsIndex) -> list:
        """
        The first ``count`` values of an identifier in element order, as (tuple of element names, value)
        pairs; for a set or index its first members as ((name,), None). Reads ``count`` values only.
        """
    def procedure_arguments(self, name: str) -> list[tuple[str, int, str]]:
        """
        The declared arguments of a procedure, in order: (name, argument word, range set name). The word
        holds the kind in bits 0-3 (1 double, 2 integer or element, 4 string), the mode in bits 4-5
        (0x10 input, 0x20 output, 0x30 inout), 0x80 for an optional argument and the argument's
        identifier type from bit 16 (31: an element argument, whose range set is the third item).
        """
    def run_procedure_values(self, name: str, values: collections.abc.Sequence) -> tuple[int, list]:
        """
        Runs a procedure with one value per declared argument, in declaration order: None leaves an
        optional (or output-only) argument out, a float goes to a double, an int to an integer, a str to
        a string or to an element by name. Returns (result, outputs): outputs holds, per argument, the
        value an output or inout argument has after the run (an element as its name), None for inputs.
        The interpreter lock is released while the procedure runs.
        """
    def interrupt_execution(self) -> bool:
        """
        Asks the procedure runs in progress to stop; returns whether one was in progress (without one it
        does nothing, and no later run is stopped by it). Callable from any thread while another thread
        runs a procedure of this object; it does not wait. The runtime runs one project, so every run
        in progress in the process stops; each fails with the runtime's error for a stopped run.
        """
    def last_run_interrupted(self) -> bool:
        """
        Whether the last procedure run made by the calling thread failed after a stop was asked of it
        (interrupt_execution, or a SIGINT during the run).
        """
    def take_runtime_messages(self) -> list[tuple[int, str, str, str, str, int, list[tuple[str, str, int]]]]:
        """
        Reads and clears the runtime's error list: one (severity, code, category, text, file, column,
        locations) per entry, oldest first, with locations a list of (node, attribute, line). Severity
        1 is an error, 2 a warning, 3 information. Empty for a runtime without an error list.
        """
    """
    One attached runtime and its open project: the identifier registry and every data path.
    Most programs use ormixpy.open() instead, which walks the model and names things.
    """
class OrmixException(Exception):
    @property
    def code(self) -> typing.Any:
        ...
    def __str__(self) -> str:
        ...
    reason = None
    identifier = None
    element = None
    set_name = None
    column = None
    row = None
    value = None
    cell = None
    second_row = None
    elements = None
class OrmixPyException(Exception):
    @property
    def code(self) -> typing.Any:
        ...
    def __str__(self) -> str:
        ...
    reason = None
    identifier = None
    element = None
    set_name = None
    column = None
    row = None
    value = None
    cell = None
    second_row = None
    elements = None
class ErrorCode(enum.IntEnum):
    """Error codes: the runtime's (the code of an OrmixException) and MODULE, the code of every OrmixPyException."""
    MODULE = 100
    UNKNOWN_NAME = 101
    BAD_HANDLE = 102
    ELEMENT_NOT_IN_SET = 103
    READ_ONLY = 104
    OUTSIDE_DOMAIN = 105
    INVALID_VALUE = 106
    INVALID_ARGUMENT = 107
    NO_PROJECT = 108
    MODEL_LOAD = 109
    PROCEDURE_FAILED = 110
    NO_MORE_VALUES = 124
    END_OF_DATA = 145
    NOT_ACCESSIBLE = 202
class Storage(enum.IntEnum):
    """Storage kinds of identifiers (identifier_info.storage_type) and procedure arguments."""
    DOUBLE = 1
    INTEGER = 2
    ELEMENT = 3
    STRING = 4
class IdentifierType(enum.IntEnum):
    """The runtime's identifier types (identifier_info.ormix_type)."""
    ROOT_SET = 1
    SUBSET = 2
    NUMERIC_PARAMETER = 30
    ELEMENT_PARAMETER = 31
    STRING_PARAMETER = 32
    VARIABLE = 40
    CONSTRAINT = 51
    INDEX = 60
class NodeType(enum.IntEnum):
    """Model-tree node types (identifier_info.me_type)."""
    SET = 1
    INDEX = 4
    NUMERIC_PARAMETER = 10
    ELEMENT_PARAMETER = 11
    STRING_PARAMETER = 12
    VARIABLE = 20
    CONSTRAINT = 30
    MODEL_ROOT = 90
    SECTION = 91
    LIBRARY = 92
    PROCEDURE = 100
class ArgumentFlag(enum.IntFlag):
    """Flag bits of a procedure argument word (identifier_info.procedure_args_types); the word's kind is word & ARGUMENT_KIND_MASK (a Storage), its identifier type word >> ARGUMENT_TYPE_SHIFT."""
    INPUT = 16
    OUTPUT = 32
    OPTIONAL = 128
