#!/usr/bin/env bash
# Installs the build into a temporary prefix, moves the prefix elsewhere (an
# install must not depend on where it was made), checks that no installed
# file depends on the build or source tree and that the libraries carry
# their SONAMEs, then builds two hosts out of tree against the moved prefix only:
# one with pkg-config and a plain C compiler, one with find_package. Runs them.
# Arguments: build dir, source dir, C compiler, C++ compiler.
set -euo pipefail
build=$1 source=$2 cc=$3 cxx=$4
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cmake --install "$build" --prefix "$work/staged" > /dev/null
mv "$work/staged" "$work/prefix"
prefix=$work/prefix

fail() { echo "installed_hosts: $*" >&2; exit 1; }

# Text files (package files, headers, docs) and what the dynamic loader reads
# of the libraries. Debug information may name the sources, as in any build
# with it; distributions map those paths with -ffile-prefix-map.
if found=$(grep -rlIF -e "$build" -e "$source" "$prefix"); then
  fail "installed files name the build or source tree: $found"
fi
for elf in $(find "$prefix" -name '*.so*' -type f); do
  if readelf -d "$elf" | grep -qF -e "$build" -e "$source"; then
    fail "$elf names the build or source tree in its dynamic section"
  fi
done
libdir=$(dirname "$(find "$prefix" -name libzepoemail.so -print -quit)")
[ -n "$libdir" ] || fail "libzepoemail.so not installed"
for lib in zepoemail:1 zeporuntime:1; do
  name=${lib%%:*} abi=${lib##*:}
  readelf -d "$libdir/lib$name.so" | grep -q "Library soname: \[lib$name.so.$abi\]" ||
    fail "lib$name.so has no SONAME lib$name.so.$abi"
  if readelf -d "$libdir/lib$name.so" | grep -E 'R(UN)?PATH' | grep -vqF '[$ORIGIN]'; then
    fail "lib$name.so has an RPATH other than \$ORIGIN"
  fi
done

# pkg-config and a plain C compiler, in a folder of its own.
mkdir "$work/pc"
cp "$here/host.c" "$work/pc/"
export PKG_CONFIG_LIBDIR="$libdir/pkgconfig"
unset PKG_CONFIG_PATH
cflags=$(pkg-config --cflags zepoemail)
libs=$(pkg-config --libs zepoemail)
libdir_pc=$(pkg-config --variable=libdir zepoemail)
(cd "$work/pc" && "$cc" -std=c99 -Wall -Wextra -Werror $cflags host.c $libs \
  -Wl,-rpath,"$libdir_pc" -o host && ./host)
# The static archive, when the build made one: the host needs no library
# of the component at run time.
if [ -f "$libdir/libzepoemail.a" ]; then
  private=$(pkg-config --static --libs-only-l zepoemail | sed 's/-lzepoemail//')
  (cd "$work/pc" && "$cc" -std=c99 -Wall -Wextra -Werror $cflags host.c \
    -L"$libdir" -l:libzepoemail.a $private -Wl,-rpath,"$libdir" -o host_static && ./host_static)
  if readelf -d "$work/pc/host_static" | grep -q 'NEEDED.*libzepoemail'; then
    fail "the statically linked host still needs libzepoemail.so"
  fi
fi

# find_package(ZepoEmail CONFIG) with imported targets.
cp -r "$here/cmake_host" "$work/cm"
cp "$here/host.c" "$work/cm/"
cmake -S "$work/cm" -B "$work/cm/build" -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF \
  > "$work/cm.log" || { cat "$work/cm.log"; fail "find_package host did not configure"; }
cmake --build "$work/cm/build" > "$work/cm-build.log" ||
  { cat "$work/cm-build.log"; fail "find_package host did not build"; }
(cd "$work/cm" && ./build/c_host)
if [ -f "$libdir/libzepoemail.a" ]; then
  [ -x "$work/cm/build/c_host_static" ] || fail "ZepoEmail::EmailStatic is missing"
  (cd "$work/cm" && ./build/c_host_static)
fi
ZEPO_REGISTRY_FILE="$work/cm/registry.txt" "$work/cm/build/runtime_host"
# The runtime's pkg-config file names the same headers and its library.
pkg-config --libs zeporuntime | grep -q -- '-lzeporuntime' || fail "zeporuntime.pc lacks -lzeporuntime"
# The type libraries' texts, when the build has the objects.
if [ -f "$build/share/ZPEmlLib.txt" ]; then
  grep -q '^library ZPEmlLib ' "$prefix/share/zepoemail/ZPEmlLib.txt" ||
    fail "share/zepoemail/ZPEmlLib.txt is not the type library's text"
fi
# What the build made beside the libraries is installed too: the dialogs'
# plugin beside the module, the command-line host and its man page. The
# host works from the moved prefix before anything is registered (it finds
# the module beside itself): save a message, read it back.
if [ -f "$build/lib/libzepotoolkit.so" ]; then
  [ -f "$libdir/libzepotoolkit.so" ] || fail "libzepotoolkit.so is not beside the module"
fi
if [ -x "$build/bin/zepo-mail" ]; then
  [ -x "$prefix/bin/zepo-mail" ] || fail "bin/zepo-mail is not installed"
  [ -f "$prefix/share/man/man1/zepo-mail.1" ] || fail "share/man/man1/zepo-mail.1 is not installed"
  mkdir "$work/cli"
  (cd "$work/cli" &&
    ZEPO_REGISTRY_FILE="$work/cli/registry.txt" "$prefix/bin/zepo-mail" save \
      --from ann@a.example --to bob@b.example --subject 'Installed host' --body 'Hello' note.eml &&
    ZEPO_REGISTRY_FILE="$work/cli/registry.txt" "$prefix/bin/zepo-mail" show note.eml |
      grep -q 'Installed host') || fail "the installed zepo-mail did not save and show a message"
fi
echo "installed_hosts: both hosts built and ran against $prefix"
