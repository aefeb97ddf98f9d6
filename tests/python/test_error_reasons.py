"""The reason (and subject) each error of the low-level API carries: `e.reason`, a short name for
programs, beside the unchanged class, code and message."""

import datetime

import pyarrow as pa
import pytest

import ormixpy
import ormixpy_cpp as codes
from ormixpy import standin
from ormixpy._errors import translate
from ormixpy_cpp import OrmixException, OrmixPyException, int_vector

MODEL = standin.document("Reasons", [
    standin.set_("Cities", ["Amsterdam", "Berlin", "Paris"]),
    standin.set_("Frozen", ["x"], read_only=True),
    standin.calendar("Days", "2024-01-01", "2024-01-31"),
    standin.index("i", "Cities"),
    standin.index("j", "Cities"),
    standin.parameter("Distance", ["i", "j"], data={("Amsterdam", "Berlin"): 650.0}),
    standin.parameter("Trucks", ["i"], storage="integer"),
    standin.index("d", "Days"),
    standin.parameter("Demand", ["d"]),
    standin.element_parameter("HubOf", ["i"], "Cities"),
    standin.element_parameter("Start", ["i"], "Days"),
    standin.element_parameter("Flag", ["i"], "Frozen"),
    standin.procedure("Scale", [standin.argument("factor", "double")], [{"scale": "Distance", "by": "factor"}]),
    standin.procedure("Broken", body=[{"fail": 110, "message": "no solution"}]),
])
AMS, BER, PAR = 1, 2, 3
LONG_NAME = "n" * 300


def tup(*elements):
    return int_vector(list(elements))


# (case, call, class, code, message, reason, subject: identifier, element, set_name)
MODULE_CASES = [
    ("unknown identifier", lambda api: api.get_value("Nope", tup()), OrmixPyException, 100,
     "[get_identifier_info] Identifier not found: Nope", "unknown_identifier", ("Nope", None, None)),
    ("unknown element", lambda api: api.add_value("HubOf", tup(AMS), "Lisbon", {}), OrmixPyException, 100,
     "[add_value] Element 'Lisbon' not found in set Cities", "unknown_element", ("HubOf", "Lisbon", "Cities")),
    ("unknown date", lambda api: api.add_value("Start", tup(BER), datetime.datetime(2030, 1, 1), {}),
     OrmixPyException, 100, "[add_value] Date '2030-01-01 00:00:00' not found in calendar Days", "unknown_date",
     ("Start", "2030-01-01 00:00:00", "Days")),
    ("tuple too short", lambda api: api.get_value("Distance", tup(AMS)), OrmixPyException, 100,
     "[get_value] Identifier 'Distance' has dimension 2, but the tuple has 1 element", "dimension_mismatch",
     ("Distance", None, None)),
    ("element name with a NUL", lambda api: api.add_set_values("Cities", ["Ro\0me"]), OrmixPyException, 100,
     "[add_set_values] Element name 'Ro\\x00me' (position 0) for set 'Cities' contains a NUL character at "
     "position 2", "text_contains_nul", (None, None, "Cities")),
    ("element name too long", lambda api: api.add_set_values("Cities", [LONG_NAME]), OrmixPyException, 100,
     f"[add_set_values] Element name '{'n' * 40}...' (position 0) for set 'Cities' has 300 characters; element "
     "names have at most 255", "text_too_long", (None, None, "Cities")),
    ("integer out of range", lambda api: api.add_value("Trucks", tup(BER), 1e12, {}), OrmixPyException, 100,
     "[add_value] Value 1e+12 is out of the integer range of identifier 'Trucks'", "integer_out_of_range",
     (None, None, None)),
    ("not an index", lambda api: api.index_set("Cities"), OrmixPyException, 100,
     "[index_set] 'Cities' is not an index", "not_an_index", (None, None, None)),
    ("not a procedure", lambda api: api.procedure_arguments("Cities"), OrmixPyException, 100,
     "[procedure_arguments] 'Cities' is not a procedure", "not_a_procedure", (None, None, None)),
    ("a procedure holds no values", lambda api: api.value_count("Scale"), OrmixPyException, 100,
     "[value_count] 'Scale' is a procedure and holds no values", "holds_no_values", (None, None, None)),
    ("argument missing", lambda api: api.run_procedure("Scale"), OrmixException, 100,
     "[run_procedure] Not enough arguments provided for procedure Scale. Expected at least 1 arguments.",
     "missing_argument", (None, None, None)),
    ("too many arguments", lambda api: api.run_procedure("Scale", factor=1.0, other=2.0), OrmixPyException, 100,
     "[run_procedure] Too many arguments provided for procedure Scale. Expected at most 1 arguments.",
     "too_many_arguments", (None, None, None)),
    ("argument of the wrong type", lambda api: api.run_procedure("Scale", factor="x"), OrmixPyException, 100,
     "[run_procedure] Invalid argument type for procedure Scale at pos 1. Expected type: Double but got str",
     "argument_type", (None, None, None)),
]

