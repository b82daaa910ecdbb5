"""Help text: every public function, Tensor member, dtype and device has a docstring that help()
shows, ahead of it the unchanged signature lines, and the errors it names are the raised ones."""
import pathlib
import pydoc
import re

import pytest

import vorta

GOLDEN_SIGNATURES = pathlib.Path(__file__).with_name("doc_signatures.txt")

# The signature lines pybind11 writes ahead of a docstring.
SIGNATURE_LINE = re.compile(
    r"^(\d+\. )?\w+\(.*\) -> .*$|^\w+\(\*args, \*\*kwargs\)( -> .*)?$|^Overloaded function\.$"
)


def doc_text(obj):
    """The written part of a docstring, without the signature lines."""
    lines = [line for line in (obj.__doc__ or "").splitlines() if not SIGNATURE_LINE.match(line)]
    return "\n".join(lines).strip()


def is_registered(name, value):
    """A member the binding registered itself: a public method or property, or a dunder method."""
    kind = type(value).__name__
    if name.startswith("_") and not (name.startswith("__") and name.endswith("__")):
        return False
    return kind == "instancemethod" or (kind == "property" and not name.startswith("_"))


def documented_surface():
    surface = [("dtype", vorta.dtype), ("device", vorta.device), ("Tensor", vorta.Tensor)]
    for name in dir(vorta):
        value = getattr(vorta, name)
        if not name.startswith("_") and type(value).__name__ == "builtin_function_or_method":
            surface.append((name, value))
    for cls in (vorta.device, vorta.Tensor):
        for name, value in vars(cls).items():
            if is_registered(name, value):
                surface.append((f"{cls.__name__}.{name}", value))
    return surface


SURFACE = documented_surface()


def parameter_names(obj):
    names = set()
    for line in (obj.__doc__ or "").splitlines():
        m = re.match(r"^(?:\d+\. )?\w+\((.*)\) -> ", line)
        if m:
            names.update(re.findall(r"(?:^|, )(\w+):", m.group(1)))
    return names - {"self"}


def raises_entries(obj):
    """The Raises section as {exception name: its text, whitespace collapsed}."""
    entries, current = {}, None
    section = doc_text(obj).split("Raises:\n", 1)
    for line in section[1].splitlines() if len(section) == 2 else []:
        m = re.match(r"^    (\w+): (.*)$", line)
        if m:
            current = m.group(1)
            entries[current] = entries.get(current, "") + " " + m.group(2)
        elif current is not None:
            entries[current] += " " + line.strip()
    return {k: " ".join(v.split()) for k, v in entries.items()}


@pytest.mark.parametrize("label,obj", SURFACE, ids=[label for label, _ in SURFACE])
def test_every_public_name_has_help(label, obj):
    text = doc_text(obj)
    purpose = text.splitlines()[0] if text else ""
    assert len(purpose) > 15 and purpose.endswith("."), f"{label}: no line of purpose"
    shown = pydoc.render_doc(obj, renderer=pydoc.plaintext)
    assert purpose in shown
    # Every named parameter of every signature is described.
    missing = [p for p in parameter_names(obj) if not re.search(rf"^    {p}:", text, re.M)]
    assert not missing, f"{label}: arguments without a description: {missing}"


def test_help_of_the_class_shows_member_texts():
    shown = pydoc.render_doc(vorta.Tensor, renderer=pydoc.plaintext)
    for member in (vorta.Tensor.sum, vorta.Tensor.view, vorta.Tensor.shape):
        assert doc_text(member).splitlines()[0] in shown


def golden_signatures():
    parts = re.split(r"^== (\S+)\n", GOLDEN_SIGNATURES.read_text(), flags=re.M)[1:]
    return list(zip(parts[::2], parts[1::2]))


@pytest.mark.parametrize("name,signatures", golden_signatures(), ids=lambda v: v if "(" not in v else "")
def test_docstrings_start_with_the_unchanged_signatures(name, signatures):
    obj = vorta
    for part in name.split("."):
        obj = getattr(obj, part)
    assert obj.__doc__.startswith(signatures)
    assert doc_text(obj), f"{name} has only signatures"


