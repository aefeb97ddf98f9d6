"""The example notebook runs in a Jupyter kernel and shows what it promises."""

import importlib.util
import os
import pathlib

import pytest

NOTEBOOK = pathlib.Path(__file__).resolve().parents[2] / "examples" / "transport" / "transport.ipynb"


@pytest.mark.skipif(any(importlib.util.find_spec(m) is None for m in ("nbclient", "nbformat", "ipykernel")),
                    reason="nbclient, nbformat or ipykernel is not installed")
def test_transport_notebook_runs_and_shows_tables_and_a_chart(tmp_path):
    import nbclient
    import nbformat

    notebook = nbformat.read(NOTEBOOK, as_version=4)
    # The kernel is a new process: it finds the built module through the PYTHONPATH of the tests.
    assert "PYTHONPATH" in os.environ
    client = nbclient.NotebookClient(notebook, timeout=120, startup_timeout=120, kernel_name="python3",
                                     resources={"metadata": {"path": str(NOTEBOOK.parent)}})
    client.execute(env={**os.environ, "MPLBACKEND": "module://matplotlib_inline.backend_inline",
                        "MPLCONFIGDIR": str(tmp_path)})
    outputs = [o for cell in notebook.cells if cell.cell_type == "code" for o in cell.outputs]
    assert not [o for o in outputs if o.output_type == "error"]
    html = [o.data["text/html"] for o in outputs if "text/html" in o.get("data", {})]
    assert any("<td>Distance</td><td>parameter</td><td>i, j</td><td>0</td>" in h for h in html)  # the model
    assert any("Amsterdam</td><td>Berlin</td><td>655.0" in h for h in html)  # Distance's first rows
    assert any("818.75" in h for h in html)  # the costs as a DataFrame
    assert any("image/png" in o.get("data", {}) for o in outputs)  # the chart
    texts = [o.data["text/plain"] for o in outputs if "text/plain" in o.get("data", {})]
    assert any("RunResult(result=0, outputs={'total': 11337.5})" in t for t in texts)