# Errors the runtime reports: the reason follows from the code.
HOST_CASES = [
    ("unknown name", lambda api: api.create_identifier("Nope"), 101, "unknown_identifier"),
    ("element not in set", lambda api: api.element_numbers("Distance", ["Pariss", "Berlin"]), 103,
     "unknown_element"),
    ("read-only set", lambda api: api.add_set_values("Frozen", ["x", "y"]), 104, "read_only_set"),
    ("procedure failed", lambda api: api.run_procedure("Broken"), 110, "procedure_failed"),
]


@pytest.fixture
def api(open_api):
    return open_api(MODEL)


@pytest.mark.parametrize(("call", "cls", "code", "message", "reason", "subject"),
                         [case[1:] for case in MODULE_CASES], ids=[case[0] for case in MODULE_CASES])
def test_module_errors_carry_their_reason_and_subject(api, call, cls, code, message, reason, subject):
    with pytest.raises(cls) as info:
        call(api)
    e = info.value
    assert type(e) is cls
    assert e.args == (message, code)
    assert e.reason == reason
    assert (e.identifier, e.element, e.set_name) == subject


@pytest.mark.parametrize(("call", "code", "reason"), [case[1:] for case in HOST_CASES],
                         ids=[case[0] for case in HOST_CASES])
def test_runtime_errors_carry_the_reason_of_their_code(api, call, code, reason):
    with pytest.raises(OrmixException) as info:
        call(api)
    e = info.value
    assert type(e) is OrmixException
    assert e.code == code and str(e).startswith(f"Error code: {code}, message: ")
    assert e.reason == reason
    assert (e.identifier, e.element, e.set_name) == (None, None, None)


@pytest.mark.parametrize(("code", "reason"), [
    (codes.ErrorCode.BAD_HANDLE, "invalid_handle"),
    (codes.ErrorCode.OUTSIDE_DOMAIN, "tuple_outside_domain"),
    (codes.ErrorCode.INVALID_VALUE, "invalid_value"),
    (codes.ErrorCode.INVALID_ARGUMENT, "invalid_argument"),
    (codes.ErrorCode.NO_PROJECT, "no_project"),
    (codes.ErrorCode.MODEL_LOAD, "model_load_failed"),
    (codes.ErrorCode.END_OF_DATA, "end_of_data"),
    (codes.ErrorCode.NOT_ACCESSIBLE, "node_not_accessible"),
    (42, None),  # a code without a reason
])
def test_every_named_runtime_code_has_its_reason(api, probe, code, reason):
    handle = api.get_identifier_info("Distance", True).data_handle
    probe.fail("OrmixIdentifierEmpty", int(code), "refused")
    with pytest.raises(OrmixException) as info:
        api.identifier_empty(handle)
    assert info.value.args == (f"Error code: {int(code)}, message: refused", code)
    assert info.value.reason == reason


def test_unreadable_runtime_error_and_closed_project(open_api, probe):
    old = open_api(MODEL)
    probe.fail("OrmixIdentifierEmpty", 42, "x")
    probe.fail("OrmixAPILastError", 1, "no error text")
    with pytest.raises(OrmixPyException) as info:
        old.identifier_empty(old.get_identifier_info("Distance", True).data_handle)
    assert (info.value.args, info.value.reason) == (("[handle_error] Could not get error message", 100),
                                                    "host_error_unreadable")
    open_api(MODEL)  # opens the project again: the old object's is closed
    with pytest.raises(OrmixPyException) as info:
        old.get_value("Distance", tup(AMS, BER))
    assert info.value.reason == "project_closed"
    assert str(info.value).startswith("[get_value] The project of this OrmixAPI object was closed by a newer one")


