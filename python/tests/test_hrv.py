"""HrvCalculator: exact RMSSD values, the window, the confidence gate, skipped
values, argument errors and nested use from Python code run by update."""

import struct
import weakref

import pytest


def bits(x):
    return struct.pack("<d", x)


def alternating(n, a=800, b=850):
    return [b if i % 2 else a for i in range(n)]


def test_class_shape(sdk):
    cls = sdk.HrvCalculator
    assert cls.__module__ == "builtins" and cls.__qualname__ == "HrvCalculator"
    assert cls.__text_signature__ == "(confidence_threshold=80)"
    assert cls.__doc__ == "Rolling RMSSD calculator for PPG RR intervals."
    assert cls.update.__doc__ == (
        "Add one RR batch and return the latest rolling RMSSD in milliseconds.\n"
        "Returns `None` when confidence is too low, no valid RR interval is\n"
        "accepted, or fewer than 40 valid intervals have accumulated.")
    assert cls.update.__text_signature__ == "($self, rr_intervals, confidence)"
    assert cls.reset.__doc__ == "Discard all accumulated RR intervals."
    assert cls.reset.__text_signature__ == "($self)"
    assert cls.confidence_threshold.__doc__ == \
        "Minimum confidence required for accepting an RR batch."
    assert cls.valid_sample_count.__doc__ == "Number of valid RR intervals currently retained."
    assert cls.is_ready.__doc__ == "Whether 40 valid RR intervals have accumulated."
    with pytest.raises(TypeError):
        type("Derived", (cls,), {})
    calc = cls()
    for name in ("confidence_threshold", "valid_sample_count", "is_ready", "other"):
        with pytest.raises(AttributeError):
            setattr(calc, name, 1)
    assert not hasattr(calc, "__dict__")
    with pytest.raises(TypeError):
        weakref.ref(calc)


def test_new_calculator_and_threshold(sdk):
    calc = sdk.HrvCalculator()
    assert (calc.confidence_threshold, calc.valid_sample_count, calc.is_ready) == (80, 0, False)
    assert sdk.HrvCalculator(confidence_threshold=2**32 - 1).confidence_threshold == 2**32 - 1
    for wrong in (None, 1.5, "80"):
        with pytest.raises(TypeError, match="^argument 'confidence_threshold': "):
            sdk.HrvCalculator(wrong)
    for out_of_range in (-1, 2**32):
        with pytest.raises(OverflowError):
            sdk.HrvCalculator(out_of_range)
    with pytest.raises(TypeError):
        sdk.HrvCalculator(80, 1)


def test_confidence_gate_and_exact_results(sdk):
    calc = sdk.HrvCalculator()
    assert calc.update(alternating(40), 79) is None
    assert calc.valid_sample_count == 0
    result = calc.update(alternating(40), 80)
    assert type(result) is float and bits(result) == bits(50.0)
    assert calc.is_ready

    flat = sdk.HrvCalculator()
    assert bits(flat.update([1000] * 40, 100)) == bits(0.0)  # not -0.0

    # Irregular values: the summation over pairs in order, from -0.0.
    values = [900 + (i * 37) % 101 for i in range(40)]
    total = -0.0
    for older, newer in zip(values, values[1:]):
        total += (float(newer) - float(older)) ** 2
    assert bits(sdk.HrvCalculator().update(tuple(values), 80)) == bits((total / 39.0) ** 0.5)

    anything = sdk.HrvCalculator(0)
    assert anything.update(alternating(40), 0) == 50.0


def test_filling_eviction_and_reset(sdk):
    calc = sdk.HrvCalculator()
    assert calc.update(alternating(39), 100) is None
    assert (calc.valid_sample_count, calc.is_ready) == (39, False)
    assert calc.update([850], 100) == 50.0
    assert calc.update([], 100) is None
    # Full stays full: each accepted value replaces the oldest.
    results = [calc.update([800], 100) for _ in range(40)]
    assert None not in results and calc.valid_sample_count == 40
    assert results[-1] == 0.0  # only 800s are left
    calc.reset()
    assert (calc.valid_sample_count, calc.is_ready, calc.confidence_threshold) == (0, False, 80)
    assert calc.update(alternating(39), 100) is None


