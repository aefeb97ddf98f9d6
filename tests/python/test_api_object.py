"""The API object: attaching the runtime, opening and closing the project, host errors, and the
destructor's report on standard error."""

import gc
import os
import subprocess
import sys
import textwrap

import pytest

import ormixpy_cpp
from ormixpy import standin

CITIES = standin.document("Europe", [
    standin.set_("Cities", ["Amsterdam", "Berlin", "Paris"]),
    standin.index("c", "Cities"),
    standin.parameter("Distance", ["c"], data={"Berlin": 650.0}),
    standin.procedure("Noop"),
])


def run_fresh_python(code: str) -> subprocess.CompletedProcess:
    """Runs `code` in a new interpreter that has never loaded the stand-in."""
    env = dict(os.environ)
    env.pop("LD_LIBRARY_PATH", None)
    return subprocess.run([sys.executable, "-c", textwrap.dedent(code)], env=env, capture_output=True, text=True,
                          timeout=60)


class TestConstruction:
    def test_no_runtime_library_names_the_folder_searched(self, tmp_path):
        result = run_fresh_python(f"""
            import ormixpy_cpp
            try:
                ormixpy_cpp.OrmixAPI({str(tmp_path)!r}, "{{}}", False)
            except ormixpy_cpp.OrmixPyException as e:
                print(e.code)
                print(e.args[0])
        """)
        assert result.returncode == 0, result.stderr
        code, message = result.stdout.splitlines()
        assert code == "100"
        assert message.startswith("[OrmixAPI] ")
        assert f"'{tmp_path}'" in message

    def test_project_that_cannot_be_loaded_raises_the_host_error(self, open_api, probe):
        live = probe.live_handles()
        with pytest.raises(ormixpy_cpp.OrmixException) as info:
            open_api('{"name": "Broken", "children": [')
        assert info.value.code == 109
        assert str(info.value).startswith("Error code: 109, message: ")
        assert probe.live_handles() == live

    def test_project_from_a_file(self, open_api, tmp_path):
        path = standin.write_model(tmp_path / "cities.json", CITIES)
        api = open_api(path)
        assert api.get_exposed_identifiers("Cities") == ["Amsterdam", "Berlin", "Paris"]

    def test_empty_library_folder_uses_the_open_project_and_never_opens_or_closes_one(self, open_api, probe,
                                                                                    capfd):
        owner = open_api(CITIES)
        probe.reset()
        guest = ormixpy_cpp.OrmixAPI("", "this text is never read", False)
        guest.walk_model(0, "ExposedIdentifiers")
        assert guest.get_identifier_info("Distance", True).dimension == 1
        del guest
        gc.collect()
        assert probe.calls("OrmixProjectOpen") == 0
        assert probe.calls("OrmixProjectClose") == 0
        assert capfd.readouterr().err == ""
        # The owner's project is still open.
        assert owner.get_identifier_info("Distance", True).dimension == 1


class TestHandleError:
    """Host failures become OrmixException("Error code: <code>, message: <text>", code)."""

    @pytest.mark.parametrize(("code", "text"), [(42, "x"), (-7, "negative code"), (0, ""), (202, "Größe ok")])
    def test_message_and_code_of_the_host_error(self, open_api, probe, code, text):
        api = open_api(CITIES)
        handle = api.get_identifier_info("Distance", True).data_handle
        probe.fail("OrmixIdentifierEmpty", code, text)
        with pytest.raises(ormixpy_cpp.OrmixException) as info:
            api.identifier_empty(handle)
        assert info.value.args == (f"Error code: {code}, message: {text}", code)

    def test_error_from_the_runtime_itself_names_the_handle(self, open_api):
        api = open_api(CITIES)
        with pytest.raises(ormixpy_cpp.OrmixException) as info:
            api.identifier_empty(987654)
        assert info.value.code == 102
        assert str(info.value).startswith("Error code: 102, message: ")
        assert "987654" in str(info.value)

    def test_unreadable_last_error_is_reported_by_the_module(self, open_api, probe):
        api = open_api(CITIES)
        probe.fail("OrmixIdentifierEmpty", 42, "x")
        probe.fail("OrmixAPILastError", 1, "no error text")
        with pytest.raises(ormixpy_cpp.OrmixPyException) as info:
            api.identifier_empty(api.get_identifier_info("Distance", True).data_handle)
        assert info.value.args == ("[handle_error] Could not get error message", 100)


def stderr_of_deletion(capfd):
    """What was written to standard error since the last read, once garbage is collected. The caller
    has forgotten the API object in open_api and deleted its own reference."""
    gc.collect()
    return capfd.readouterr().err


class TestDestructor:
    def test_registry_handles_are_released_silently(self, open_api, probe, capfd):
        api = open_api(CITIES)
        for name in ("Distance", "c", "Noop"):
            api.get_identifier_info(name, True)
        probe.reset()
        open_api.forget(api)
        capfd.readouterr()
        del api
        assert stderr_of_deletion(capfd) == ""
        assert probe.calls("OrmixIdentifierHandleDelete") == 2
        assert probe.calls("OrmixProcedureHandleDelete") == 1
        assert probe.calls("OrmixProjectClose") == 1
        assert probe.live_handles() == 0

    def test_handles_made_for_python_are_reported_not_deleted(self, open_api, probe, capfd):
        api = open_api(CITIES)
        api.create_identifier("Distance")
        api.create_identifier("Cities")
        open_api.forget(api)
        capfd.readouterr()
        del api
        assert stderr_of_deletion(capfd) == "Warning: 2 data handles were not deleted\n"

    def test_procedure_handles_made_for_python_are_reported(self, open_api, capfd):
        api = open_api(CITIES)
        api.create_procedure("Noop")
        api.create_identifier("Cities")
        open_api.forget(api)
        capfd.readouterr()
        del api
        assert stderr_of_deletion(capfd) == ("Warning: 1 data handles were not deleted\n"
                                             "Warning: 1 procedure handles were not deleted\n")

    def test_failed_handle_delete_is_reported_and_the_rest_goes_on(self, open_api, probe, capfd):
        api = open_api(CITIES)
        api.get_identifier_info("Distance", True)
        api.get_identifier_info("Noop", True)
        probe.fail("OrmixIdentifierHandleDelete", 102, "gone")
        open_api.forget(api)
        capfd.readouterr()
        del api
        assert stderr_of_deletion(capfd) == ("Error deleting handle: Error code: 102, message: gone\n"
                                             "Warning: 1 data handles were not deleted\n")
        assert probe.calls("OrmixProcedureHandleDelete") == 1
        assert probe.calls("OrmixProjectClose") == 1

    def test_failed_project_close_is_reported(self, open_api, probe, capfd):
        api = open_api(CITIES)
        probe.fail("OrmixProjectClose", 108, "busy")
        open_api.forget(api)
        capfd.readouterr()
        del api
        assert stderr_of_deletion(capfd) == "Could not close ormix project properly\n"
