"""Output and inout arguments: the stand-in writes them back after a run, and run_procedure_values
and procedure_arguments read them and the argument names."""

import pytest

import ormixpy_cpp
from ormixpy import standin


def doc(body, arguments=None):
    return standin.document("P", [
        standin.set_("Cities", ["Amsterdam", "Berlin", "Paris"]),
        standin.index("i", "Cities"),
        standin.parameter("Cost", ["i"], data={"Amsterdam": 1.5, "Berlin": 2.5}),
        standin.parameter("Level", [], default=0, data={(): 7.0}),
        standin.string_parameter("Text", [], data={(): "kept"}),
        standin.element_parameter("Hub", [], "Cities", data={(): "Berlin"}),
        standin.procedure("Run", arguments if arguments is not None else [
            standin.argument("x", "double", "inout"),
            standin.argument("n", "integer", "output"),
            standin.argument("s", "string", "output", optional=True),
            standin.argument("e", "element", "inout", optional=True, range_set="Cities"),
            standin.argument("k", "double", "input", optional=True),
        ], body=body),
    ])


def test_argument_names_words_and_ranges(open_api):
    api = open_api(doc([]))
    assert api.procedure_arguments("Run") == [("x", 0x1E0031, ""), ("n", 0x1E0022, ""), ("s", 0x2000A4, ""),
                                              ("e", 0x1F00B2, "Cities"), ("k", 0x1E0091, "")]


@pytest.mark.parametrize("body, values, outputs", [
    ([{"scale": "x", "by": 3}, {"sum": "Cost", "into": "n"}], [2.0, None, None, None, None],
     [6.0, 4, "", "", None]),
    ([{"store": "Level", "into": "x"}, {"store": "Text", "into": "s"}, {"store": "Hub", "into": "e"}],
     [1.0, None, None, "Amsterdam", None], [7.0, 0, "kept", "Berlin", None]),
    ([{"store": "k", "into": "x"}, {"store": "e", "into": "e"}], [1.0, None, None, "Paris", 2.5],
     [2.5, 0, "", "Paris", None]),
    ([], [1.0, None, None, None, None], [1.0, 0, "", "", None]),
], ids=["scale-and-sum", "from-scalars", "from-inputs", "untouched"])
def test_outputs_come_back_in_declaration_order(open_api, body, values, outputs):
    api = open_api(doc(body))
    result, out = api.run_procedure_values("Run", values)
    assert (result, out) == (0, outputs)


def test_long_text_outputs_point_at_the_runtime_copy(open_api, probe):
    api = open_api(doc([{"store": "Text", "into": "s"}]))
    api.add_value("Text", ormixpy_cpp.int_vector(), "t" * 3000, {})
    assert api.run_procedure_values("Run", [1.0, None, None, None, None])[1][2] == "t" * 3000


def test_a_failed_run_writes_nothing_back(open_api):
    api = open_api(doc([{"scale": "x", "by": 2}, {"fail": 110, "message": "stop"}]))
    with pytest.raises(ormixpy_cpp.OrmixException) as e:
        api.run_procedure_values("Run", [1.0, None, None, None, None])
    assert e.value.code == 110


@pytest.mark.parametrize("values, message", [
    ([1.0], "[run_procedure_values] Procedure Run takes 5 arguments, but 1 values were given"),
    ([None, None, None, None, None], "[run_procedure_values] Argument 1 of procedure Run is required"),
    ([1, None, None, None, None],
     "[run_procedure_values] Invalid argument type for procedure Run at pos 1. Expected type: Double but got int"),
    ([1.0, None, None, 3, None], "[run_procedure_values] Invalid argument type for procedure Run at pos 4. "
                                 "Expected type: Element (element name) but got int"),
    ([1.0, None, "a\0b", None, None], "[run_procedure_values] Argument 3 of procedure Run holds a NUL character"),
])
def test_values_are_checked_before_the_run(open_api, probe, values, message):
    api = open_api(doc([]))
    with pytest.raises(ormixpy_cpp.OrmixPyException) as e:
        api.run_procedure_values("Run", values)
    assert str(e.value) == message
    assert probe.calls("OrmixProcedureRun") == 0


@pytest.mark.parametrize("body, complaint", [
    ([{"store": "Level", "into": "k"}], "names argument 'k', which is no output or inout argument"),
    ([{"store": "Text", "into": "x"}], 'is numeric, but "store" gives a string value'),
    ([{"sum": "Cost", "into": "s"}], "must name a numeric output argument or scalar"),
    ([{"scale": "k", "by": 2}], "names argument 'k', which is no numeric output or inout argument"),
    ([{"store": "Cost", "into": "x"}], "names 'Cost', which is not a scalar"),
])
def test_the_loader_refuses_actions_that_cannot_write(open_api, body, complaint):
    with pytest.raises(ormixpy_cpp.OrmixException) as e:
        open_api(doc(body))
    assert e.value.code == 109
    assert complaint in str(e.value)