def test_a_cycle_in_the_model_tree(open_api):
    doc = standin.document("C", [standin.section("S", [standin.parameter("Twice"), standin.ref("Twice")])])
    api = open_api(doc, walk=False)
    with pytest.raises(OrmixException) as info:
        api.walk_model(0, "ExposedIdentifiers")
    assert type(info.value) is OrmixException and info.value.code == 100
    assert info.value.reason == "model_cycle"


def test_exceptions_made_in_python_have_no_reason():
    for cls in (OrmixException, OrmixPyException):
        e = cls("message", 100)
        assert (e.reason, e.identifier, e.element, e.set_name, e.column, e.row) == (None,) * 6


def test_reasons_are_listed_once_by_the_module():
    reasons = codes.ERROR_REASONS
    assert len(set(reasons)) == len(reasons)
    used = ({case[5] for case in MODULE_CASES} | {case[3] for case in HOST_CASES} | {case[2] for case in TABLE_CASES}
            | {case[4] for case in PYTHON_CASES})
    assert used <= set(reasons)
    assert all(r.isidentifier() and r == r.lower() for r in reasons)


# ---- the table and dictionary methods ---------------------------------------------------------

def import_table(columns, options=None, name="Distance"):
    return lambda api: api.add_values_dataframe_arrow(name, pa.table(columns), options or {})


def import_all(columns, options=None):
    return lambda api: api.multi_add_values_dataframe_arrow(pa.table(columns), options or {})


ROUTE = {"i": ["Amsterdam", "Paris"], "j": ["Berlin", "Berlin"]}
STRICT = {"nulls": "error", "integers": "exact", "duplicates": "error"}

