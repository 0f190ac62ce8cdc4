#include "module/hrv_calculator.hpp"

#include <cstdint>
#include <iterator>
#include <new>
#include <vector>

#include "binding/args.hpp"
#include "binding/classes.hpp"
#include "binding/errors.hpp"
#include "module/catalogue.hpp"
#include "solvane/hrv/hrv_calculator.hpp"

namespace solvane::py::classes {
namespace {

// Python code runs inside `update` (a custom sequence's iteration, an
// element's __index__) and may call back into the same instance; the borrow
// state refuses that instead of letting it change the window mid-update.
struct HrvObject {
  PyObject_HEAD hrv::HrvCalculator calculator;
  int borrow;  // 0 free, -1 held by update or reset
};

HrvObject* as_hrv(PyObject* self) { return reinterpret_cast<HrvObject*>(self); }

// Exclusive use for update and reset; released on every way out.
class Exclusive {
 public:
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
  if (as_hrv(self)->borrow < 0) {
    PyErr_SetString(PyExc_RuntimeError, "Already mutably borrowed");
    return false;
  }
  return true;
}

// Batches of RR intervals: any sequence (never `str`) of unsigned 32-bit
// integers. Found by the binder through argument-dependent lookup.
struct RrIntervals {
  std::vector<std::uint32_t> values;
};

bool convert(PyObject* o, RrIntervals& out) {
  if (PyUnicode_Check(o) || !PySequence_Check(o)) {
    const std::string message = "expected a sequence of int, got " + type_name(o);
    PyErr_SetString(PyExc_TypeError, message.c_str());
    return false;
  }
  const Py_ssize_t size = PySequence_Size(o);
  if (size < 0) return false;
  out.values.reserve(static_cast<std::size_t>(size));
  for (Py_ssize_t i = 0; i < size; ++i) {
    Ref item = Ref::steal(PySequence_GetItem(o, i));
    if (!item || !args::convert(item.get(), out.values.emplace_back())) return false;
  }
  return true;
}

PyObject* hrv_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  return catalogue::guard([&]() -> PyObject* {
    auto bound =
        args::bind("HrvCalculator", args, kwargs,
                   args::optional<std::uint32_t>("confidence_threshold",
                                                 hrv::HrvCalculator::kDefaultConfidenceThreshold));
    if (!bound) return nullptr;
    auto alloc = reinterpret_cast<allocfunc>(PyType_GetSlot(type, Py_tp_alloc));
    PyObject* self = alloc(type, 0);
    if (!self) return nullptr;
    new (&as_hrv(self)->calculator) hrv::HrvCalculator(std::get<0>(*bound));
    as_hrv(self)->borrow = 0;
    return self;
  });
}

void hrv_dealloc(PyObject* self) {
  PyTypeObject* type = Py_TYPE(self);
  as_hrv(self)->calculator.~HrvCalculator();
  auto free_instance = reinterpret_cast<freefunc>(PyType_GetSlot(type, Py_tp_free));
  free_instance(self);
  Py_DECREF(type);  // instances of heap types own a reference to their type
}

PyObject* hrv_update(PyObject* self, PyObject* args, PyObject* kwargs) {
  return catalogue::guard([&]() -> PyObject* {
    Exclusive held(as_hrv(self));
    if (!held) return nullptr;
    auto bound = args::bind("update", args, kwargs, args::required<RrIntervals>("rr_intervals"),
                            args::required<std::uint32_t>("confidence"));
    if (!bound) return nullptr;
    const auto& [rr, confidence] = *bound;
    const auto rmssd = as_hrv(self)->calculator.update(rr.values, confidence);
    if (!rmssd) Py_RETURN_NONE;
    return PyFloat_FromDouble(*rmssd);
  });
}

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

PyMethodDef g_methods[] = {
    {"update", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(hrv_update)),
     METH_VARARGS | METH_KEYWORDS,
     "update($self, rr_intervals, confidence)\n--\n\n"
     "Add one RR batch and return the latest rolling RMSSD in milliseconds.\n"
     "Returns `None` when confidence is too low, no valid RR interval is\n"
     "accepted, or fewer than 40 valid intervals have accumulated."},
    {"reset", hrv_reset, METH_NOARGS, "reset($self)\n--\n\nDiscard all accumulated RR intervals."},
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef g_getset[] = {
    {"confidence_threshold", get_confidence_threshold, nullptr,
     "Minimum confidence required for accepting an RR batch.", nullptr},
    {"valid_sample_count", get_valid_sample_count, nullptr,
     "Number of valid RR intervals currently retained.", nullptr},
    {"is_ready", get_is_ready, nullptr, "Whether 40 valid RR intervals have accumulated.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

const PyType_Slot g_slots[] = {
    {Py_tp_new, reinterpret_cast<void*>(hrv_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(hrv_dealloc)},
    {Py_tp_methods, g_methods},
    {Py_tp_getset, g_getset},
    {Py_tp_doc, const_cast<char*>("HrvCalculator(confidence_threshold=80)\n--\n\n"
                                  "Rolling RMSSD calculator for PPG RR intervals.")},
};

// What the typed stub says beyond the runtime docs above, which it shows
// where nothing is given here.
constexpr ClassDoc kStubDocs[] = {
    {"HrvCalculator", "",
     "Rolling RMSSD (root mean square of successive differences) in milliseconds over the last "
     "40 accepted RR intervals, from batches such as PPGData.rr_intervals. A batch whose "
     "confidence is below `confidence_threshold` is dropped whole; an interval outside 400 to "
     "1500 ms, or (once 5 are held) more than 150 ms away from the mean of the 5 newest held, "
     "is skipped. It runs inside the caller's call and touches nothing else of the SDK."},
    {"HrvCalculator", "__new__",
     "A calculator with an empty window. Batches whose confidence is below "
     "`confidence_threshold` (0 to 2**32 - 1) are dropped."},
    {"HrvCalculator", "update",
     "Adds one batch of RR intervals in ms, in arrival order, with its confidence (such as "
     "PPGData.hrv_confidence). Returns the RMSSD in ms of the 40 newest accepted intervals, "
     "computed after the batch's last accepted one; None when the confidence is below the "
     "threshold, no interval of the batch is accepted, or fewer than 40 are held.\n\n"
     "Raises TypeError for a str or a non-sequence, OverflowError for a value outside 0 to "
     "2**32 - 1; the window is then unchanged."},
    {"HrvCalculator", "valid_sample_count",
     "How many accepted RR intervals the window holds, 0 to 40."},
};

}  // namespace

PyObject* make_hrv_calculator(PyObject* module) {
  return create(module, "builtins.HrvCalculator", static_cast<int>(sizeof(HrvObject)), g_slots,
                Construct::FromPython)
      .release();
}

std::vector<ClassDoc> hrv_calculator_docs() { return {std::begin(kStubDocs), std::end(kStubDocs)}; }

}  // namespace solvane::py::classes
