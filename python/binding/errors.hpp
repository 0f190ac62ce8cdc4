// Python-side error helpers and the binding layer's two internal-error
// exception types (a broken invariant, never a user mistake).
#pragma once

#include <string>
#include <string_view>

#include "binding/ref.hpp"

namespace solvane::py {

// Creates both internal-error types; at module initialisation, with the
// interpreter lock held. Returns false with the Python error set.
bool create_internal_error_types();

// Raised into an awaitable: derived from Exception, so `except Exception`
// in the awaiting coroutine sees it.
PyObject* internal_error_type();
// Raised by a synchronous call: derived from BaseException only, like a
// crash it is not swallowed by `except Exception`.
PyObject* internal_fault_type();

// The exception instance set on a future whose operation broke an
// invariant: the fixed prefix and the message, or "unknown error".
Ref make_internal_error(std::string_view message);

// Sets the synchronous internal fault; returns nullptr for `return`.
PyObject* raise_internal_fault(std::string_view message);

// `type(obj).__name__`, or "object" if even that fails (never raises).
std::string type_name(PyObject* object);

// `str(obj)` as UTF-8; on failure clears the error and returns "".
std::string str_of(PyObject* object);

// A new `str` from UTF-8 text; invalid sequences become U+FFFD rather than
// failing a log record or a result.
Ref text(std::string_view utf8);

}  // namespace solvane::py
