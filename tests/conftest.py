import numpy as np
import pytest

import vorta

DTYPES = [vorta.float32, vorta.float64, vorta.int32, vorta.int64, vorta.bool]
NP_DTYPES = {
    vorta.float32: np.float32,
    vorta.float64: np.float64,
    vorta.int32: np.int32,
    vorta.int64: np.int64,
    vorta.bool: np.bool_,
}


def pytest_report_header(config):
    return f"vorta from {vorta.__file__}"


def np_dtype(dt):
    return NP_DTYPES[dt]


def to_numpy(t):
    """A tensor's values as a NumPy array of the matching dtype (through tolist)."""
    return np.array(t.tolist(), dtype=np.float64).astype(np_dtype(t.dtype)).reshape(t.shape)


@pytest.fixture(params=DTYPES, ids=lambda d: d.name)
def dtype(request):
    return request.param
