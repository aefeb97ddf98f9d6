"""The C++ code (src/, standin/, tests/cpp/, fuzz/, bench/) follows .clang-format, as
tools/check_format.sh checks: Google's style, 120 columns, short functions, ifs and case labels on one line."""

import os
import pathlib
import shutil
import subprocess

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
# 111 characters: with "int value = " in front a line of 123 columns, on a line of its own 115.
SUM = "first_long_argument_name + second_long_argument_name + third_long_argument_name + fourth_argument + fifth_arg_1"

needs_clang_format = pytest.mark.skipif(shutil.which("clang-format") is None, reason="clang-format is not installed")


def run(*command, stdin=None):
    # Under the sanitizer run the interpreter has the sanitizer runtime preloaded; clang-format must not inherit it.
    env = {k: v for k, v in os.environ.items() if k != "LD_PRELOAD"}
    return subprocess.run(command, cwd=ROOT, input=stdin, capture_output=True, text=True, timeout=300, env=env)


def reformatted(text, filename="src/probe.cc"):
    """What clang-format makes of `text`, as a file at `filename` of the checkout (so .clang-format applies)."""
    result = run("clang-format", "--style=file", f"--assume-filename={ROOT / filename}", stdin=text)
    assert result.returncode == 0, result.stderr
    return result.stdout


@needs_clang_format
@pytest.mark.parametrize(
    "case, text",
    [
        # 110 columns stay on one line (Google's own limit, 80, would break them).
        ("line_within_120_columns",
         "int value = first_long_argument_name + second_long_argument_name + third_long_argument_name_xyz;\n"),
        ("short_function", "int twice(int x) { return 2 * x; }\n"),
        ("short_if", "void f(int* p) {\n  if (p == nullptr) return;\n  *p = 1;\n}\n"),
        ("short_case_label", "int g(int k) {\n  switch (k) {\n    case 1: return 2;\n    default: return 0;\n  }\n}\n"),
        ("pointer_left", "void h(const char* text, int& count);\n"),
    ],
)
def test_the_project_style_keeps_code_written_in_it(case, text):
    assert reformatted(text) == text, case


@needs_clang_format
@pytest.mark.parametrize(
    "case, text, expected",
    [
        ("line_over_120_columns",
         f"int value = {SUM};\n",
         f"int value =\n    {SUM};\n"),
        ("pointer_right", "void h(const char *text);\n", "void h(const char* text);\n"),
        ("two_space_indent", "void f() {\n    g();\n}\n", "void f() { g(); }\n"),
    ],
)
def test_the_project_style_rewrites_code_that_breaks_it(case, text, expected):
    assert reformatted(text) == expected, case


@needs_clang_format
def test_check_names_the_file_and_line_that_differ(tmp_path):
    """The check fails on a badly formatted file and names it, so its pass below means something."""
    copy = tmp_path / "checkout"
    (copy / "tools").mkdir(parents=True)
    shutil.copy(ROOT / "tools" / "check_format.sh", copy / "tools")
    shutil.copy(ROOT / ".clang-format", copy)
    for folder in ("src", "standin", "tests/cpp", "fuzz", "bench"):
        (copy / folder).mkdir(parents=True, exist_ok=True)
    (copy / "src" / "good.h").write_text("#pragma once\n\nint twice(int x);\n")
    (copy / "standin" / "bad.cc").write_text("int twice(int x)\n{\n  return 2*x;\n}\n")
    result = run("bash", str(copy / "tools" / "check_format.sh"))
    assert result.returncode == 1, result.stdout + result.stderr
    assert "standin/bad.cc:1:" in result.stderr
    assert "good.h" not in result.stderr

    fixed = run("bash", str(copy / "tools" / "check_format.sh"), "--fix")
    assert fixed.returncode == 0, fixed.stderr
    assert (copy / "standin" / "bad.cc").read_text() == "int twice(int x) { return 2 * x; }\n"
    again = run("bash", str(copy / "tools" / "check_format.sh"))
    assert again.returncode == 0, again.stderr
    assert "2 files follow .clang-format" in again.stdout


@needs_clang_format
def test_the_cpp_code_follows_the_project_style():
    result = run("bash", "tools/check_format.sh")
    assert result.returncode == 0, result.stdout + result.stderr