@pytest.mark.parametrize(
    "obj,call,exc,message",
    [
        (vorta.Tensor.view, lambda: vorta.zeros(6).view(4, -1), RuntimeError, "Invalid shape for view"),
        (vorta.Tensor.view, lambda: vorta.zeros(6).view(-1, -1), RuntimeError, "Only one dimension can be -1"),
        (vorta.Tensor.reshape, lambda: vorta.zeros(6).reshape(4, 2), RuntimeError, "Shape size must match tensor size"),
        (vorta.Tensor.transpose, lambda: vorta.zeros(2, 3).transpose(0, 2), IndexError, "Dimension out of range for transpose"),
        (vorta.Tensor.t, lambda: vorta.zeros(1, 1, 1).t(), RuntimeError, "t() expects a tensor with <= 2 dimensions"),
        (vorta.Tensor.permute, lambda: vorta.zeros(2, 3).permute(0), RuntimeError, "number of dims doesn't match tensor dimension"),
        (vorta.Tensor.flatten, lambda: vorta.zeros(2, 3, 4).flatten(2, 1), IndexError, "invalid start_dim or end_dim"),
        (vorta.Tensor.squeeze, lambda: vorta.zeros(2, 1).squeeze(2), IndexError, "dim out of range"),
        (vorta.Tensor.sum, lambda: vorta.zeros(2, 3).sum(2), IndexError, "dim out of range"),
        (vorta.Tensor.max, lambda: vorta.zeros(0).max(), RuntimeError, "cannot perform max on empty tensor"),
        (vorta.Tensor.min, lambda: vorta.zeros(2, 0).min(1), RuntimeError, "cannot perform min on empty tensor"),
        (vorta.Tensor.argmax, lambda: vorta.zeros(0, 2).argmax(), RuntimeError, "cannot perform argmax on empty tensor"),
        (vorta.Tensor.argmin, lambda: vorta.zeros(2).argmin(1), IndexError, "dim out of range"),
        (vorta.Tensor.prod, lambda: vorta.zeros(2).prod(-2), IndexError, "dim out of range"),
        (vorta.Tensor.any, lambda: vorta.zeros(()).any(0), IndexError, "dim out of range"),
        (vorta.Tensor.item, lambda: vorta.zeros(2).item(), RuntimeError, "item() can only be called for 1-element tensors"),
        (vorta.Tensor.__len__, lambda: len(vorta.zeros(())), TypeError, "len() of a 0-d tensor"),
        (vorta.Tensor.__getitem__, lambda: vorta.zeros(2)[None], ValueError, "Unsupported index type"),
        (vorta.Tensor.__setitem__, lambda: vorta.zeros(2).__setitem__(5, 1.0), IndexError, "index out of range"),
        (vorta.Tensor.add, lambda: vorta.zeros(3).add(vorta.zeros(1, 3)), RuntimeError, "Shape mismatch"),
        (vorta.Tensor.__iadd__, lambda: vorta.zeros(3).__iadd__(vorta.zeros(2)), RuntimeError, "Shape mismatch"),
        (vorta.Tensor.pow, lambda: vorta.zeros(3).pow(vorta.zeros(2)), RuntimeError, "Shape mismatch"),
        (vorta.Tensor.to, lambda: vorta.zeros(2).to("cuda"), RuntimeError, "CUDA is not enabled in this build."),
        (vorta.Tensor.to, lambda: vorta.zeros(2).to("tpu"), ValueError, "Unknown device type: "),
        (vorta.Tensor.matmul, lambda: vorta.zeros(2).matmul(vorta.zeros(2)), RuntimeError, "matmul expects 2D tensors"),
        (vorta.Tensor.__matmul__, lambda: vorta.zeros(2, 3) @ vorta.zeros(2, 3), RuntimeError, "Matrix inner dimensions must match"),
        (vorta.device.__init__, lambda: vorta.device("gpu"), ValueError, "Unknown device type: "),
        (vorta.arange, lambda: vorta.arange(0, 1, 0), ValueError, "step must be non-zero"),
        (vorta.linspace, lambda: vorta.linspace(0, 1, 0), ValueError, "number of steps must be greater than 0"),
        (vorta.rand, lambda: vorta.rand(2, dtype=vorta.int32), ValueError, "rand only supports floating point dtypes"),
        (vorta.randn, lambda: vorta.randn(2, dtype=vorta.bool), ValueError, "randn only supports floating point dtypes"),
        (vorta.randint, lambda: vorta.randint(5), ValueError, "randint requires size parameter"),
        (vorta.randint, lambda: vorta.randint(5, 5, (2,)), ValueError, "low must be less than high"),
        (vorta.cat, lambda: vorta.cat([]), RuntimeError, "cat expects a non-empty list of tensors"),
        (vorta.cat, lambda: vorta.cat([vorta.zeros(2, 3), vorta.zeros(6)]), RuntimeError, "All tensors must have the same number of dimensions"),
        (vorta.stack, lambda: vorta.stack([vorta.zeros(3), vorta.zeros(4)]), RuntimeError, "Sizes of tensors must match except in cat dimension"),
        (vorta.split, lambda: vorta.split(vorta.zeros(2), 1, 1), IndexError, "dim out of range"),
        (vorta.chunk, lambda: vorta.chunk(vorta.zeros(2), 0), ValueError, "chunk expects number of chunks > 0"),
        (vorta.where, lambda: vorta.where(vorta.zeros(2), vorta.zeros(3), vorta.zeros(3)), RuntimeError, "shapes of condition, input, and other must match"),
        (vorta.tensor, lambda: vorta.tensor([[1, 2], [3]]), RuntimeError, "ValueError: Pluvo shape mismatch in nested lists"),
        (vorta.zeros_like, lambda: vorta.zeros_like(vorta.zeros(2), dtype="int32"), RuntimeError, None),
        (vorta.manual_seed, lambda: vorta.manual_seed(-1), TypeError, None),
    ],
)
def test_documented_errors_are_the_raised_ones(obj, call, exc, message):
    with pytest.raises(exc) as info:
        call()
    entry = raises_entries(obj).get(exc.__name__)
    assert entry is not None, f"{exc.__name__} is not among the documented errors"
    if message is not None:
        assert str(info.value).startswith(message)
        assert f'"{message}' in entry
