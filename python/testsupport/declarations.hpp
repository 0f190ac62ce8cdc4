// Every function of the test-support module, declared once as the module's
// own are (module/declarations.hpp): name, parameters with their C++ types
// and defaults, what it does, returns and raises. The implementations bind
// through these, the module's table publishes their text signatures, and
// its typed stub is written from them, so a test or example that scripts
// the simulated headband reads what each control does in its editor.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "binding/args.hpp"
#include "binding/declaration.hpp"
#include "binding/python.hpp"
#include "solvane/proto/wire.hpp"
#include "solvane/sim_headband/headband.hpp"
#include "solvane/sim_headband/records.hpp"

namespace solvane::py::testsupport {

// The module's instantiable class, for the class-instance kind.
struct TokenClass {
  static PyObject* type();  // null until the module is initialised
  // The name Python sees. echo_token's declared return text "Token" is written out separately and
  // must be changed along with it.
  static constexpr const char* name = "Token";
};

// What a read of Battery Level gives: bytes only, as args::ByteString takes
// them; left out, the one byte of a battery at the given level.
struct BatteryValue {
  // The Python type text published for a parameter of this kind, here for add_headband's
  // battery_value.
  static constexpr const char* py_type = "bytes";
  // Holds the bytes whether they came from the caller through convert or from from_default.
  proto::Bytes bytes;

  // Builds the value used when the argument is left out, from the hidden default's number.
  // hidden(kBatteryLevel, ...) passes 87, which gives the one-byte sequence {87}. The cast keeps
  // only the low 8 bits of level.
  static BatteryValue from_default(long long level) {
    return {proto::Bytes{static_cast<std::uint8_t>(level)}};
  }
};
// Converts a Python argument into a BatteryValue, with success reported as a bool.
bool convert(PyObject* o, BatteryValue& out);

}  // namespace solvane::py::testsupport

