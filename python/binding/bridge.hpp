// Awaitables: an operation on the shared task runtime, seen from Python as
// an asyncio future on the caller's running event loop.
//
// The future is created on the caller's thread. The operation runs on
// runtime workers without the interpreter lock; its outcome is handed to the
// loop thread from a blocking-pool thread through call_soon_threadsafe, and
// only the loop thread changes the future's state. Outcomes that end while
// a hand-over waits for the interpreter lock go with it, one wake-up per
// loop. Cancelling the future drops the operation at its next suspension
// point and discards its outcome; effects already made (a frame already
// written) stay, and the awaitable lets go of its Python objects at once.
#pragma once

#include <asio/awaitable.hpp>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <tuple>
#include <variant>
#include <vector>

#include "binding/ref.hpp"

namespace solvane::py::bridge {

// What an operation resolves to in Python: () for Unit, str for text, a list
// of (str, int, str) for object entries.
struct Unit {};
using ObjectEntry = std::tuple<std::string, std::uint64_t, std::string>;
using Value = std::variant<Unit, std::string, std::vector<ObjectEntry>>;

// Fails the future with RuntimeError(text). For an error with a chain of
// causes the text is the outermost error's own, without its causes.
struct Failure {
  std::string text;
};
// An exception object made by the operation (under the interpreter lock),
// set on the future unchanged.
struct PythonError {
  HeldRef exception;
};
using Error = std::variant<Failure, PythonError>;
using Outcome = std::expected<Value, Error>;

// An operation. Anything it throws is a broken invariant and fails the
// future with the awaitable internal-error exception (the exception's
// what() as its message). It must hold Python objects only as HeldRef: its
// frame is destroyed on a runtime thread.
using Operation = asio::awaitable<Outcome>;

// Creates the future on the running loop and starts `op`. With the
// interpreter lock held, after the arguments were converted and checked.
// Returns a new reference, or null with the error set (RuntimeError from
// asyncio when no loop is running; nothing is started then).
// `on_cancel`, if given, runs with the interpreter lock once the future is
// cancelled, for what must be undone at once rather than when the operation
// is dropped on its runtime thread: at the future's done callback, or
// earlier, at the next start() or settle_cancelled(), whichever comes
// first. It must not call into Python or block.
PyObject* start(Operation op, std::function<void()> on_cancel = {});

// Like start(), for an operation that must not run on between the future's
// cancel and the loop's next turn, when asyncio runs the done callback: the
// future is a subclass of asyncio.Future, bound to the same loop, whose
// cancel() runs `on_cancel` and stops the operation before asyncio's own
// cancel, once the future is pending. The done callback stays, for a cancel
// that does not go through the subclass's method.
PyObject* start_stopped_at_cancel(Operation op, std::function<void()> on_cancel);

// Runs the cancel hooks of running operations whose futures Python has
// cancelled, without waiting for the loop to run their done callbacks.
// With the interpreter lock.
void settle_cancelled();

}  // namespace solvane::py::bridge
