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


def test_command_docs_show_the_error_reply_as_it_comes():
    """The runtime doc and the stub's both show an error reply's members in their real order."""
    reply = native.Revevo('{"features":[{"kind":"price","field":"close"}],"symbols":["A"]}').command("{}")
    assert reply == '{"error":"bad spec: missing cmd","ok":false}'
    shape = reply.replace('"bad spec: missing cmd"', "...")
    stub_doc = ast.get_docstring(next(n for n in STUB_CLASSES["Revevo"].body
                                      if isinstance(n, ast.FunctionDef) and n.name == "command"))
    for doc in (native.Revevo.command.__doc__, stub_doc):
        assert f"`{shape}`" in doc.replace("\n", " ")
