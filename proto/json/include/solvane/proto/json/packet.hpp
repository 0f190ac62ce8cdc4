// JSON of whole device packets: the text the application receives and the
// value the packet log prints.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "solvane/proto/json/value.hpp"
#include "solvane/proto/json/writer.hpp"
#include "solvane/proto/messages.hpp"

namespace solvane::proto::json {

// A decoded payload with its direction, borrowed. The alternatives are in the
// order of the engine's DevicePacket (App2Bt, Bt2App, App2Mcu, Mcu2App); the
// direction's name is the key of the packet's JSON object. A null envelope
// is written as the empty one.
using PacketRef = std::variant<const AppBt*, const BtApp*, const AppMcu*, const McuApp*>;

std::string_view packet_key(const PacketRef& packet);

// {"<direction>":<envelope object>}, appended to `out`.
WriteResult device_packet_to_json(const PacketRef& packet, std::string& out);
WriteResult mcu_app_to_json(const McuApp& m, std::string& out);
std::expected<Value, WriteError> mcu_app_to_json_value(const McuApp& m);

// The packet log's text: keys in byte order with "msgId" first, floats as
// doubles, empty objects and arrays removed (except under "list"), and an
// outgoing sensor configuration shown with every field. Nothing when an enum
// field has no name; the log writes its own line then.
std::optional<std::string> packet_log_json(const PacketRef& packet);

// Adds to sensor_config[key] (created as {} when absent) each entry of the
// supplement object that it lacks; entries already there stay as they are.
void json_insert_sensor_config(Object& sensor_config, std::string_view key, Value supplement);

}  // namespace solvane::proto::json