# (case, call, reason, subject: identifier, element, set_name, column, row, message start)
TABLE_CASES = [
    ("unknown element", import_table({**ROUTE, "i": ["Amsterdam", "Lisbon"], "Distance": [1.0, 2.0]},
                                     {"extendType": "error"}),
     "unknown_element", ("i", "Lisbon", "Cities", "i", 1), "Element 'Lisbon' not found in set Cities"),
    ("unknown element by number", import_table({"i": [7], "Trucks": [1]}, {"extendType": "error"}, "Trucks"),
     "unknown_element", ("i", "7", "Cities", "i", 0), "Integer '7' not found in set Cities"),
    ("element of a read-only set", import_table({"i": ["Amsterdam"], "Flag": ["y"]}, {}, "Flag"),
     "unknown_element", ("Flag", "y", "Frozen", "Flag", 0), "Element 'y' cannot be added to read-only set Frozen"),
    ("date outside the calendar", import_table({"i": ["Berlin"], "Start": [datetime.datetime(2030, 1, 1)]}, {},
                                               "Start"),
     "unknown_date", ("Start", "2030-01-01 00:00:00", "Days", "Start", 0),
     "Date '2030-01-01 00:00:00' cannot be added to read-only calendar Days"),
    ("null value", import_table({**ROUTE, "Distance": [1.0, None]}, STRICT),
     "null_value", ("Distance", None, None, "Distance", 1), "Value cell of row 1 of column 'Distance' is null"),
    ("NaN value", import_table({**ROUTE, "Distance": [float("nan"), 1.0]}, STRICT),
     "null_value", ("Distance", None, None, "Distance", 0), "Value cell of row 0 of column 'Distance' is NaN"),
    ("empty element", import_table({**ROUTE, "j": ["Berlin", ""], "Distance": [1.0, 2.0]}, STRICT),
     "null_element", ("j", None, None, "j", 1), "Element cell of row 1 of column 'j' is empty"),
    ("null number as an element", import_table({"i": pa.array([None], pa.int64()), "Trucks": [1]}, {}, "Trucks"),
     "null_element", ("i", None, None, "i", 0), "[getElementFromRow] Error reading integer element from row 0"),
    ("fractional integer", import_table({"i": ["Berlin", "Paris"], "Trucks": [2.0, 2.5]}, STRICT, "Trucks"),
     "fractional_integer", ("Trucks", None, None, "Trucks", 1),
     "Value 2.5 on row 1 is not a whole number for the integer identifier 'Trucks'"),
    ("duplicate tuple", import_table({"i": ["Paris", "Berlin", "Paris"], "Trucks": [1, 2, 3]}, STRICT, "Trucks"),
     "duplicate_tuple", (None, None, None, None, 0), "Rows 0 and 2 both hold the tuple ('Paris') of the columns (i)"),
    ("integer beyond 32 bits", import_table({"i": ["Berlin"], "Trucks": [2**40]}, {}, "Trucks"),
     "integer_out_of_range", ("Trucks", None, None, "Trucks", 0), "[getValueFromRow] Value 1099511627776 on row 0"),
    ("element name with a NUL", import_table({**ROUTE, "i": ["Amsterdam", "Ro\0me"], "Distance": [1.0, 2.0]}),
     "text_contains_nul", ("i", None, "Cities", "i", 1), "[getElementFromRow] Element name 'Ro\\x00me' on row 1"),
    ("element name too long", import_table({**ROUTE, "i": [LONG_NAME, "Paris"], "Distance": [1.0, 2.0]}),
     "text_too_long", ("i", None, "Cities", "i", 0), "[getElementFromRow] Element name 'nnn"),
    ("column of nulls", import_table({**ROUTE, "Distance": pa.array([None, None])}),
     "unsupported_column_type", ("Distance", None, None, "Distance", 0),
     "[getValueFromRow] Unexpected transfer-type 0 while reading value from row 0"),
    ("index column missing", import_table({"i": ["Paris"], "Distance": [1.0]}),
     "missing_column", ("j", None, None, None, None), "[createColumnMapping] Domain index j not present in table"),
    ("named identifier missing", import_table({"i": ["Paris"], "Trucks": [1]}, {}, "Distance"),
     "missing_column", ("Distance", None, None, None, None),
     "[add_values_dataframe_arrow] Identifier Distance not present in dataframe"),
    ("no columns", import_all({}), "missing_column", (None, None, None, None, None),
     "[copyDataframeToOrmix] The table has no columns"),
    ("identifier named twice", import_table({**ROUTE, "Distance": [1.0, 2.0], "d": [1.0, 2.0]}, {"mapping": {"d": "Distance"}}),
     "named_twice", ("Distance", None, None, "d", None), "[copyDataframeToOrmix] Identifier Distance is named by more"),
    ("different index domains", import_all({**ROUTE, "Distance": [1.0, 2.0], "Trucks": [1, 2]}),
     "domain_mismatch", ("Trucks", None, None, None, None), "[getSharedIndexDomain] Identifier Trucks has different"),
    ("a set as a value column", import_all({"Cities": ["Rome"]}),
     "unsupported_identifier_type", ("Cities", None, None, "Cities", None), "[createColumnMapping] Invalid identifier"),
    ("a calendar as a value column", import_all({"Days": [datetime.datetime(2024, 1, 2)]}),
     "read_only_identifier", ("Days", None, None, "Days", None), "[copyDataframeToOrmix] Identifier 'Days' is read-only"),
    ("not a table", lambda api: api.add_values_dataframe_arrow("Distance", 42, {}),
     "not_a_table", (None, None, None, None, None), "[add_values_dataframe_arrow] Expected a pyarrow.Table"),
    ("export names an identifier twice",
     lambda api: api.get_multi_values_dataframe_arrow(["Distance", "Distance"], [], False, {}),
     "named_twice", ("Distance", None, None, None, None), "[exportTable] Identifier Distance is named more than once"),
    ("dict key of the wrong length", lambda api: api.add_values("Distance", {("Paris",): 1.0}, {}),
     "dimension_mismatch", ("Distance", None, None, None, 0), "[copyDictToDataFrame] Key ('Paris',) on row 0 has 1"),
    ("dict key that is no name", lambda api: api.add_values("Trucks", {5: 1}, {}),
     "invalid_key", ("i", None, None, "i", 0), "[copyDictToDataFrame] Key 5 on row 0: item 5 is neither a str"),
    ("fractional integer in a dict", lambda api: api.add_values("Trucks", {"Berlin": 1, "Paris": 2.5},
                                                                {"integers": "exact"}),
     "fractional_integer", ("Trucks", None, None, None, 1),
     "Value 2.5 of key 'Paris' on row 1 is not a whole number for the integer identifier 'Trucks'"),
    ("dict value beyond 32 bits", lambda api: api.add_values("Trucks", {"Berlin": 2**40}, {}),
     "integer_out_of_range", ("Trucks", None, None, None, 0), "[copyDictToDataFrame] Value 1099511627776 of key"),
    ("date outside the calendar by number", lambda api: api.element_numbers("Demand", [datetime.datetime(2030, 1, 1)]),
     "unknown_date", ("Demand", "2030-01-01 00:00:00", "Days", None, None),
     "[element_numbers] Date '2030-01-01 00:00:00' not found in Days"),
]


