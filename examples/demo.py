"""Example application: prepares the headband's argument-free commands and
shows the frames that would be written to the device."""

import logging

import solvane_sdk as sdk

COMMANDS = [
    "get_device_info", "get_runtime_info", "get_battery_status", "get_session_config",
    "start_session", "stop_session", "snooze_session", "get_session_state",
    "get_sensor_config", "get_alarm_config", "get_record_ids", "enter_pairing",
    "power_off", "sync_time", "bt_get_device_info", "get_audio_list",
    "get_ui_resource_list", "build_app_disconnect", "build_app_unbind",
]


def main() -> None:
    logging.basicConfig(level=logging.INFO, format="%(levelname)s %(name)s: %(message)s")
    print(f"solvane_sdk {sdk.__version__}, service {sdk.SOLVANE_SERVICE_UUID}")
    for name in COMMANDS:
        msg_id, frame = getattr(sdk, name)()
        print(f"{name:22} msg_id={msg_id:<3} {frame.hex(' ')}")


if __name__ == "__main__":
    main()
