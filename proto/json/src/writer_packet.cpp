// Device packets as JSON text and as the packet log's value.
#include <string>

#include "solvane/proto/json/packet.hpp"

namespace solvane::proto::json {

namespace {

constexpr std::string_view kPacketKeys[] = {"App2Bt", "Bt2App", "App2Mcu", "Mcu2App"};

// A packet whose envelope was never filled reads as the empty envelope
// instead of crashing the caller.
template <class M>
const M& envelope(const M* m) {
  static const M empty{};
  return m ? *m : empty;
}

std::expected<Object, WriteError> envelope_object(const PacketRef& packet) {
  return std::visit(
      [](auto* m) {
        return message_to_object(descriptor<std::remove_cvref_t<decltype(*m)>>(), &envelope(m));
      },
      packet);
}

// Every scalar field of a sub-configuration, defaults included, as a plain
// number or boolean: the log shows what was actually sent.
Object plain_fields(const MessageDesc& desc, const void* m) {
  Object o;
  for (const FieldDesc& f : desc.fields) {
    if (f.label != FieldLabel::Singular) continue;
    const void* p = f.kind == FieldKind::Message ? nullptr : f.cvalue(m);
    Value v;
    switch (f.kind) {
      case FieldKind::Bool: v = *static_cast<const bool*>(p); break;
      case FieldKind::Int32:
      case FieldKind::SInt32:
      case FieldKind::Enum: v = *static_cast<const std::int32_t*>(p); break;
      case FieldKind::UInt32: v = *static_cast<const std::uint32_t*>(p); break;
      case FieldKind::UInt64: v = std::to_string(*static_cast<const std::uint64_t*>(p)); break;
      case FieldKind::Float: v = static_cast<double>(*static_cast<const float*>(p)); break;
      case FieldKind::String: v = *static_cast<const std::string*>(p); break;
      case FieldKind::Bytes:
      case FieldKind::Message: continue;
    }
    o.insert_or_assign(std::string(f.json_name), std::move(v));
  }
  return o;
}

void supplement_sensor_config(const AppMcu& m, Object& object) {
  if (!m.sensor_config) return;
  auto [it, inserted] = object.try_emplace("sensorConfig", Object{});
  Object* sc = it->second.if_object();
  if (!sc) return;
  const MessageDesc& desc = descriptor<SensorConfig>();
  for (const FieldDesc& f : desc.fields) {
    if (f.kind != FieldKind::Message || f.label != FieldLabel::Singular) continue;
    const void* sub = f.access.get(&*m.sensor_config);
    if (!sub) continue;
    json_insert_sensor_config(*sc, f.json_name, plain_fields(*f.message, sub));
  }
}

bool empty_container(const Value& v) {
  if (const Object* o = v.if_object()) return o->empty();
  if (const Array* a = v.if_array()) return a->empty();
  return false;
}

// Removes empty objects and arrays, innermost first; what sits under "list"
// is kept whole (an empty record listing is still an answer). Reports whether
// `v` is now an empty container.
bool prune(Value& v) {
  if (Object* o = v.if_object()) {
    for (auto it = o->begin(); it != o->end();) {
      if (it->first != "list" && (prune(it->second), empty_container(it->second))) {
        it = o->erase(it);
      } else {
        ++it;
      }
    }
    return o->empty();
  }
  if (Array* a = v.if_array()) {
    std::erase_if(*a, [](Value& e) { return prune(e), empty_container(e); });
    return a->empty();
  }
  return false;
}

}  // namespace

std::string_view packet_key(const PacketRef& packet) { return kPacketKeys[packet.index()]; }

WriteResult device_packet_to_json(const PacketRef& packet, std::string& out) {
  ObjectWriter top(out);
  top.key(packet_key(packet));
  auto r = std::visit(
      [&out](auto* m) {
        return write_message(descriptor<std::remove_cvref_t<decltype(*m)>>(), &envelope(m), out);
      },
      packet);
  if (!r) return r;
  top.close();
  return {};
}

WriteResult mcu_app_to_json(const McuApp& m, std::string& out) { return to_json(m, out); }

std::expected<Value, WriteError> mcu_app_to_json_value(const McuApp& m) { return to_json_value(m); }

void json_insert_sensor_config(Object& sensor_config, std::string_view key, Value supplement) {
  auto [it, inserted] = sensor_config.try_emplace(std::string(key), Object{});
  Object* target = it->second.if_object();
  const Object* add = supplement.if_object();
  if (!target || !add) return;
  for (const auto& [k, v] : *add) target->try_emplace(k, v);
}

std::optional<std::string> packet_log_json(const PacketRef& packet) {
  auto object = envelope_object(packet);
  if (!object) return std::nullopt;
  if (auto* app_mcu = std::get_if<const AppMcu*>(&packet)) {
    supplement_sensor_config(envelope(*app_mcu), *object);
  }
  Value top = Object{{std::string(packet_key(packet)), Value(std::move(*object))}};
  prune(top);

  std::string out;
  const Object& obj = *top.if_object();
  const Object* env = obj.size() == 1 ? obj.begin()->second.if_object() : nullptr;
  auto msg_id = env ? env->find("msgId") : Object::const_iterator{};
  if (!env || msg_id == env->end()) {
    print(top, out);
    return out;
  }
  // The message id leads so that log lines can be matched up by eye.
  out.push_back('{');
  append_string(out, obj.begin()->first);
  out.append(":{", 2);
  append_string(out, msg_id->first);
  out.push_back(':');
  print(msg_id->second, out);
  for (auto it = env->begin(); it != env->end(); ++it) {
    if (it == msg_id) continue;
    out.push_back(',');
    append_string(out, it->first);
    out.push_back(':');
    print(it->second, out);
  }
  out.append("}}", 2);
  return out;
}

}  // namespace solvane::proto::json