@pytest.mark.parametrize(("call", "reason", "subject", "message"), [case[1:] for case in TABLE_CASES],
                         ids=[case[0] for case in TABLE_CASES])
def test_table_errors_carry_their_reason_and_cell(api, call, reason, subject, message):
    before = api.get_values("Distance"), api.get_values("Trucks")
    with pytest.raises(OrmixPyException) as info:
        call(api)
    e = info.value
    assert e.code == 100 and str(e).startswith(message)
    assert e.reason == reason
    assert (e.identifier, e.element, e.set_name, e.column, e.row) == subject
    assert (api.get_values("Distance"), api.get_values("Trucks")) == before  # refused before any change


# What a refused cell holds, for programs: (case, call, value, cell, second_row, elements).
CELL_CASES = [
    ("null value", import_table({**ROUTE, "Distance": [1.0, None]}, STRICT), None, "null", None, None),
    ("NaN value", import_table({**ROUTE, "Distance": [float("nan"), 1.0]}, STRICT), None, "NaN", None, None),
    ("empty value", import_table({"i": ["Paris"], "HubOf": [""]}, STRICT, "HubOf"), None, "empty", None, None),
    ("empty element", import_table({**ROUTE, "j": ["Berlin", ""], "Distance": [1.0, 2.0]}, STRICT),
     None, "empty", None, None),
    ("blank element", import_table({**ROUTE, "j": ["Berlin", "  "], "Distance": [1.0, 2.0]}, STRICT),
     None, "blank", None, None),
    ("null element", import_table({**ROUTE, "j": ["Berlin", None], "Distance": [1.0, 2.0]}, STRICT),
     None, "null", None, None),
    ("fractional integer", import_table({"i": ["Berlin", "Paris"], "Trucks": [2.0, 2.5]}, STRICT, "Trucks"),
     "2.5", None, None, None),
    ("fractional integer in a dict", lambda api: api.add_values("Trucks", {"Berlin": 1, "Paris": 2.5},
                                                                {"integers": "exact"}), "2.5", None, None, None),
    ("duplicate tuple", import_table({"i": ["Paris", "Berlin", "Paris"], "Trucks": [1, 2, 3]}, STRICT, "Trucks"),
     None, None, 2, ("Paris",)),
    ("duplicate pair", import_table({"i": ["Paris", "Paris"], "j": ["Berlin", "Berlin"], "Distance": [1.0, 2.0]},
                                    STRICT), None, None, 1, ("Paris", "Berlin")),
]


@pytest.mark.parametrize(("call", "value", "cell", "second_row", "elements"), [case[1:] for case in CELL_CASES],
                         ids=[case[0] for case in CELL_CASES])
def test_refused_cells_say_what_they_hold(api, call, value, cell, second_row, elements):
    with pytest.raises(OrmixPyException) as info:
        call(api)
    e = info.value
    assert (e.value, e.cell, e.second_row, e.elements) == (value, cell, second_row, elements)


# Python's own TypeError and ValueError, for option values and dictionary values, carry a reason too.
PYTHON_CASES = [
    ("option that is no choice", import_table({**ROUTE, "Distance": [1.0, 2.0]}, {"nulls": "strict"}), ValueError,
     "Option 'nulls' must be 'skip' or 'error', not 'strict'", "invalid_option"),
    ("option of the wrong type", import_table({**ROUTE, "Distance": [1.0, 2.0]}, {"extendType": 1}), TypeError,
     "Option 'extendType' must be a str, not int", "invalid_option"),
    ("mapping to no name", import_table({**ROUTE, "d": [1.0, 2.0]}, {"mapping": {"d": 3}}), TypeError,
     "Option 'mapping': the identifier name for column 'd' must be a str, not int", "invalid_option"),
    ("dict value of the wrong type", lambda api: api.add_values("Trucks", {"Berlin": "x"}, {}), TypeError,
     "[copyDictToDataFrame] Value for key 'Berlin' of identifier 'Trucks' must be an int within 32 bits, not str",
     "value_type"),
    ("key item of the wrong type", lambda api: api.element_numbers("Distance", ["Paris", 3]), TypeError,
     "element_numbers: element 2 of 'Distance' is neither a str nor a datetime.datetime but int", "invalid_key"),
]


