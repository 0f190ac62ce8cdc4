"""The simulated platform and headband, for tests and examples.

Only the functions the examples use are typed here; the tests reach the
rest untyped.
"""


def install_platform() -> None:
    """Puts the simulated Bluetooth platform, radio on, under the SDK (once per process)."""

def add_headband(
    address: int = ..., name: str = ..., battery_value: bytes = ..., nights: int = 0
) -> int:
    """Adds a simulated headband and returns its handle; it does not advertise until told.

    `nights` plausible nights (at most 366) are stored on it as ready sleep
    records 1 to `nights`, one night apart from 1 December 2026, 22:30 UTC.
    """

def headband_advertise(handle: int, rssi: int = -50) -> None:
    """Makes the headband advertise once, as a scan would see it."""

def headband_stream_for(handle: int, ms: int) -> int:
    """Notifies `ms` of device time of the streams switched on, at once; returns the frame count.

    The notification channel holds 16 frames (about 1.6 s of EEG): of a call
    that sends more, those the module has not taken yet are lost, oldest
    first, and the log says so at Warn under `qx_ble_core.connect` ("Lost N
    notifications while the notification task fell behind device=...").
    Stream a long period in steps, each once the data of the step before has
    arrived (as examples/demo.py does).
    """

def headband_store_record(
    handle: int, record_id: int, start_time_ms: int, minutes: int = 420, period_s: int = 30
) -> None:
    """Stores a plausible night on the headband: metric series, events and a summary."""

def headband_store_record_file(handle: int, record_id: int, start_time_ms: int, file: bytes) -> None:
    """Stores the given container bytes as a record, damaged or not."""

def headband_record_file(handle: int, record_id: int) -> bytes | None:
    """The stored container of a record, or None when the headband has none."""

def headband_confirmed_records(handle: int) -> list[int]:
    """Ids of the records whose sync the app has confirmed, in order."""
