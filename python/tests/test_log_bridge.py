"""Records of the log facade reaching Python's `logging`.

Each test uses its own logger names: the bridge caches a logger and its
enabled levels at the first record, for the life of the process."""

import logging
import threading

import pytest

ERROR, WARN, INFO, DEBUG, TRACE = 1, 2, 3, 4, 5


class Keep(logging.Handler):
    def __init__(self):
        super().__init__()
        self.records = []

    def emit(self, record):
        self.records.append(record)


@pytest.fixture
def keep():
    attached = []

    def attach(name, level):
        logger = logging.getLogger(name)
        logger.setLevel(level)
        handler = Keep()
        logger.addHandler(handler)
        attached.append((logger, handler))
        return logger, handler

    yield attach
    for logger, handler in attached:
        logger.removeHandler(handler)


def test_packet_log_info_record_from_a_runtime_thread(ts, keep):
    _, handler = keep("solvane_sdk.proto.packet_log", logging.INFO)
    ts.emit_log(INFO, "solvane_sdk::proto::packet_log", 'TX {"App2Mcu":{"msgId":1}}')
    [record] = handler.records
    assert record.name == "solvane_sdk.proto.packet_log"
    assert record.levelno == 20
    assert record.getMessage() == 'TX {"App2Mcu":{"msgId":1}}'
    assert record.args == ()
    assert record.pathname.endswith("testsupport.cpp")
    assert record.lineno > 0
    assert record.threadName != threading.current_thread().name


def test_levels_map_and_trace_never_arrives(ts, keep):
    _, handler = keep("test.levels", 1)
    for level in (ERROR, WARN, INFO, DEBUG, TRACE):
        ts.emit_log(level, "test::levels", f"level {level}")
    assert [r.levelno for r in handler.records] == [40, 30, 20, 10]
    assert [r.getMessage() for r in handler.records][-1] == "level 4"


def test_record_without_source_location(ts, keep):
    _, handler = keep("test.here.nested", logging.DEBUG)
    ts.emit_log_here(DEBUG, "test::here::nested", "from a Python thread")
    [record] = handler.records
    assert record.name == "test.here.nested"
    assert record.lineno == 0
    assert record.pathname is None


def test_enabled_level_is_cached_at_first_record_and_never_refreshed(ts, keep):
    on, on_handler = keep("test.cache.on", logging.INFO)
    ts.emit_log(INFO, "test::cache::on", "first")
    on.setLevel(logging.ERROR)
    ts.emit_log(INFO, "test::cache::on", "still forwarded")
    assert [r.getMessage() for r in on_handler.records] == ["first", "still forwarded"]

    off, off_handler = keep("test.cache.off", logging.ERROR)
    ts.emit_log(INFO, "test::cache::off", "dropped")
    off.setLevel(logging.DEBUG)
    ts.emit_log(INFO, "test::cache::off", "still dropped")
    # A level first seen after the change is asked afresh.
    ts.emit_log(WARN, "test::cache::off", "warn asked now")
    assert [r.getMessage() for r in off_handler.records] == ["warn asked now"]


def test_records_from_many_threads(ts, keep):
    _, handler = keep("test.threads", logging.INFO)

    def burst(n):
        for i in range(50):
            ts.emit_log(INFO, "test::threads", f"{n}:{i}")

    threads = [threading.Thread(target=burst, args=(n,)) for n in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert len(handler.records) == 400
    assert {r.getMessage() for r in handler.records} == {
        f"{n}:{i}" for n in range(8) for i in range(50)
    }


def test_non_ascii_message_survives(ts, keep):
    _, handler = keep("test.text", logging.INFO)
    ts.emit_log(INFO, "test::text", "µV ✓")
    assert handler.records[0].getMessage() == "µV ✓"