@pytest.mark.parametrize(("call", "cls", "message", "reason"), [case[1:] for case in PYTHON_CASES],
                         ids=[case[0] for case in PYTHON_CASES])
def test_python_errors_of_the_module_carry_a_reason(api, call, cls, message, reason):
    with pytest.raises(cls) as info:
        call(api)
    assert type(info.value) is cls
    assert str(info.value) == message
    assert info.value.reason == reason


# ---- the Python layer picks its classes by reason --------------------------------------------

def native_error(api, call):
    try:
        call(api)
    except (OrmixException, OrmixPyException) as e:
        return e
    raise AssertionError("no error")


def call_of(case):
    """The call of the case named `case` in the tables above."""
    return next(c[1] for c in MODULE_CASES + HOST_CASES + TABLE_CASES if c[0] == case)


# (case, call, layer class, attributes of the layer's error)
LAYER_CASES = [
    ("unknown element of the module", call_of("unknown element"), ormixpy.UnknownElementError,
     {"element": "Lisbon", "set_name": "Cities", "reason": "unknown_element"}),
    ("unknown element of the runtime", call_of("element not in set"), ormixpy.UnknownElementError,
     {"element": "Pariss", "set_name": "Cities", "reason": "unknown_element", "code": 103}),
    ("unknown date", call_of("unknown date"), ormixpy.UnknownElementError,
     {"element": "2030-01-01 00:00:00", "set_name": "Days", "reason": "unknown_date"}),
    ("unknown identifier", call_of("unknown identifier"), ormixpy.UnknownIdentifierError,
     {"name": "Nope", "reason": "unknown_identifier"}),
    ("null value", call_of("null value"), ormixpy.DataError, {"row": 1, "column": "Distance", "reason": "null_value"}),
    ("fractional integer", call_of("fractional integer"), ormixpy.DataError,
     {"row": 1, "column": "Trucks", "reason": "fractional_integer"}),
    ("duplicate tuple", call_of("duplicate tuple"), ormixpy.DataError, {"row": 0, "column": None, "reason": "duplicate_tuple"}),
    ("a reason without a class of its own", call_of("not an index"), ormixpy.Error, {"reason": "not_an_index"}),
]


@pytest.mark.parametrize(("call", "cls", "attributes"), [case[1:] for case in LAYER_CASES],
                         ids=[case[0] for case in LAYER_CASES])
def test_the_layer_translates_by_reason(api, call, cls, attributes):
    error = translate(native_error(api, call))
    assert type(error) is cls
    assert {name: getattr(error, name) for name in attributes} == attributes
    assert not str(error).startswith(("[", "Error code"))


def test_the_message_text_does_not_decide_the_class():
    # An element message without a reason is no UnknownElementError; a reason decides whatever the text.
    assert type(translate(OrmixPyException("Element 'x' not found in set S", 100))) is ormixpy.Error
    e = OrmixPyException("something", 100)
    e.reason, e.row, e.column = "null_value", 3, "p"
    error = translate(e)
    assert type(error) is ormixpy.DataError and (error.row, error.column, error.reason) == (3, "p", "null_value")


def test_a_reworded_error_keeps_its_reason(open_layer):
    model = open_layer(MODEL)
    with pytest.raises(ormixpy.UnknownElementError) as info:
        model["Distance"]["Amsterdam", "Pariss"]
    assert info.value.reason == "unknown_element" and "did you mean 'Paris'" in str(info.value)


def test_membership_of_a_subset_decides_by_reason(open_layer):
    doc = standin.document("Sub", [
        standin.set_("Cities", ["Amsterdam", "Berlin", "Paris"]),
        standin.set_("Big", ["Berlin", "Paris"], subset_of="Cities"),
        standin.calendar("Days", "2024-01-01", "2024-01-31"),
    ])
    model = open_layer(doc)
    assert ("Paris" in model["Big"], "Amsterdam" in model["Big"], "Lisbon" in model["Big"]) == (True, False, False)
    days = model["Days"]
    assert (datetime.datetime(2024, 1, 2) in days, datetime.datetime(2030, 1, 1) in days) == (True, False)
