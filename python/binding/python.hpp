// The one way into the CPython headers: the stable ABI of 3.10, so the same
// binary loads on every later interpreter.
#pragma once

#ifndef Py_LIMITED_API
#error "the binding layer is built against the limited API (Py_LIMITED_API=0x030a0000)"
#endif

#define PY_SSIZE_T_CLEAN
#include <Python.h>
