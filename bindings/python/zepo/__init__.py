"""The ZEPO e-mail component's automation objects from Python.

Objects are late-bound: their attributes are the members of their dual
interface as the type library describes them. Properties are read and
written as attributes, methods are called with positional arguments or with
keyword arguments named as in the type library::

    import zepo

    smtp = zepo.Dispatch("ZEPOeMail.ZEPOSmtp")
    smtp.ServerAddress = "127.0.0.1"
    smtp.AddRecipient(bstrName="Bob", bstrAddress="bob@example.org", RcptType=1)

Methods return their result code (1 is success). With ``EnableMethodErrors``
set, a failing method raises :class:`Error` instead, carrying the code, the
description and the source. Collections have ``len()``, are indexed from 0
and iterate through ``_NewEnum``. :func:`connect` attaches an event handler.

The classes are found through the registry of the object runtime
(``$ZEPO_REGISTRY_FILE`` or ``$XDG_DATA_HOME/zepoemail/registry.txt``);
:func:`register` writes the component's classes there.
"""

import os
import types

from ._zepo import (  # noqa: F401
    BoundMethod,
    Connection,
    Dispatch,
    Enumerator,
    Error,
    Object,
    connect,
)
from . import _zepo

__all__ = ["Dispatch", "Error", "Object", "Connection", "connect", "constants", "register",
           "unregister", "module_path", "runtime_library"]

# The binary interface version of the component module (its SONAME).
_MODULE_FILE = "libzepoemail.so.1"


def runtime_library():
    """The object runtime library file this package uses."""
    return os.path.normpath(_zepo.runtime_library())


def module_path():
    """The component module that :func:`register` uses by default: the one
    installed beside the object runtime library this package loads."""
    folder = os.path.dirname(runtime_library())
    for name in (_MODULE_FILE, "libzepoemail.so"):
        path = os.path.join(folder, name)
        if os.path.exists(path):
            return path
    raise FileNotFoundError("no component module beside %s" % runtime_library())


def register(path=None):
    """Registers the component's classes (by default those of
    :func:`module_path`) in the runtime's registry of the current user."""
    _zepo.register_module(os.path.abspath(path) if path else module_path())


def unregister(path=None):
    """Removes what :func:`register` wrote."""
    _zepo.unregister_module(os.path.abspath(path) if path else module_path())


def constants(obj):
    """The enumeration members of the object's type library as attributes,
    e.g. ``constants(smtp).RCPT_TO``."""
    return types.SimpleNamespace(**_zepo.constants(obj))
