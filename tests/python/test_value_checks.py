"""Checks made before a value reaches the model: tuple lengths of single values, and the values of
the options dictionaries (flags take the Python truth value; anything that does not convert is a
TypeError naming the option)."""

import numpy as np
import pyarrow as pa
import pytest
from table_models import exchange_model

import ormixpy_cpp

ints = ormixpy_cpp.int_vector


def model():
    return exchange_model(data={"p": {"Berlin": 2.0}, "d": {("Paris", "Berlin"): 3.0}, "s": {(): 1.5},
                                "lbl": {"Paris": "x"}, "s_text": {(): "t"}})


def snapshot(api):
    return {name: api.get_values(name) for name in ("p", "d", "s", "lbl", "s_text")}


class TestTupleLength:
    CASES = [
        # (identifier, tuple, dimension)
        ("p", [1, 2], 1),
        ("p", [1, 2, 3], 1),
        ("p", [], 1),
        ("d", [1], 2),
        ("d", [3, 2, 1], 2),
        ("s", [1], 0),
        ("s", [0, 0], 0),
        ("lbl", [3, 3], 1),
        ("s_text", [1], 0),
        ("hub", [1, 1], 1),
        ("Cities", [1, 1], 1),
    ]

    @pytest.mark.parametrize(("name", "tuple_", "dimension"), CASES)
    def test_get_value_refuses_a_tuple_of_another_length(self, open_api, probe, name, tuple_, dimension):
        api = open_api(model())
        api.get_identifier_info(name, True)
        probe.reset()
        with pytest.raises(ormixpy_cpp.OrmixPyException) as info:
            api.get_value(name, ints(tuple_))
        elements = "element" if len(tuple_) == 1 else "elements"
        assert info.value.args == (f"[get_value] Identifier '{name}' has dimension {dimension}, but the tuple has "
                                   f"{len(tuple_)} {elements}", 100)
        assert probe.calls("OrmixValueRetrieve") == 0

    @pytest.mark.parametrize("update", [False, True])
    @pytest.mark.parametrize(("name", "tuple_", "dimension"), CASES)
    def test_add_value_refuses_a_tuple_of_another_length_and_changes_nothing(self, open_api, name, tuple_, dimension,
                                                                            update):
        api = open_api(model())
        before = snapshot(api)
        value = "Paris" if name == "hub" else ("text" if name in ("lbl", "s_text") else 1)
        with pytest.raises(ormixpy_cpp.OrmixPyException) as info:
            api.add_value(name, ints(tuple_), value, {"update": update})
        assert info.value.args[0].startswith(f"[add_value] Identifier '{name}' has dimension {dimension}, ")
        assert snapshot(api) == before

    def test_tuples_of_the_right_length_still_work(self, open_api):
        api = open_api(model())
        assert api.get_value("d", ints([3, 2])) == 3.0
        assert api.get_value("s", ints()) == 1.5
        api.add_value("d", ints([1, 2]), 4.0, {"update": True})
        api.add_value("s", ints(), 2.5, {})
        assert api.get_values("d") == {("Amsterdam", "Berlin"): 4.0, ("Paris", "Berlin"): 3.0}
        assert api.get_values("s") == {(): 2.5}


# Option values and whether they mean "update".
TRUTHY = ["yes", [1], 1, 2.5, np.bool_(True), np.array([3]), True]
FALSY = ["", [], 0, 0.0, None, np.bool_(False), False]


class TestUpdateFlag:
    @pytest.mark.parametrize("flag", TRUTHY + FALSY, ids=repr)
    def test_add_value_takes_the_truth_value(self, open_api, flag):
        api = open_api(model())
        api.add_value("p", ints([1]), 7.0, {"update": flag})
        expected = {"Amsterdam": 7.0, "Berlin": 2.0} if bool(flag) else {"Amsterdam": 7.0}
        assert api.get_values("p") == expected

    @pytest.mark.parametrize("flag", TRUTHY + FALSY, ids=repr)
    def test_add_values_takes_the_truth_value(self, open_api, flag):
        api = open_api(model())
        api.add_values("p", {"Amsterdam": 7.0}, {"update": flag})
        expected = {"Amsterdam": 7.0, "Berlin": 2.0} if bool(flag) else {"Amsterdam": 7.0}
        assert api.get_values("p") == expected

    @pytest.mark.parametrize("flag", ["yes", [1], ""], ids=repr)
    def test_table_import_takes_the_truth_value(self, open_api, flag):
        api = open_api(model())
        api.multi_add_values_dataframe_arrow(pa.table({"i": ["Amsterdam"], "p": [7.0]}), {"update": flag})
        expected = {"Amsterdam": 7.0, "Berlin": 2.0} if bool(flag) else {"Amsterdam": 7.0}
        assert api.get_values("p") == expected


class NoTruth:
    def __bool__(self):
        raise ValueError("no truth here")


TABLE = pa.table({"i": ["Amsterdam"], "p": [7.0]})

# (options, message of the TypeError)
REFUSED_OPTIONS = [
    ({"update": NoTruth()}, "Option 'update' must have a truth value, which NoTruth has not: no truth here"),
    ({"update": np.array([1, 2])},
     "Option 'update' must have a truth value, which numpy.ndarray has not: The truth value of an array with more "
     "than one element is ambiguous. Use a.any() or a.all()"),
    ({"extendType": 5}, "Option 'extendType' must be a str, not int"),
    ({"extendType": b"filter"}, "Option 'extendType' must be a str, not bytes"),
    ({"validationType": None}, "Option 'validationType' must be a str, not NoneType"),
    ({"mapping": 5}, "Option 'mapping' must be a dict from column names to identifier names, not int: "
                     "'int' object is not iterable"),
    ({"mapping": {"p": 5}}, "Option 'mapping': the identifier name for column 'p' must be a str, not int"),
    ({"mapping": {"p": ["q"]}}, "Option 'mapping': the identifier name for column 'p' must be a str, not list"),
]


class TestRefusedOptions:
    @pytest.mark.parametrize(("options", "message"), REFUSED_OPTIONS, ids=[m for _, m in REFUSED_OPTIONS])
    @pytest.mark.parametrize("method", ["add_values", "import"])
    def test_type_error_names_the_option_and_nothing_changes(self, open_api, probe, method, options, message):
        api = open_api(model())
        before = snapshot(api)
        live = probe.live_handles()
        with pytest.raises(TypeError) as info:
            if method == "add_values":
                api.add_values("p", {"Amsterdam": 7.0}, options)
            else:
                api.multi_add_values_dataframe_arrow(TABLE, options)
        assert str(info.value) == message
        assert snapshot(api) == before
        assert probe.live_handles() == live

    def test_a_mapping_entry_for_a_column_the_table_lacks_is_not_read(self, open_api):
        api = open_api(model())
        api.multi_add_values_dataframe_arrow(TABLE, {"mapping": {"absent": 5, 7: "p"}})
        assert api.get_values("p") == {"Amsterdam": 7.0}

    def test_add_value_refuses_an_update_without_truth_value(self, open_api):
        api = open_api(model())
        with pytest.raises(TypeError, match="^Option 'update' must have a truth value, which NoTruth has not: "
                                            "no truth here$"):
            api.add_value("p", ints([1]), 7.0, {"update": NoTruth()})
        assert api.get_values("p") == {"Berlin": 2.0}

