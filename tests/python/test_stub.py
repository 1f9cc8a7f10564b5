"""The type stub shipped beside the native module describes what the module exports."""

import ast
import inspect
from pathlib import Path

import pytest

import zorvik_revevo._zorvik_revevo as native

PACKAGE_DIR = Path(native.__file__).parent
STUB = ast.parse((PACKAGE_DIR / "_zorvik_revevo.pyi").read_text(encoding="utf-8"))
STUB_CLASSES = {node.name: node for node in STUB.body if isinstance(node, ast.ClassDef)}


def stub_names(body):
    """Names a stub body binds: defined functions and classes, assigned or annotated names."""
    names = set()
    for node in body:
        if isinstance(node, (ast.ClassDef, ast.FunctionDef)):
            names.add(node.name)
        elif isinstance(node, ast.AnnAssign):
            names.add(node.target.id)
        elif isinstance(node, ast.Assign):
            names.update(t.id for t in node.targets)
    return names


def test_typed_package_marker_is_shipped():
    assert (PACKAGE_DIR / "py.typed").is_file()


def test_stub_names_exactly_the_module_exports():
    stub_all = next(
        ast.literal_eval(node.value)
        for node in STUB.body
        if isinstance(node, ast.Assign) and [t.id for t in node.targets] == ["__all__"]
    )
    assert stub_all == native.__all__
    module_attrs = {name for name in vars(native) if not name.startswith("__")} | {"__version__", "__all__"}
    assert stub_names(STUB.body) == module_attrs
    assert isinstance(native.__version__, str)


@pytest.mark.parametrize("cls_name", sorted(STUB_CLASSES))
def test_stub_classes_match_the_module(cls_name):
    cls = getattr(native, cls_name)
    decorators = {d.id for d in STUB_CLASSES[cls_name].decorator_list if isinstance(d, ast.Name)}
    try:
        type("Derived", (cls,), {})
        subclassable = True
    except TypeError:
        subclassable = False
    assert ("final" in decorators) == (not subclassable)
    stub_methods = {n.name: n for n in STUB_CLASSES[cls_name].body if isinstance(n, ast.FunctionDef)}
    runtime = {name: value for name, value in vars(cls).items() if name not in ("__doc__", "__module__")}
    assert set(stub_methods) == set(runtime)
    for name, node in stub_methods.items():
        is_static = any(isinstance(d, ast.Name) and d.id == "staticmethod" for d in node.decorator_list)
        assert is_static == isinstance(runtime[name], staticmethod), name
        params = [a.arg for a in node.args.posonlyargs + node.args.args + node.args.kwonlyargs]
        if name == "__new__":
            # The class itself carries the constructor's signature, without cls.
            expected = ["cls", *inspect.signature(cls).parameters]
        else:
            expected = list(inspect.signature(getattr(cls, name)).parameters)
        assert params == expected, name


COMMAND_DOC = (
    "Apply a command JSON and return the response JSON. Domain errors (a bad\n"
    'spec, an unknown symbol) come back in-band as `{"ok":false,"error":...}`.'
)


def test_command_docs_are_the_documented_text():
    """The runtime doc and the stub's carry the same text word for word. Its example names the
    error reply's members, not their order: the reply itself writes "error" first."""
    stub_doc = ast.get_docstring(next(n for n in STUB_CLASSES["Revevo"].body
                                      if isinstance(n, ast.FunctionDef) and n.name == "command"))
    assert native.Revevo.command.__doc__ == COMMAND_DOC
    assert stub_doc == COMMAND_DOC
    assert native.Revevo.command.__text_signature__ == "($self, cmd_json)"
    reply = native.Revevo('{"features":[{"kind":"price","field":"close"}],"symbols":["A"]}').command("{}")
    assert reply == '{"error":"bad spec: missing cmd","ok":false}'
