"""python3 -m zepo register|unregister [MODULE]: writes (or removes) the
component's classes in the current user's registry, as zepo.register()."""

import sys

import zepo


def main(argv):
    if len(argv) not in (2, 3) or argv[1] not in ("register", "unregister"):
        print("usage: python3 -m zepo register|unregister [MODULE]", file=sys.stderr)
        return 2
    path = argv[2] if len(argv) == 3 else None
    try:
        (zepo.register if argv[1] == "register" else zepo.unregister)(path)
    except (OSError, zepo.Error) as e:
        print("%s: %s" % (argv[1], e), file=sys.stderr)
        return 1
    print("%sed %s" % (argv[1], path or zepo.module_path()))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
