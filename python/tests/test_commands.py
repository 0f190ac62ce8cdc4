"""The argument-free command builders: each frame read back byte by byte."""

import re
import threading
import time

import pytest

from frames import BT, MCU, decode_frame, fields
from helpers import run_python

BOOL_TRUE = b"\x08\x01"  # BoolValue { value: true }

# name -> (destination, body field number, body bytes or varint)
COMMANDS = {
    "get_device_info": (MCU, 3, BOOL_TRUE),
    "start_session": (MCU, 12, BOOL_TRUE),
    "stop_session": (MCU, 13, BOOL_TRUE),
    "snooze_session": (MCU, 15, b""),  # a present empty message, not a BoolValue
    "get_session_state": (MCU, 14, BOOL_TRUE),
    "get_runtime_info": (MCU, 4, BOOL_TRUE),
    "get_battery_status": (MCU, 6, BOOL_TRUE),
    "get_session_config": (MCU, 10, BOOL_TRUE),
    "get_sensor_config": (MCU, 20, BOOL_TRUE),
    "get_alarm_config": (MCU, 28, BOOL_TRUE),
    "get_record_ids": (MCU, 30, b"\x0a\x00"),  # sleep_record { list {} }
    "enter_pairing": (MCU, 51, BOOL_TRUE),
    "power_off": (MCU, 52, BOOL_TRUE),
    "bt_get_device_info": (BT, 2, 1),  # AppBt's plain bool
    "get_audio_list": (BT, 61, BOOL_TRUE),
    "get_ui_resource_list": (BT, 63, BOOL_TRUE),
    "build_app_disconnect": (BT, 34, b"\x08\x01"),  # action DISCONNECT
    "build_app_unbind": (BT, 34, b"\x08\x02"),  # action UNBIND
}


def build(sdk, name):
    msg_id, frame = getattr(sdk, name)()
    assert type(msg_id) is int and type(frame) is bytes
    destination, payload = decode_frame(frame)
    return msg_id, destination, fields(payload)


@pytest.mark.parametrize("name", sorted(COMMANDS))
def test_frame_carries_id_and_one_body(sdk, name):
    destination, number, body = COMMANDS[name]
    msg_id, got_destination, got = build(sdk, name)
    assert got_destination == destination
    assert got == [(1, msg_id), (number, body)]


def test_factory_reset_carries_the_confirmation(sdk):
    msg_id, destination, got = build(sdk, "factory_reset")
    assert destination == MCU
    assert got[0] == (1, msg_id)
    assert got[1][0] == 50
    body = dict(fields(got[1][1]))
    assert re.fullmatch(rb"[A-Z_]{18}", body[1])
    assert body[2] == 1  # FACTORY_RESET_VERIFY_CODE_USER
    assert [f for f, _ in got] == [1, 50]


def test_sync_time_sets_only_the_timestamp(sdk):
    before = time.time_ns() // 1_000_000
    msg_id, destination, got = build(sdk, "sync_time")
    after = time.time_ns() // 1_000_000
    assert destination == MCU
    assert got[0] == (1, msg_id)
    assert [f for f, _ in got] == [1, 2]
    assert before <= got[1][1] <= after


def test_ids_are_consecutive_and_failed_calls_take_none(sdk):
    first, _ = sdk.get_device_info()
    second, _ = sdk.bt_get_device_info()
    with pytest.raises(TypeError):
        sdk.power_off(1)
    with pytest.raises(TypeError):
        sdk.get_audio_list(page=1)
    third, _ = sdk.snooze_session()
    assert (second, third) == (first + 1, first + 2)


def test_disconnect_and_unbind_differ_only_in_action_and_id(sdk):
    a_id, a = sdk.build_app_disconnect()
    b_id, b = sdk.build_app_unbind()
    assert b_id == a_id + 1
    _, pa = decode_frame(a)
    _, pb = decode_frame(b)
    assert fields(pa)[1:] != fields(pb)[1:]
    assert fields(pa)[1][0] == fields(pb)[1][0] == 34


def test_first_command_in_a_fresh_process_has_id_1():
    result = run_python(
        """
        import solvane_sdk
        print(solvane_sdk.get_audio_list()[0], solvane_sdk.start_session()[0])
        """
    )
    assert result.returncode == 0, result.stderr
    assert result.stdout.split() == ["1", "2"]


def test_first_commands_on_two_threads_while_a_handler_is_slow():
    # The first command of a process makes the frame builder and logs it.
    # A slow handler of that record gives up the interpreter lock; a second
    # thread that builds a command meanwhile must not wait for the first
    # while holding the lock the first needs back.
    result = run_python(
        """
        import logging, threading, time
        import solvane_sdk

        class Slow(logging.Handler):
            def emit(self, record):
                time.sleep(0.3)

        logger = logging.getLogger("solvane_sdk.proto.msg_builder")
        logger.setLevel(logging.DEBUG)
        logger.addHandler(Slow())
        first = threading.Thread(target=solvane_sdk.get_device_info)
        first.start()
        time.sleep(0.1)
        solvane_sdk.get_device_info()
        first.join()
        print("ok")
        """,
        timeout=30,
    )
    assert result.returncode == 0, result.stderr
    assert result.stdout.split() == ["ok"]


def test_concurrent_builders_get_distinct_ids(sdk):
    ids = []
    lock = threading.Lock()

    def burst():
        mine = [sdk.get_battery_status()[0] for _ in range(200)]
        with lock:
            ids.extend(mine)

    threads = [threading.Thread(target=burst) for _ in range(6)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert len(set(ids)) == 1200
    assert max(ids) - min(ids) == 1199
