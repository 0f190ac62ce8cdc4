/*
 * Exposes an RMSSD calculator to Python as a heap type whose instances embed the calculator object
 * itself. Construction binds the declared constructor arguments and placement-constructs the
 * calculator in the newly allocated object, and dealloc destroys it by hand before freeing. update
 * and reset take exclusive use through a borrow flag, and attribute reads refuse while that flag
 * is held. So Python code run while an update converts its arguments cannot re-enter the same
 * instance and change it. The RR argument is converted element by element by the convert overload
 * for RrIntervals.
 */
#include "module/hrv_calculator.hpp"

#include <cstdint>
#include <new>
#include <string>
#include <vector>

#include "binding/args.hpp"
#include "binding/classes.hpp"
#include "binding/errors.hpp"
#include "module/arg_kinds.hpp"
#include "module/catalogue.hpp"
#include "module/declarations.hpp"
#include "solvane/hrv/hrv_calculator.hpp"

namespace solvane::py::classes {
namespace {

// Python code runs inside `update` (a custom sequence's iteration, an
// element's __index__) and may call back into the same instance; the borrow
// state refuses that instead of letting it change the window mid-update.
struct HrvObject {
  // Placement-constructed by hrv_new and destroyed only by hrv_dealloc; not valid in between
  // allocation and construction.
  PyObject_HEAD hrv::HrvCalculator calculator;
  int borrow;  // 0 free, -1 held by update or reset
};

HrvObject* as_hrv(PyObject* self) { return reinterpret_cast<HrvObject*>(self); }

// Exclusive use for update and reset; released on every way out.
class Exclusive {
 public:
  // Takes the object only if free. Otherwise it sets RuntimeError and holds nothing, so its
  // destructor leaves the flag to the outer holder.
  explicit Exclusive(HrvObject* o) : o_(o->borrow == 0 ? o : nullptr) {
    if (o_) {
      o_->borrow = -1;
    } else {
      PyErr_SetString(PyExc_RuntimeError, "Already borrowed");
    }
  }
  ~Exclusive() {
    if (o_) o_->borrow = 0;
  }
  Exclusive(const Exclusive&) = delete;
  Exclusive& operator=(const Exclusive&) = delete;
  explicit operator bool() const { return o_ != nullptr; }

 private:
  HrvObject* o_;
};

// Shared use for an attribute read; nothing Python runs during a read, so
// only an update in progress can conflict.
bool shared(PyObject* self) {
  // A negative flag means update or reset is running; a read while free changes nothing.
  if (as_hrv(self)->borrow < 0) {
    PyErr_SetString(PyExc_RuntimeError, "Already mutably borrowed");
    return false;
  }
  return true;
}

}  // namespace
}  // namespace solvane::py::classes

namespace solvane::py {

// Accepts any sequence except str and converts each item with args::convert into a newly appended
// element. On failure it returns false with the Python error set, and values may keep the elements
// appended so far.
bool convert(PyObject* o, RrIntervals& out) {
  if (PyUnicode_Check(o) || !PySequence_Check(o)) {
    const std::string message = "expected a sequence of int, got " + type_name(o);
    PyErr_SetString(PyExc_TypeError, message.c_str());
    return false;
  }
  // The size is read once, so a sequence that shrinks during iteration makes PySequence_GetItem
  // fail and the conversion fails with it.
  const Py_ssize_t size = PySequence_Size(o);
  if (size < 0) return false;
  out.values.reserve(static_cast<std::size_t>(size));
  for (Py_ssize_t i = 0; i < size; ++i) {
    Ref item = Ref::steal(PySequence_GetItem(o, i));
    if (!item || !args::convert(item.get(), out.values.emplace_back())) return false;
  }
  return true;
}

}  // namespace solvane::py

