"""The module's enums of the runtime's numbers (ErrorCode, Storage, ...), as the registry reports them."""

import pytest

import ormixpy_cpp as codes
from ormixpy import standin

MODEL = standin.document("Codes", [
    standin.set_("Cities", ["Amsterdam", "Berlin"]),
    standin.index("i", "Cities"),
    standin.parameter("Distance", ["i"]),
    standin.element_parameter("HubOf", ["i"], "Cities"),
    standin.procedure("Scale", [standin.argument("factor", "double")], [{"scale": "Distance", "by": "factor"}]),
])


@pytest.fixture
def api(open_api):
    return open_api(MODEL)


def test_codes_name_what_the_registry_reports(api):
    distance = api.get_identifier_info("Distance", True)
    assert (distance.storage_type, distance.me_type) == (codes.Storage.DOUBLE, codes.NodeType.NUMERIC_PARAMETER)
    assert api.get_identifier_info("HubOf", True).ormix_type == codes.IdentifierType.ELEMENT_PARAMETER
    scale = api.get_identifier_info("Scale", True)
    assert scale.me_type == codes.NodeType.PROCEDURE
    word = scale.procedure_args_types[0]
    assert word & codes.ARGUMENT_KIND_MASK == codes.Storage.DOUBLE
    assert word & (codes.ArgumentFlag.INPUT | codes.ArgumentFlag.OUTPUT) == codes.ArgumentFlag.INPUT
