"""The manual pages in packaging/ render with man and without warnings."""

import os
import subprocess

import pytest

from qorvane_fixture import SOURCE_DIR


@pytest.mark.parametrize("page, heading", [("qorvane.1", "QORVANE(1)"), ("qorvanectl.1", "QORVANECTL(1)")])
def test_page_renders_cleanly(page, heading):
    result = subprocess.run(["man", "--warnings", "-l", os.path.join(SOURCE_DIR, "packaging", page)],
                            capture_output=True, text=True, timeout=60,
                            env=dict(os.environ, MANPAGER="cat", MANWIDTH="80"))
    assert result.returncode == 0, result.stderr
    assert result.stderr == ""
    assert result.stdout.startswith(heading)