def test_skipped_values(sdk):
    calc = sdk.HrvCalculator()
    assert calc.update([399, 1501, 0, 2**32 - 1], 100) is None
    calc.update([400, 1500], 100)
    assert calc.valid_sample_count == 2  # fewer than five held: no outlier test

    five = sdk.HrvCalculator()
    five.update([1000] * 5, 100)
    five.update([1151], 100)
    assert five.valid_sample_count == 5
    five.update([1150], 100)
    assert five.valid_sample_count == 6

    full = sdk.HrvCalculator()
    full.update([1000] * 40, 100)
    assert full.update([1200], 100) is None
    assert full.valid_sample_count == 40
    assert full.update([1000, 1200], 100) == 0.0


@pytest.mark.parametrize("rr, confidence, error, prefix", [
    ("800", 100, TypeError, "argument 'rr_intervals': "),
    (800, 100, TypeError, "argument 'rr_intervals': "),
    ({800: 1}, 100, TypeError, "argument 'rr_intervals': "),
    ([800, 850.0], 100, TypeError, "argument 'rr_intervals': "),
    ([800, None], 100, TypeError, "argument 'rr_intervals': "),
    ([800, -1], 100, OverflowError, None),
    ([2**32], 100, OverflowError, None),
    ([800], 1.0, TypeError, "argument 'confidence': "),
    ([800], -1, OverflowError, None),
    ("800", "x", TypeError, "argument 'rr_intervals': "),  # rr_intervals is converted first
])
def test_update_argument_errors_leave_the_window(sdk, rr, confidence, error, prefix):
    calc = sdk.HrvCalculator()
    calc.update(alternating(39), 100)
    with pytest.raises(error) as raised:
        calc.update(rr, confidence)
    if prefix:
        assert str(raised.value).startswith(prefix)
    assert calc.valid_sample_count == 39
    assert calc.update([850], 100) == 50.0  # and the instance is usable again


def test_update_keywords(sdk):
    calc = sdk.HrvCalculator()
    assert calc.update(confidence=100, rr_intervals=alternating(40)) == 50.0
    with pytest.raises(TypeError):
        calc.update(alternating(40))
    with pytest.raises(TypeError):
        calc.update(alternating(40), 100, window=3)
    with pytest.raises(TypeError):
        calc.reset(1)


class CallingBack:
    """A sequence whose item access runs `action` once, then gives 850s."""

    def __init__(self, action, n=1):
        self.action, self.n, self.seen = action, n, []

    def __len__(self):
        return self.n

    def __getitem__(self, i):
        if i >= self.n:
            raise IndexError(i)
        try:
            self.seen.append(self.action())
        except RuntimeError as error:
            self.seen.append(error)
            if getattr(self, "reraise", False):
                raise
        return 850


@pytest.mark.parametrize("action, message", [
    (lambda c: c.update([800], 100), "Already borrowed"),
    (lambda c: c.reset(), "Already borrowed"),
    (lambda c: c.valid_sample_count, "Already mutably borrowed"),
    (lambda c: c.is_ready, "Already mutably borrowed"),
    (lambda c: c.confidence_threshold, "Already mutably borrowed"),
])
def test_nested_use_is_refused(sdk, action, message):
    calc = sdk.HrvCalculator()
    calc.update(alternating(39), 100)

    # Handled inside: the outer update goes on and completes the window.
    handled = CallingBack(lambda: action(calc))
    assert calc.update(handled, 100) == 50.0
    [error] = handled.seen
    assert type(error) is RuntimeError and str(error) == message

    # Not handled: it ends the outer update as it is, window unchanged.
    calc.reset()
    calc.update(alternating(39), 100)
    unhandled = CallingBack(lambda: action(calc))
    unhandled.reraise = True
    with pytest.raises(RuntimeError, match=f"^{message}$"):
        calc.update(unhandled, 100)
    assert calc.valid_sample_count == 39
    assert calc.update([850], 100) == 50.0


def test_nested_use_through_an_index_conversion(sdk):
    calc = sdk.HrvCalculator()

    class Sneaky:
        def __index__(self):
            calc.reset()
            return 850

    calc.update(alternating(39), 100)
    with pytest.raises(RuntimeError, match="^Already borrowed$"):
        calc.update([Sneaky()], 100)
    with pytest.raises(RuntimeError, match="^Already borrowed$"):
        calc.update([850], Sneaky())
    assert calc.valid_sample_count == 39


def test_instances_are_independent(sdk):
    a, b = sdk.HrvCalculator(), sdk.HrvCalculator(90)
    a.update(alternating(40), 100)
    assert (b.valid_sample_count, b.confidence_threshold) == (0, 90)
    assert b.update(alternating(40), 85) is None