namespace solvane::py::decl::testsupport {

using args::ByteSequence;
using args::ByteString;
using args::Callable;
using args::TextList;
using args::U32List;
using py::testsupport::BatteryValue;
using std::int32_t;
using std::optional;
using std::string;
using std::uint16_t;
using std::uint32_t;
using std::uint64_t;
using std::uint8_t;
// A headband as add_headband names it.
using Handle = long long;

// Shorthand for the awaitable call kind, used by each operation of the awaitables section.
inline constexpr Call kAwait = Call::Awaitable;

// The headband's own defaults, which add_headband takes when an argument is
// left out: a headband with other defaults stops the build here.
inline constexpr const char* kHeadbandName = "Solvane-0001";
// Must equal the single byte of HeadbandSpec's default battery value; the static_assert two lines
// down stops the build if they differ.
inline constexpr std::uint8_t kBatteryLevel = 87;
// Comparing as string_view compares the characters and not the pointers, so any spec name other
// than "Solvane-0001" fails the build.
static_assert(sim_headband::HeadbandSpec{}.name == std::string_view(kHeadbandName));
// Bytes{kBatteryLevel} is a one-byte sequence, so the spec's default battery value must be exactly
// that byte. It is the same value from_default builds from add_headband's hidden default.
static_assert(sim_headband::HeadbandSpec{}.battery_value == sim_headband::Bytes{kBatteryLevel});

// The error of every control that names a headband.
#define SOLVANE_UNKNOWN_HANDLE "KeyError \"no headband N\" for a handle that names none."
// A control that takes the handle alone and has no error of its own.
#define SOLVANE_CONTROL(id, result, what)                                            \
  inline constexpr Function id {                                                     \
    {.name = #id, .returns = result, .doc = what, .raises = SOLVANE_UNKNOWN_HANDLE}, \
        arg<Handle>("handle")                                                        \
  }

// ---- argument kinds --------------------------------------------------------
// Each echo_ function converts its one argument with one kind of the
// binder's and returns what the conversion gave; argument errors are the
// binder's own ("argument 'value': ..." for a TypeError).

#define SOLVANE_ECHO(id, kind, result, what)                                                      \
  inline constexpr Function id {                                                                  \
    {.name = #id, .returns = result, .doc = "`value` converted by the " what}, arg<kind>("value") \
  }
// SOLVANE_ECHO makes a Function named by its identifier (#id), with the given return text and a
// doc formed by joining "`value` converted by the " with the text. For example, echo_text's doc
// becomes "`value` converted by the str kind: read as UTF-8, ...". The single parameter is always
// named "value".
SOLVANE_ECHO(echo_text, string, "str",
             "str kind: read as UTF-8, so that a lone surrogate raises UnicodeEncodeError.");
// The C++ type chooses the binder's kind; the stub's "int" is a separate text that must agree with
// it.
SOLVANE_ECHO(echo_u8, uint8_t, "int",
             "unsigned 8-bit kind: an int or any object with __index__ (a bool too, never a "
             "float or a str); OverflowError outside 0 to 255.");
// The ranges in these docs are the limits of the C++ types: 65535 for uint16_t, and 2**32 - 1 and
// 2**64 - 1 for the wider two.
SOLVANE_ECHO(echo_u16, uint16_t, "int", "unsigned 16-bit kind: as echo_u8, 0 to 65535.");
SOLVANE_ECHO(echo_u32, uint32_t, "int", "unsigned 32-bit kind: as echo_u8, 0 to 2**32 - 1.");
// uint64_t reaches 2**64 - 1, past what a signed 64-bit value holds, so this echo covers the top
// of the unsigned range.
SOLVANE_ECHO(echo_u64, uint64_t, "int", "unsigned 64-bit kind: as echo_u8, 0 to 2**64 - 1.");
// The only signed integer kind echoed here; its bounds are int32_t's own.
SOLVANE_ECHO(echo_i32, int32_t, "int",
             "signed 32-bit kind: as echo_u8, from -2**31 up to 2**31 - 1.");
// double selects the float kind; probe and make_band_power use the same kind for their real-valued
// defaults.
SOLVANE_ECHO(echo_float, double, "float",
             "float kind: any object with __float__ or __index__, never a str.");
// bool is its own kind. The integer kinds above take a bool through __index__, but this one does
// not take an int.
SOLVANE_ECHO(echo_bool, bool, "bool", "bool kind: True, False or a numpy.bool_, never an int.");
// ByteString and ByteSequence both publish "bytes" as their result, though they accept different
// arguments.
SOLVANE_ECHO(echo_bytes, ByteString, "bytes",
             "bytes kind: bytes or a subclass of it, never a bytearray.");
// The same kind carries probe's frame and, wrapped in optional, headband_queue_bt_answer's raw.
SOLVANE_ECHO(echo_byte_seq, ByteSequence, "bytes",
             "byte-sequence kind: bytes, a bytearray or any sequence of ints 0 to 255 (never a "
             "str), read item by item whatever its length claims.");
// TextList also carries make_sample's tags and sleep_fail's causes, both with an empty() default.
SOLVANE_ECHO(echo_text_list, TextList, "list[str]",
             "text-list kind: any sequence of str, never a str, read item by item whatever its "
             "length claims.");
// Wrapping a type in optional makes None a value; the none() defaults in this file appear only on
// such optional types.
SOLVANE_ECHO(echo_optional_u32, optional<uint32_t>, "int | None",
             "optional unsigned 32-bit kind: None, or what echo_u32 takes.");
// Instance is parameterised on the class descriptor TokenClass, whose name and type the kind
// reads.
SOLVANE_ECHO(echo_token, args::Instance<py::testsupport::TokenClass>, "Token",
             "class-instance kind: a Token instance, the same object.");
// The Callable kind appears again as call_in_operation's fn, where it has a narrower stub type.
SOLVANE_ECHO(echo_callable, Callable, "object",
             "callable kind: any object, unchecked (as the callback setters store theirs), the "
             "same object.");
#undef SOLVANE_ECHO

// Three required parameters, then timeout_seconds defaulting to real(15.0). The default comes
// last, because a required parameter may not follow a defaulted one.
inline constexpr Function probe{
    {.name = "probe",
     .returns = "tuple[str, int, bytes, float]",
     .doc = "The four arguments as converted, for the binder's rules on a request-shaped "
            "signature: count and keyword errors are raised before any argument is converted, "
            "and conversion stops at the first bad argument, in signature order."},
    arg<string>("device_id"),
    arg<uint32_t>("msg_id"),
    arg<ByteSequence>("frame"),
    arg<double>("timeout_seconds", real(15.0))};

// ---- classes ---------------------------------------------------------------

inline constexpr Function make_sample{
    {.name = "make_sample",
     .returns = "Sample",
     .doc = "A new Sample holding the given values; Sample itself cannot be called."},
    arg<uint32_t>("seq"),
    arg<string>("label"),
    arg<TextList>("tags", empty())};

// Only sample_seq fills the third text; label and tags leave it null.
inline constexpr Attribute sample_seq{"seq", "int", "Sequence number",
                                      "`seq` as make_sample was given it."};
// "str" is the type text reported for Sample.label.
inline constexpr Attribute sample_label{"label", "str", nullptr,
                                        "`label` as make_sample was given it."};
// A new list on every read means changing the returned list does not change the Sample.
inline constexpr Attribute sample_tags{"tags", "list[str]", nullptr,
                                       "`tags` as make_sample was given them, in a new list on "
                                       "every read."};

// ---- awaitables ------------------------------------------------------------
// Each runs its operation on a runtime worker. Those that sleep count
// toward completed_count once they have slept their time out, whatever they
// resolve to; cancelled before, they do not.

inline constexpr Function sleep_return{{.name = "sleep_return",
                                        .call = kAwait,
                                        .returns = "str",
                                        .doc = "Resolves to `value` after `ms` milliseconds."},
                                       arg<uint32_t>("ms"),
                                       arg<string>("value")};

// fn has an empty brace default and a third text, "Callable[[], object]", which gives the stub a
// narrower type than the Callable kind's "object".
inline constexpr Function call_in_operation{
    {.name = "call_in_operation",
     .call = kAwait,
     .returns = "str",
     .doc = "Calls `fn()` from inside an operation, on a runtime worker where no event loop "
            "runs, as a callback delivery would, and resolves to str() of its result; an "
            "exception it raises fails the awaitable as it is. It does not count toward "
            "completed_count."},
    arg<Callable>("fn", {}, "Callable[[], object]")};

// tuple[()] is how the stub writes the empty tuple this resolves to.
inline constexpr Function sleep_unit{{.name = "sleep_unit",
                                      .call = kAwait,
                                      .returns = "tuple[()]",
                                      .doc = "Resolves to () after `ms` milliseconds."},
                                     arg<uint32_t>("ms")};

// The second entry's size is the largest 64-bit unsigned value, and its time text is empty.
inline constexpr Function sleep_list{
    {.name = "sleep_list",
     .call = kAwait,
     .returns = "list[tuple[str, int, str]]",
     .doc = "Resolves after `ms` milliseconds to two fixed object-store listing entries, as "
            "list_oss_objects gives them: [(\"records/a.bin\", 12, "
            "\"2026-01-02T03:04:05.000Z\"), (\"records/b.zip\", 2**64 - 1, \"\")]."},
    arg<uint32_t>("ms")};

// NoReturn: this awaitable never resolves to a value. Of the three failing sleeps, this one fails
// through the system's own failure and surfaces as RuntimeError with only the outermost text.
inline constexpr Function sleep_fail{
    {.name = "sleep_fail",
     .call = kAwait,
     .returns = "NoReturn",
     .doc = "Fails after `ms` milliseconds with a failure of the system's own, `message` with "
            "`causes` behind it: the awaitable raises RuntimeError with the outermost text, "
            "`message`, alone."},
    arg<uint32_t>("ms"),
    arg<string>("message"),
    arg<TextList>("causes", empty())};

// The route for a C++ exception inside an operation. With message "x", the text is "operation
// failed with an internal error: x"; with an empty message, "unknown error".
inline constexpr Function sleep_invariant{
    {.name = "sleep_invariant",
     .call = kAwait,
     .returns = "NoReturn",
     .doc = "Throws a C++ exception with `message` inside the operation after `ms` "
            "milliseconds, as a broken invariant would: the awaitable raises InternalError "
            "(internal_error_types()[0]) with the text \"operation failed with an internal "
            "error: \" and `message`, or \"unknown error\" for an empty one."},
    arg<uint32_t>("ms"),
    arg<string>("message")};

// The route for a Python exception made on the worker: the same ValueError reaches the awaiting
// code without being wrapped.
inline constexpr Function sleep_value_error{
    {.name = "sleep_value_error",
     .call = kAwait,
     .returns = "NoReturn",
     .doc = "Fails after `ms` milliseconds with ValueError(`message`), made on the worker "
            "under the interpreter lock as a parser inside an operation would: the awaitable "
            "raises that exception as it is."},
    arg<uint32_t>("ms"),
    arg<string>("message")};

// No parameters. The count covers only the sleep_ operations, which is why call_in_operation stays
// out of it.
inline constexpr Function completed_count{
    {.name = "completed_count",
     .returns = "int",
     .doc = "How many sleep_ operations of this process have slept their time out; taken "
            "before and after, it tells whether a cancelled one still ran."}};

// ---- the runtime -----------------------------------------------------------

inline constexpr Function runtime_started{
    {.name = "runtime_started",
     .returns = "bool",
     .doc = "Whether the SDK's task runtime has started in this process: it starts at its "
            "first use, not at import."}};

// Pairs with release_blocking_pool. A second hold before the release raises, so a test must
// release before holding again.
inline constexpr Function hold_blocking_pool{
    {.name = "hold_blocking_pool",
     .doc = "Makes every thread of the runtime's blocking pool wait until "
            "release_blocking_pool, and returns once all of them wait: blocking work posted "
            "meanwhile (an audio upload's digests) stays queued, so that a test holds an "
            "operation at such a step without racing it.",
     .raises = "RuntimeError \"the blocking pool is held already\" while it is held."}};

// Safe to call unpaired: with the pool not held it does nothing, so a test's cleanup can call it
// anyway.
inline constexpr Function release_blocking_pool{
    {.name = "release_blocking_pool",
     .doc = "Lets the blocking pool's threads go on, and with them the work queued while it "
            "was held. Does nothing when the pool is not held."}};

// ---- log records -----------------------------------------------------------

inline constexpr const char* kLevelError = "ValueError \"level must be from 0 to 5\".";

// Valid levels are 0 to 5. Level 0 and level 5 pass the check but write nothing; anything above 5
// raises kLevelError.
inline constexpr Function emit_log{
    {.name = "emit_log",
     .doc = "Writes one record to the SDK's log from a runtime worker and returns once it is "
            "written, with the interpreter lock released so that the log bridge can hand it to "
            "Python's logger of `target` (\"::\" read as \".\"), located in the test-support "
            "module's source. `level` is 1 Error, 2 Warn, 3 Info, 4 Debug or 5 Trace; 0 (off) "
            "and Trace, above what the bridge forwards, write nothing.",
     .raises = kLevelError},
    arg<uint8_t>("level"),
    arg<string>("target"),
    arg<string>("message")};

// Same parameters and level check as emit_log; only the writing thread and the missing source
// location differ.
inline constexpr Function emit_log_here{
    {.name = "emit_log_here",
     .doc = "Writes one record as emit_log does, but on the calling thread, which holds the "
            "interpreter lock, and without a source location.",
     .raises = kLevelError},
    arg<uint8_t>("level"),
    arg<string>("target"),
    arg<string>("message")};

// Each task writes every 0.2 ms, so with tasks 4 the log gets about 20 records each millisecond
// until the storms are stopped.
inline constexpr Function start_log_storm{
    {.name = "start_log_storm",
     .doc = "Starts `tasks` runtime tasks that each write an Info record \"storm record N\" "
            "under `target` every 0.2 ms until stop_log_storms: a runtime busy logging while "
            "the process exits or forks."},
    arg<string>("target"),
    arg<uint32_t>("tasks")};

// Stops all storms at once; no handle singles one out, so it takes no parameters.
inline constexpr Function stop_log_storms{
    {.name = "stop_log_storms",
     .doc = "Ends every storm started so far, each after its record under way, so that a "
            "test's storm does not load the tests after it."}};

// The threads run until stop_thread_state_churn; a test that starts them should stop them before
// it ends.
inline constexpr Function start_thread_state_churn{
    {.name = "start_thread_state_churn",
     .doc = "Starts `threads` threads of the system that enter Python over and over until "
            "stop_thread_state_churn, each entry making and deleting a Python thread state "
            "for its thread, as a platform thread's entry does: threads busy making thread "
            "states while the process forks."},
    arg<uint32_t>("threads")};

// Returns only after the threads have ended, so no thread state is being made once it returns.
inline constexpr Function stop_thread_state_churn{
    {.name = "stop_thread_state_churn",
     .doc = "Ends the threads of start_thread_state_churn and returns once they have ended."}};

// Meaningful only when read from a fork hook that runs after the SDK's before-fork hook.
inline constexpr Function thread_state_gate_closed{
    {.name = "thread_state_gate_closed",
     .returns = "bool",
     .doc = "Whether the gate inside which the SDK's threads make their Python thread states "
            "is closed for a fork: read in a fork hook that runs after the SDK's before-fork "
            "hook, it tells whether the gate is closed during that fork (for a fork nested in "
            "another, the outer one closed it)."}};

// Cannot be undone: the refusal lasts as long as the process, so it belongs in a process of its
// own.
inline constexpr Function refuse_thread_states{
    {.name = "refuse_thread_states",
     .doc = "From now on, for the life of the process, every raw allocation by a thread that "
            "has no Python thread state fails: a thread of the system can no longer make its "
            "thread state."}};

// ---- internal errors and the catalogue -------------------------------------

inline constexpr Function internal_error_types{
    {.name = "internal_error_types",
     .returns = "tuple[type[Exception], type[BaseException]]",
     .doc = "(InternalError, InternalFault): what the SDK raises when an awaitable's "
            "operation, or a synchronous call, broke an internal invariant. InternalFault "
            "derives from BaseException only, so that `except Exception` does not swallow it.",
     .raises = "RuntimeError \"solvane_sdk is not initialised\" before solvane_sdk's "
               "initialisation has made them."}};

// The synchronous counterpart of sleep_invariant: the same kind of C++ exception, but surfacing as
// InternalFault, and with message as the whole text.
inline constexpr Function raise_fault{
    {.name = "raise_fault",
     .returns = "NoReturn",
     .doc = "Throws a C++ exception with `message` behind the guard every function of the "
            "module goes through, as a broken invariant in a synchronous call would: raises "
            "InternalFault (internal_error_types()[1]) with `message` as its text."},
    arg<string>("message")};

// Lists classes first, then functions. A class entry has None for its text signature and "class"
// as its call text.
inline constexpr Function catalogue{
    {.name = "catalogue",
     .returns = "list[tuple[str, str | None, str, bool]]",
     .doc = "solvane_sdk's catalogue, its classes and then its functions in the order the "
            "module adds them: (name, text signature or None for a class, \"class\", \"sync\" "
            "or \"awaitable\", whether it is built and published)."}};

// ---- device frames ---------------------------------------------------------

inline constexpr Function mcu_frame{
    {.name = "mcu_frame",
     .returns = "bytes",
     .doc = "The frame the headband's MCU would notify around the McuApp message `json`, "
            "written in the protocol's JSON form as the Mcu2App body of the message-JSON "
            "callback ({\"msgId\": 7, \"batteryStatus\": {\"level\": 80}}): bytes to hand "
            "to did_receive_data.",
     .raises = "ValueError with the JSON reader's text."},
    arg<string>("json")};

// Same contract as mcu_frame, on the BT chip's message types.
inline constexpr Function bt_frame{
    {.name = "bt_frame",
     .returns = "bytes",
     .doc = "The frame the headband's BT chip would notify around the BtApp message `json` "
            "(the Bt2App body), as mcu_frame does for the MCU.",
     .raises = "ValueError with the JSON reader's text."},
    arg<string>("json")};

// Each band defaults to real(0), so make_band_power() with no arguments gives a band power of all
// zeros.
inline constexpr Function make_band_power{
    {.name = "make_band_power",
     .returns = "solvane_sdk.EEGBandPower",
     .doc = "An EEGBandPower with the given band powers and every other attribute 0 "
            "(total_power too), for its text form."},
    arg<double>("delta", real(0)),
    arg<double>("theta", real(0)),
    arg<double>("alpha", real(0)),
    arg<double>("beta", real(0)),
    arg<double>("gamma", real(0))};

// ---- the simulated platform and headbands ----------------------------------

inline constexpr Function install_platform{
    {.name = "install_platform",
     .doc = "Puts the simulated Bluetooth platform, with one radio that is on, under the SDK. "
            "Once per process: later calls do nothing."}};

// The state-change texts come from the adapter-state callback, not from this function.
inline constexpr Function set_radio_on{
    {.name = "set_radio_on",
     .doc = "Turns the simulated radio on or off; the adapter hears of it as a state change, "
            "which the adapter-state callback reports as \"PoweredOn\" or \"PoweredOff\"."},
    arg<bool>("on")};

// The address default is read from HeadbandSpec's own default and cast to long long for integer().
// name and battery_value use the constants pinned by the static_asserts above, so the published
// defaults match the spec. battery_value's default is hidden: the stub shows the text "one byte,
// 87: ..." and no literal, and from_default(87) makes the value. nights defaults to 0, so no
// records are stored.
inline constexpr Function add_headband{
    {.name = "add_headband",
     .returns = "int",
     .doc =
         "Adds a simulated headband and returns its handle, which every headband_ function "
         "takes; it does not advertise until told (headband_advertise). `address` is its "
         "Bluetooth address, C0:FF:EE:00:00:01 by default, and its device id the address as "
         "text (headband_device_id); `name` is the name it advertises, also the device name "
         "of the BT chip's device information; `battery_value` is what a read of its Battery Level "
         "gives, and its first byte the level the MCU's battery status reports (0 when "
         "empty).\n\n"
         "`nights` plausible nights (at most 366) are stored on it as ready sleep records 1 "
         "to `nights`, one night apart from 1 December 2026, 22:30 UTC, as a headband that "
         "has been worn would hold them (see headband_store_record).",
     .raises = "ValueError \"nights must be from 0 to 366\"."},
    arg<uint64_t>("address", integer(static_cast<long long>(sim_headband::HeadbandSpec{}.address))),
    arg<string>("name", str(kHeadbandName)),
    arg<BatteryValue>("battery_value", hidden(kBatteryLevel, "one byte, 87: a battery at 87 %")),
    arg<uint32_t>("nights", integer(0))};

// An unknown handle is ignored here and raises nothing, unlike the other headband_ functions.
inline constexpr Function remove_headband{
    {.name = "remove_headband",
     .doc = "Ends the headband: a headband_keep_streaming thread of it stops, a value being "
            "written to it is handled to the end, and from then on it answers nothing and the "
            "handle names no headband. The simulated peripheral stays on the platform under its "
            "address until a headband is added there again. A handle that names no headband is "
            "ignored."},
    arg<Handle>("handle")};

SOLVANE_CONTROL(headband_device_id, "str",
                "The headband's device id, its address as upper-case text (\"C0:FF:EE:00:00:01\"): "
                "what a scan reports and connect_ble takes.");

// rssi is an int32_t in the signature; only 16 bits of it are kept, and it defaults to -50.
inline constexpr Function headband_advertise{
    {.name = "headband_advertise",
     .doc = "Makes the headband advertise once, as a scan would see it: its name and the "
            "Solvane service, at a signal strength of `rssi` dBm (kept to 16 bits).",
     .raises = SOLVANE_UNKNOWN_HANDLE},
    arg<Handle>("handle"),
    arg<int32_t>("rssi", integer(-50))};

// A write held by headband_hold_writes fails here; release through headband_release_held first if
// it is to go through.
SOLVANE_CONTROL(headband_drop_link, "None",
                "Drops the link now, as when the headband goes out of range: the SDK reports the "
                "device \"Disconnected\" and ends its pending requests, and a write held by "
                "headband_hold_writes fails undelivered.");

// ---- scripted faults -------------------------------------------------------

inline constexpr Function headband_script{
    {.name = "headband_script",
     .doc = "Scripts how the headband's replies to one kind of request misbehave, from now on "
            "until headband_clear_scripts (a later script of the same kind replaces it). "
            "`chip` is \"mcu\" or \"bt\"; `kind` is a request kind as headband_requests lists "
            "it after the chip's prefix: the name of the request's first field "
            "(\"get_battery_status\", \"sensor_config\", \"sleep_record\", \"audio_resource\", "
            "...), or \"sync_time\" for a bare time sync; a kind no request has never applies. "
            "`none`: no reply at all. `error_code`: the reply carries that error code (an "
            "McuErrorCode or BtErrorCode number) beside its body. `undecodable`: a well-framed "
            "reply whose payload does not decode. `hold`: the reply is kept, past any deadline, "
            "until headband_release_held (headband_held_replies counts it). `duplicate`: the "
            "reply comes twice.\n\n"
            "Answers queued with headband_queue_bt_answer go ahead of any script, and the "
            "packets and chunks of an upload are never answered.",
     .raises = "ValueError \"chip must be 'mcu' or 'bt'\"; " SOLVANE_UNKNOWN_HANDLE},
    arg<Handle>("handle"),
    arg<string>("chip"),
    arg<string>("kind"),
    arg<optional<int32_t>>("error_code", none()),
    arg<bool>("hold", flag(false)),
    arg<bool>("none", flag(false)),
    arg<bool>("duplicate", flag(false)),
    arg<bool>("undecodable", flag(false))};

// Held replies outlive the scripts, so headband_release_held is still needed to send them.
SOLVANE_CONTROL(headband_clear_scripts, "None",
                "Drops every script: the headband answers every request itself again. Replies "
                "held already stay held until headband_release_held.");

// A reply is counted a moment after its request arrives, so poll this count before releasing.
SOLVANE_CONTROL(headband_held_replies, "int",
                "How many replies a script with hold=True holds now. A reply is held a moment "
                "after its request arrives (headband_requests lists it first): wait for the count "
                "before headband_release_held, or the release comes too early and the reply stays "
                "held.");

// Releases both held replies and held writes; the hold=True script stays in force unless it is
// cleared first.
SOLVANE_CONTROL(headband_release_held, "None",
                "Sends every held reply and completes every held write now, each as it would "
                "have gone. A script with hold=True stays in force: clear it first "
                "(headband_clear_scripts) unless later replies of its kind are to be held too.");

// With after 0 the very next write is held. This function and headband_fail_writes share one
// pending fault, so a count given to either replaces the other's pending one.
inline constexpr Function headband_hold_writes{
    {.name = "headband_hold_writes",
     .doc = "Once `after` more values have been written to the headband (each piece of a "
            "frame written in pieces is a value), holds the next write: it stays under way, "
            "undelivered, until headband_release_held, or fails undelivered when the link "
            "drops. One write only; those after it go through. A call with a count replaces a "
            "fault of headband_hold_writes or headband_fail_writes still waiting for its "
            "count.",
     .raises = SOLVANE_UNKNOWN_HANDLE},
    arg<Handle>("handle"),
    arg<uint32_t>("after", integer(0))};

// Counts a write only once it is under way, so 0 right after headband_hold_writes does not mean
// the hold was dropped.
SOLVANE_CONTROL(headband_held_writes, "int",
                "How many writes to the headband are held now (by headband_hold_writes, once the "
                "held write is under way).");

// With pieces 0, failing starts at the next write and continues until another hold or fail call
// takes effect.
inline constexpr Function headband_fail_writes{
    {.name = "headband_fail_writes",
     .doc = "Makes the headband's writes fail once `pieces` more values have been written "
            "(each piece of a frame written in pieces is a value): each write after that "
            "completes with the platform error 0x80004005 \"simulated failure\", undelivered, "
            "until another headband_hold_writes or headband_fail_writes takes effect. A call "
            "with a count replaces a fault of "
            "headband_hold_writes or headband_fail_writes still waiting for its count.",
     .raises = SOLVANE_UNKNOWN_HANDLE},
    arg<Handle>("handle"),
    arg<uint32_t>("pieces", integer(0))};

// ---- sensor streams --------------------------------------------------------

inline constexpr Function headband_stream_for{
    {.name = "headband_stream_for",
     .returns = "int",
     .doc = "Notifies `ms` of device time of the streams switched on, at once; returns the "
            "frame count.\n\n"
            "What the sensor configuration switched on is sent, one notification a frame, "
            "and device time moves on by `ms`: EEG in packets of 25 samples of a 10 Hz sine of "
            "50 \xC2\xB5V at the configured rate (samples that do not fill a packet go with the "
            "next call); IMU as one packet of the whole samples taken of a headband at rest (the "
            "part of a sample not yet taken goes with the next call); PPG as one report for each "
            "report period (1 s, or 200 ms at 5 Hz) that ends in the call, stamped with the "
            "period's start (a period begun in one call ends in a later one), "
            "with the contact on the skin and a heart rate of 60 bpm, with the HRV mode bit the "
            "RR intervals (940 to 1060 ms) of the beats of its period and with the SpO2 bit an "
            "SpO2 of 96 to 98 %, each with a confidence of 90. The content follows from device "
            "time alone, so every run gives the same, and the same device time gives the same "
            "data whatever the steps: 6 s at 5 Hz is 30 PPG reports in 100 ms steps as in one "
            "6 s step. A new setting of a sensor drops what its old setting left unsent.\n\n"
            "The notification channel holds 16 frames (about 1.6 s of EEG): of a call that "
            "sends more, those the module has not taken yet are lost, oldest first, and the log "
            "says so at Warn under `qx_ble_core.connect` (\"Lost N notifications while the "
            "notification task fell behind device=...\"). Stream a long period in steps, each "
            "once the data of the step before has arrived (as examples/demo.py does).",
     .raises = SOLVANE_UNKNOWN_HANDLE},
    arg<Handle>("handle"),
    arg<uint32_t>("ms")};

// With the defaults, each round sends 100 ms of device time and then waits 10 ms of real time.
// Device time therefore runs up to ten times faster than the clock, less the time each send takes.
inline constexpr Function headband_keep_streaming{
    {.name = "headband_keep_streaming",
     .doc = "Streams as headband_stream_for(handle, ms) does, then waits `pause_ms` of real "
            "time, and so on, on a thread of its own until the headband is removed or the "
            "process ends, as a device streams whatever the application is doing (exiting "
            "included). A call while it streams does nothing.",
     .raises = SOLVANE_UNKNOWN_HANDLE},
    arg<Handle>("handle"),
    arg<uint32_t>("ms", integer(100)),
    arg<uint32_t>("pause_ms", integer(10))};

// A sensor whose part was never written has none, so a fresh headband's configuration carries no
// sensor parts.
inline constexpr Function headband_sensor_config{
    {.name = "headband_sensor_config",
     .returns = "str",
     .doc = "The headband's sensor configuration, by which headband_stream_for streams and "
            "which a get_sensor_config request answers, as the SensorConfig message in the "
            "protocol's JSON form.\n\n"
            "Each configuration written sets the sensors whose parts it carries, each part "
            "replacing that sensor's part whole (an unsubscribe's part switches it off), and "
            "leaves the other sensors as they are; a sensor whose part was never written has "
            "none.",
     .raises = "ValueError \"sensor config has no JSON form\" for an enum value without a "
               "name; " SOLVANE_UNKNOWN_HANDLE},
    arg<Handle>("handle")};

// ---- what the headband received --------------------------------------------

SOLVANE_CONTROL(headband_requests, "list[str]",
                "The kinds of the requests the headband has decoded, in order, each prefixed "
                "with its chip: \"mcu.get_device_info\", \"bt.get_audio_list_page\", ... (see "
                "headband_script). An upload's packets and chunks are there too, as "
                "\"bt.audio_resource\".");

// Both logs keep 8192 entries, so after a long run a test sees only the most recent values, oldest
// first.
SOLVANE_CONTROL(headband_written, "list[bytes]",
                "The last 8192 values written to the headband's write characteristic, oldest "
                "first, as they were written: a frame written in pieces is several values, and a "
                "failed write is not there, nor a held one until it is released.");

// A frame whose payload does not decode is still recorded, as {"undecodable": reason}, so the
// count matches the frames received whole.
SOLVANE_CONTROL(headband_received, "list[str]",
                "The last 8192 frames the headband received whole, in order, in the JSON form the "
                "packet log writes ({\"App2Mcu\": {...}} or {\"App2Bt\": {...}}); "
                "{\"undecodable\": reason} for a payload that does not decode.");

// ---- the BT chip's resources -----------------------------------------------

inline constexpr Function headband_audio_catalog{
    {.name = "headband_audio_catalog",
     .doc = "Replaces the BT chip's audio catalog with `resources_json`, a JSON array of "
            "AudioResourceInfo messages in the protocol's JSON form ([{\"resourceId\": 1, "
            "\"type\": \"AUDIO_RESOURCE_WAKE_MUSIC\", \"displayName\": \"r1\"}, ...]). The "
            "catalog is kept in resource-id order, and uploaded files it no longer lists are "
            "forgotten. Its version starts at 1; `version` None moves it on by one.",
     .raises = "ValueError \"resources_json must hold a JSON array\", the JSON reader's text "
               "(its line and column within `resources_json`), \"a catalog lists each resource "
               "id once\", \"a catalog version is never 0\" or \"the audio catalog does not fit "
               "one frame\"; " SOLVANE_UNKNOWN_HANDLE},
    arg<Handle>("handle"),
    arg<string>("resources_json"),
    arg<optional<uint32_t>>("version", none())};

// Same contract as headband_audio_catalog; the error texts differ only in naming the UI catalog.
inline constexpr Function headband_ui_catalog{
    {.name = "headband_ui_catalog",
     .doc = "Replaces the BT chip's UI catalog with `resources_json`, a JSON array of "
            "UiResourceInfo messages in the protocol's JSON form, as headband_audio_catalog "
            "does for audio.",
     .raises = "ValueError \"resources_json must hold a JSON array\", the JSON reader's text, "
               "\"a catalog lists each resource id once\", \"a catalog version is never 0\" or "
               "\"the UI catalog does not fit one frame\"; " SOLVANE_UNKNOWN_HANDLE},
    arg<Handle>("handle"),
    arg<string>("resources_json"),
    arg<optional<uint32_t>>("version", none())};

// The JSON leaves out "resources" when the catalog is empty, so a reader must treat a missing key
// as an empty list.
inline constexpr Function headband_audio_list{
    {.name = "headband_audio_list",
     .returns = "str",
     .doc = "The audio catalog now, uploads and deletions included, as the AudioResourceList "
            "message in the protocol's JSON form: {\"resources\": [...], \"version\": n}, with "
            "no \"resources\" when it is empty.",
     .raises = "ValueError \"the audio catalog holds an enum value without a "
               "name\"; " SOLVANE_UNKNOWN_HANDLE},
    arg<Handle>("handle")};

// Every switch has a default, so a call with the handle alone restores them all; that is how a
// left-out switch takes its default rather than its earlier value.
inline constexpr Function headband_audio_switches{
    {.name = "headband_audio_switches",
     .doc =
         "Sets how the BT chip's audio side behaves, every switch at once (one left out "
         "takes its default, not its earlier value). `paging` off answers an audio page "
         "request with ERR_NOT_SUPPORTED, as a headband without the paged catalog does. `session` "
         "off answers an upload start with session 0: the upload then goes in plain chunks. "
         "`max_packet_data_len`, `max_window_packets` (at most 32, the width of the "
         "received bitmap), `ack_threshold` and `max_window_length` are announced in the "
         "answer to an upload start, 0 leaving one unannounced, and windows beyond those "
         "announced are refused. `bump_version_after_pages` moves the catalog version on, "
         "once, after that many more audio pages have been served (0 counts as 1), as when "
         "the catalog changes between two pages.",
     .raises = "ValueError \"a window holds at most 32 packets, the received bitmap's "
               "width\"; " SOLVANE_UNKNOWN_HANDLE},
    arg<Handle>("handle"),
    arg<bool>("paging", flag(true)),
    arg<bool>("session", flag(true)),
    arg<uint32_t>("max_packet_data_len", integer(0)),
    arg<uint32_t>("max_window_packets", integer(0)),
    arg<uint32_t>("ack_threshold", integer(0)),
    arg<uint32_t>("max_window_length", integer(0)),
    arg<optional<uint32_t>>("bump_version_after_pages", none())};

// Indexes count from 0 within the window. A new call replaces the set and does not add to it.
inline constexpr Function headband_lose_packets{
    {.name = "headband_lose_packets",
     .doc = "The first upload window begun from now on loses its packets of these `indexes` "
            "(counted from 0 in the window): each on its first sending only, or with "
            "`every_attempt` on every sending, so that the window's commits never succeed. The "
            "loss ends when another window begins; a call replaces the loss set before.",
     .raises = SOLVANE_UNKNOWN_HANDLE},
    arg<Handle>("handle"),
    arg<U32List>("indexes"),
    arg<bool>("every_attempt", flag(false))};

// json and raw default to none() on optional types, and none defaults to flag(false), so the
// signature lets all three be left out. The exactly-one rule is checked when the function runs.
inline constexpr Function headband_queue_bt_answer{
    {.name = "headband_queue_bt_answer",
     .doc = "Queues an answer of the BT chip: the next BT request that is not a packet or a "
            "chunk of an upload takes the oldest queued answer in place of the headband's own, "
            "ahead of any script, and with none queued the headband answers itself. Give "
            "exactly one: `json`, a BtApp message in the protocol's JSON form (a msgId of 0 or "
            "none takes the request's); `raw`, payload bytes sent in a frame as given, for "
            "values a message cannot hold; or none=True, no answer at all.",
     .raises = "ValueError \"give exactly one of json, raw or none=True\", the JSON reader's "
               "text, or \"a frame carries at most 65535 payload bytes\"; " SOLVANE_UNKNOWN_HANDLE},
    arg<Handle>("handle"),
    arg<optional<string>>("json", none()),
    arg<optional<ByteSequence>>("raw", none()),
    arg<bool>("none", flag(false))};

// Returns None once the catalog stops listing the resource, even if an upload completed under that
// id.
inline constexpr Function headband_stored_audio{
    {.name = "headband_stored_audio",
     .returns = "bytes | None",
     .doc = "The file an upload completed under `resource_id`, while the audio catalog lists "
            "it; None otherwise.",
     .raises = SOLVANE_UNKNOWN_HANDLE},
    arg<Handle>("handle"),
    arg<uint32_t>("resource_id")};

// ---- the paced link --------------------------------------------------------

inline constexpr Function headband_pace_link{
    {.name = "headband_pace_link",
     .doc = "Paces the link to the headband from now on: writes and notifications share it, "
            "in the order they are sent, at `rate_bytes_per_s`, each taken and completed on a "
            "grid of connection events `interval_ms` apart; a rate of 0 turns pacing off. "
            "Change it while the link is idle: items already waiting keep their times.",
     .raises = "ValueError \"interval_ms must be between 0 and 4000\", \"link pacing needs a "
               "finite, non-negative rate\" or \"link pacing needs a positive connection "
               "interval\" (a rate with an interval of 0); " SOLVANE_UNKNOWN_HANDLE},
    arg<Handle>("handle"),
    arg<double>("rate_bytes_per_s"),
    arg<double>("interval_ms")};

// Clears only the trace; the pacing set by headband_pace_link stays in force.
SOLVANE_CONTROL(headband_link_trace_reset, "None",
                "Empties the paced link's trace (headband_link_trace).");

// Each tuple pairs the item's kind with its size in bytes, in the order the link took them.
SOLVANE_CONTROL(headband_link_trace, "list[tuple[str, int]]",
                "What the link carried while paced, since the last reset, in the order it took "
                "them: (\"write\" or \"notification\", bytes).");

// Raises ValueError when pacing is off, so call it only after a headband_pace_link with a non-zero
// rate.
inline constexpr Function headband_link_floor{
    {.name = "headband_link_floor",
     .returns = "float",
     .doc = "The seconds the traced items take on the link as paced now, the first sent at a "
            "connection event and each next one the moment the one before completed: the "
            "floor that a paced run, with host time between the items, cannot beat.",
     .raises = "ValueError \"the link is not paced\"; " SOLVANE_UNKNOWN_HANDLE},
    arg<Handle>("handle")};

// ---- the MCU's sleep records -----------------------------------------------

inline constexpr Function headband_store_record{
    {.name = "headband_store_record",
     .doc = "Stores a plausible night on the headband: metric series, events and a summary. "
            "It becomes a ready record under the headband's serial number and firmware, in "
            "place of one of the same id: `minutes` of heart rate, SpO2, HRV and sleep-stage "
            "series sampled every `period_s` seconds, the session's state changes with one "
            "five-minute pause in a night of 30 minutes or more, and a summary. The same "
            "arguments give the same bytes.",
     .raises = "ValueError \"record ids start at 1\", \"minutes must be from 1 to 1440\", "
               "\"period_s must be from 1 to 3600\" or \"the record list does not fit one "
               "frame\"; " SOLVANE_UNKNOWN_HANDLE},
    arg<Handle>("handle"),
    arg<uint32_t>("record_id"),
    arg<uint64_t>("start_time_ms"),
    arg<uint32_t>("minutes", integer(sim_headband::NightSpec{}.minutes)),
    arg<uint32_t>("period_s", integer(sim_headband::NightSpec{}.period_s))};

// For a 100-byte file the CRC covers bytes 0 to 67; a 20-byte file, shorter than 32, is covered
// whole.
inline constexpr Function headband_store_record_file{
    {.name = "headband_store_record_file",
     .doc = "Stores the given container bytes as a record, damaged or not: a ready record in "
            "place of one of the same id, listed with the file's size and the content CRC a "
            "headband computes (the CRC-32 of all but the last 32 bytes, of all of a shorter "
            "file).",
     .raises =
         "ValueError \"a record file holds at most 4294967295 bytes\", \"record ids "
         "start at 1\" or \"the record list does not fit one frame\"; " SOLVANE_UNKNOWN_HANDLE},
    arg<Handle>("handle"),
    arg<uint32_t>("record_id"),
    arg<uint64_t>("start_time_ms"),
    arg<ByteString>("file")};

// None covers both a record never stored and one deleted.
inline constexpr Function headband_record_file{
    {.name = "headband_record_file",
     .returns = "bytes | None",
     .doc = "The stored container of a record, or None when the headband has none (never "
            "stored, or deleted).",
     .raises = SOLVANE_UNKNOWN_HANDLE},
    arg<Handle>("handle"),
    arg<uint32_t>("record_id")};

// Lists ids in deletion order, including any id deleted more than once.
SOLVANE_CONTROL(headband_deleted_records, "list[int]",
                "Ids of the records the app deleted (delete_record), in the order of deletion.");

// Unlike headband_deleted_records, each id is listed once however many times the sync is
// confirmed.
SOLVANE_CONTROL(headband_confirmed_records, "list[int]",
                "Ids of the records whose sync the app has confirmed "
                "(confirm_record_sync_complete), each once, in order.");

#undef SOLVANE_CONTROL
#undef SOLVANE_UNKNOWN_HANDLE

}  // namespace solvane::py::decl::testsupport