namespace solvane::py::classes {
namespace {

// Binds before allocating, so bad arguments allocate nothing; borrow is set to 0 only after the
// calculator is constructed.
PyObject* hrv_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  return catalogue::guard([&]() -> PyObject* {
    auto bound = decl::bind(decl::hrv_calculator::constructor, args, kwargs);
    if (!bound) return nullptr;
    auto alloc = reinterpret_cast<allocfunc>(PyType_GetSlot(type, Py_tp_alloc));
    PyObject* self = alloc(type, 0);
    if (!self) return nullptr;
    new (&as_hrv(self)->calculator) hrv::HrvCalculator(std::get<0>(*bound));
    as_hrv(self)->borrow = 0;
    return self;
  });
}

// The calculator was placement-constructed, so its destructor is called explicitly before the
// memory goes back through tp_free.
void hrv_dealloc(PyObject* self) {
  PyTypeObject* type = Py_TYPE(self);
  as_hrv(self)->calculator.~HrvCalculator();
  auto free_instance = reinterpret_cast<freefunc>(PyType_GetSlot(type, Py_tp_free));
  free_instance(self);
  Py_DECREF(type);  // instances of heap types own a reference to their type
}

// The borrow is taken before binding because binding runs Python code (sequence iteration,
// __index__) that could call this instance, and such a call gets RuntimeError. Returns None when
// calculator.update yields no value, else the RMSSD as a float.
PyObject* hrv_update(PyObject* self, PyObject* args, PyObject* kwargs) {
  return catalogue::guard([&]() -> PyObject* {
    Exclusive held(as_hrv(self));
    if (!held) return nullptr;
    auto bound = decl::bind(decl::hrv_calculator::update, args, kwargs);
    if (!bound) return nullptr;
    const auto& [rr, confidence] = *bound;
    const auto rmssd = as_hrv(self)->calculator.update(rr.values, confidence);
    if (!rmssd) Py_RETURN_NONE;
    return PyFloat_FromDouble(*rmssd);
  });
}

// Takes no arguments; it is refused with RuntimeError only when reached from inside an update of
// the same instance.
PyObject* hrv_reset(PyObject* self, PyObject*) {
  Exclusive held(as_hrv(self));
  if (!held) return nullptr;
  as_hrv(self)->calculator.reset();
  Py_RETURN_NONE;
}

PyObject* get_confidence_threshold(PyObject* self, void*) {
  if (!shared(self)) return nullptr;
  return PyLong_FromUnsignedLong(as_hrv(self)->calculator.confidence_threshold());
}

PyObject* get_valid_sample_count(PyObject* self, void*) {
  if (!shared(self)) return nullptr;
  return PyLong_FromSize_t(as_hrv(self)->calculator.valid_sample_count());
}

PyObject* get_is_ready(PyObject* self, void*) {
  if (!shared(self)) return nullptr;
  return PyBool_FromLong(as_hrv(self)->calculator.is_ready());
}

// Pairs each declaration with its implementation; hrv_calculator_class hands these rows, with
// g_getset, to create.
constexpr catalogue::Row kMembers[] = {
    catalogue::constructor<decl::hrv_calculator::constructor>(),
    catalogue::method<decl::hrv_calculator::update>(hrv_update),
    catalogue::method<decl::hrv_calculator::reset>(hrv_reset),
};

PyGetSetDef g_getset[] = {
    catalogue::read_only(decl::hrv_calculator::confidence_threshold, get_confidence_threshold),
    catalogue::read_only(decl::hrv_calculator::valid_sample_count, get_valid_sample_count),
    catalogue::read_only(decl::hrv_calculator::is_ready, get_is_ready),
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

}  // namespace

// Only new and dealloc are given as slots; methods and getters come from hrv_calculator_class().
PyObject* make_hrv_calculator(PyObject* module) {
  const PyType_Slot slots[] = {
      {Py_tp_new, reinterpret_cast<void*>(hrv_new)},
      {Py_tp_dealloc, reinterpret_cast<void*>(hrv_dealloc)},
  };
  return catalogue::create(module, "builtins.HrvCalculator", static_cast<int>(sizeof(HrvObject)),
                           hrv_calculator_class(), slots, Construct::FromPython)
      .release();
}

// Supplies the class name, docstring, method rows and getters that make_hrv_calculator passes to
// create.
catalogue::Class hrv_calculator_class() {
  return {"HrvCalculator",
          "Rolling RMSSD (root mean square of successive differences) in milliseconds over the "
          "last 40 accepted RR intervals, from batches such as PPGData.rr_intervals. A batch "
          "whose confidence is below `confidence_threshold` is dropped whole; an interval "
          "outside 400 to 1500 ms, or (once 5 are held) more than 150 ms away from the mean of "
          "the 5 newest held, is skipped. It runs inside the caller's call and touches nothing "
          "else of the SDK.",
          kMembers, g_getset};
}

}  // namespace solvane::py::classes
