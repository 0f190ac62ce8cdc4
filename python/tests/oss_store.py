"""The local HTTPS object store as pytest fixtures; import them into a test
module to use them. The store itself is installed beside the test-support
module, for the benchmarks and examples too."""

import json

import pytest

from _solvane_oss_store import ObjectStore, make_certificates  # noqa: F401 (for the tests)


@pytest.fixture(scope="session")
def store_server():
    server = ObjectStore()
    yield server
    server.close()


@pytest.fixture
def store(store_server, sdk, monkeypatch, tmp_path):
    """The running store, emptied, trusted, and configured as the uploader."""
    store_server.reset()
    monkeypatch.setenv("CURL_CA_BUNDLE", store_server.ca_file)
    monkeypatch.setenv("SSL_CERT_FILE", store_server.ca_file)
    # Temporary archives go here, so a test sees every one that is left.
    archives = tmp_path / "tmpdir"
    archives.mkdir()
    monkeypatch.setenv("TMPDIR", str(archives))
    store_server.archives = archives
    sdk.init_oss_uploader(json.dumps(store_server.config()))
    yield store_server
    store_server.release.set()


def write(folder, name, size, byte=b"z"):
    path = folder / name
    path.write_bytes((byte * size)[:size])
    return path
