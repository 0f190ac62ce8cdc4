"""Classes made from type specs, through the test-support classes: `Sample`
(a data class, made only by the system) and `Token` (instantiable)."""

import gc
import sys
import weakref

import pytest


def test_data_class_is_made_only_by_the_system(ts):
    with pytest.raises(TypeError):
        ts.Sample()
    sample = ts.make_sample(7, "eeg", ["a", "b"])
    assert type(sample) is ts.Sample
    assert (sample.seq, sample.label, sample.tags) == (7, "eeg", ["a", "b"])


@pytest.mark.parametrize("cls_name", ["Sample", "Token"])
def test_class_shape(ts, cls_name):
    cls = getattr(ts, cls_name)
    assert cls.__module__ == "builtins"
    assert cls.__qualname__ == cls_name
    with pytest.raises(TypeError):
        type("Derived", (cls,), {})


def test_attributes_are_read_only_and_there_is_no_dict(ts):
    sample = ts.make_sample(1, "x")
    with pytest.raises(AttributeError):
        sample.seq = 2
    with pytest.raises(AttributeError):
        sample.extra = 1
    assert sample.seq == 1
    assert not hasattr(sample, "__dict__")
    with pytest.raises(TypeError):
        weakref.ref(sample)
    assert type(sample).seq.__doc__ == "Sequence number"


def test_every_read_converts_afresh(ts):
    sample = ts.make_sample(1, "x", ["t"])
    first = sample.tags
    first.append("changed")
    assert sample.tags == ["t"]
    assert sample.tags is not sample.tags


def test_default_repr_and_identity_equality(ts):
    a = ts.make_sample(1, "x")
    b = ts.make_sample(1, "x")
    assert repr(a).startswith("<builtins.Sample object at 0x")
    assert a != b and a == a
    assert hash(a) != hash(b)


def test_instances_release_their_records(ts):
    # Dealloc must free the record and drop the instance's type reference;
    # a leak here shows as a type refcount that keeps growing.
    def batch():
        for i in range(2000):
            ts.make_sample(i, "label" * 10, ["tag"] * 3)
        gc.collect()
        return sys.getrefcount(ts.Sample)

    warm = batch()
    assert batch() == warm
