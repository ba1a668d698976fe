#!/bin/sh
# Uses an installed Kav4600u as an application would, with nothing from the
# build tree: checks the documentation each package brings, builds the
# examples with their installed CMake project, with pkg-config and with a
# plain Makefile, runs each over the emulator installed with the
# tools, runs the installed kavro and kavemu, and captures through the
# installed Python package.
#
#   check-installation.sh PREFIX WORKDIR
#
# PREFIX is an installed tree (cmake --install, or packages unpacked into a
# scratch root: <root>/usr). Run it inside tests/support/run-isolated: the
# programs create the machine-wide lock and the emulated device.
set -eu
prefix="$(cd "$1" && pwd)"
work="$2"
here="$(cd "$(dirname "$0")" && pwd)"
repo="$(cd "$here/../.." && pwd)"
rm -rf "$work"
mkdir -p "$work"

fail() {
  echo "check-installation: $*" >&2
  exit 1
}

pc="$(find "$prefix" -name kav4600u.pc)"
[ -n "$pc" ] || fail "no kav4600u.pc under $prefix"
export PKG_CONFIG_PATH="$(dirname "$pc")"
libdir="$(pkg-config --variable=libdir kav4600u)"
libdir="$(cd "$libdir" && pwd)"
emulator_dir="$libdir/kav4600u/emulator"
case "$libdir" in
  "$prefix"/*) ;;
  *) fail "kav4600u.pc names $libdir, outside $prefix" ;;
esac

# What each component put where: the emulator, the tracing and the replay
# transports each only in its own directory, never where the loader looks
# for a transport, and the USB transport in the library directory, where it
# does.
for dir in "$emulator_dir" "$libdir/kav4600u/trace" "$libdir/kav4600u/replay" "$libdir"; do
  [ -f "$dir/libKavUSB20.so" ] || fail "no libKavUSB20.so in $dir"
done
[ "$(find "$prefix" -name 'libKavUSB20.so*' | wc -l)" = 4 ] || fail "a libKavUSB20.so elsewhere: $(find "$prefix" -name 'libKavUSB20.so*')"
# The dissector where Wireshark loads its global Lua plugins.
[ -f "$libdir/wireshark/plugins/kav4600u.lua" ] || fail "no kav4600u.lua in $libdir/wireshark/plugins"
[ "$(readlink "$libdir/libKav4600u.so")" = libKav4600u.so.2 ] || fail "libKav4600u.so does not lead to libKav4600u.so.2"
[ "$(readlink "$libdir/libKav4600u.so.2")" = libKav4600u.so.2.0.0 ] || fail "libKav4600u.so.2 does not lead to the library"

# Relocatable: no path of the source or build tree in anything installed.
if grep -rl "$repo" "$prefix"; then
  fail "the files above name the source or build tree"
fi

# The versioned library exports exactly the 26 operations of Kav4600u.def.
sed -n 's/^[[:space:]]*\(Kavro_[A-Za-z0-9_]*\)[[:space:]]*@[0-9]*.*/\1/p' "$repo/Kav4600u.def" | sort >"$work/wanted"
nm -D --defined-only "$libdir/libKav4600u.so.2" | awk '{print $NF}' | sort >"$work/exported"
[ "$(wc -l <"$work/wanted")" = 26 ] || fail "Kav4600u.def does not list 26 exports"
diff "$work/wanted" "$work/exported" >&2 || fail "the export table of libKav4600u.so.2 differs from Kav4600u.def"
# The USB transport exports the four entry points and nothing else.
printf '%s\n' Ex_ReadData Ex_Vender_Read Ex_Vender_ScanOrPrint Ex_WriteData >"$work/entry-points"
nm -D --defined-only "$libdir/libKavUSB20.so" | awk '{print $NF}' | sort >"$work/transport-exports"
diff "$work/entry-points" "$work/transport-exports" >&2 || fail "the USB transport exports other symbols"

# What a reader of the packages finds: each package's README, the API
# reference as HTML and manual pages (one name per operation leading to
# the page of the interface), and the examples with their CMake project.
for package in libkav4600u2 libkav4600u-dev kav4600u-tools python3-kav4600u libkavusb20; do
  [ -s "$prefix/share/doc/$package/README" ] || fail "no README in share/doc/$package"
done
docdir="$prefix/share/doc/libkav4600u-dev"
[ -f "$docdir/html/index.html" ] || fail "no API reference in $docdir/html"
man3="$prefix/share/man/man3"
[ -f "$man3/kav4600u.3.gz" ] || fail "no manual page kav4600u(3)"
for page in Kavro_InitKavro46 Kavro_RecImageFromDevice RC_NO_ACK KAV_MODEL_INFO_SIZE; do
  [ "$(readlink "$man3/$page.3.gz")" = kav4600u.3.gz ] || fail "$page(3) does not lead to kav4600u(3)"
done
zcat "$man3/kav4600u.3.gz" | grep -q 'Kavro_InitKavro46' || fail "kav4600u(3) does not describe Kavro_InitKavro46"
[ -f "$docdir/examples/consumer/CMakeLists.txt" ] || fail "no examples in $docdir/examples"

# The three builds of the example: the installed examples' own CMake
# project (which builds the C++ example too), pkg-config and a Makefile.
cmake -S "$docdir/examples/consumer" -B "$work/cmake" -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$work/cmake" >/dev/null
mkdir -p "$work/pkg-config" "$work/make"
# shellcheck disable=SC2046
cc -std=c99 -Wall -Wextra -Werror "$repo/examples/device_info.c" $(pkg-config --cflags --libs kav4600u) \
  -Wl,-rpath,"$libdir" -o "$work/pkg-config/device_info"
make -s -f "$here/Makefile" PREFIX="$prefix" LIBDIR="$libdir" OUT="$work/make"

# Each finds the library by itself and the transport where the loader is
# told to look: the installed emulator, at its power-on profile.
expected="recordTag     0x4601
deviceType    6
featureLevel  0x0120
transferMode  0x0000
library       0200
key           0"
for build in cmake pkg-config make; do
  out="$(env -u LD_LIBRARY_PATH LD_LIBRARY_PATH="$emulator_dir" "$work/$build/device_info")" ||
    fail "the $build build of the example failed: $out"
  [ "$out" = "$expected" ] || fail "the $build build printed:
$out"
done
env -u LD_LIBRARY_PATH LD_LIBRARY_PATH="$emulator_dir" \
  sh "$here/../examples/expect-output.sh" "$here/../examples/capture_series.out" "$work/cmake/capture_series" 640 480 3 \
  >/dev/null || fail "the C++ example failed"

# The installed tools: kavro over the installed emulator with --emulator,
# kavemu beside it through its RUNPATH.
info="$(env -u LD_LIBRARY_PATH "$prefix/bin/kavro" --emulator info)" || fail "kavro --emulator info failed"
echo "$info" | grep -q 'library_version.*0200' || fail "kavro --emulator info: $info"
env -u LD_LIBRARY_PATH "$prefix/bin/kavemu" key press >/dev/null || fail "kavemu key press failed"
[ "$(env -u LD_LIBRARY_PATH "$prefix/bin/kavro" --emulator key)" = 1 ] || fail "kavro does not see kavemu's device"

# Without --emulator kavro takes the transport the loader finds: the one on
# LD_LIBRARY_PATH here, and none where there is none.
mkdir -p "$work/other-transport"
cp "$emulator_dir/libKavUSB20.so" "$work/other-transport/"
LD_LIBRARY_PATH="$work/other-transport" "$prefix/bin/kavro" key >/dev/null ||
  fail "kavro did not use the transport on LD_LIBRARY_PATH"
if ! ldconfig -p | grep -q 'libKavUSB20\.so'; then
  if err="$(env -u LD_LIBRARY_PATH "$prefix/bin/kavro" key 2>&1)"; then
    fail "kavro found a transport where none is installed"
  fi
  echo "$err" | grep -q 'RC_NO_TRANSPORT' || fail "kavro without a transport said: $err"
fi

# The installed tracing transport in front of the installed emulator, and
# the installed replay transport playing what it recorded.
LD_LIBRARY_PATH="$libdir/kav4600u/trace" KAV_TRACE_TRANSPORT="$emulator_dir/libKavUSB20.so" \
  KAV_TRACE_FILE="$work/key.pcap" "$prefix/bin/kavro" key >"$work/key-traced" || fail "kavro key over the tracer failed"
LD_LIBRARY_PATH="$libdir/kav4600u/replay" KAV_REPLAY_FILE="$work/key.pcap" KAV_REPLAY_REPORT="$work/key-report" \
  "$prefix/bin/kavro" key >"$work/key-replayed" || fail "kavro key over the replay of its trace failed"
cmp -s "$work/key-traced" "$work/key-replayed" || fail "the replay of kavro key printed something else"
[ ! -s "$work/key-report" ] || fail "the replay of kavro key reported: $(cat "$work/key-report")"

# The USB path, installed: kavro over the USB transport, the emulated
# device attached by the installed kavemu (which keeps its own emulator
# whatever LD_LIBRARY_PATH says), with no configuration file.
info="$(env -u LD_LIBRARY_PATH LD_LIBRARY_PATH="$libdir" KAV4600U_USB_CONFIG="$work/no-usb.conf" \
  "$prefix/bin/kavemu" usb -- "$prefix/bin/kavro" info)" || fail "kavemu usb -- kavro info failed: $info"
echo "$info" | grep -q 'record_tag: 0x4601' || fail "kavemu usb -- kavro info: $info"

for page in kavro kavemu; do
  [ -f "$prefix/share/man/man1/$page.1.gz" ] || fail "no manual page for $page"
done

# The Python package, imported from where it is installed (Debian's python3
# finds it by itself only under /usr) over the installed library and emulator.
python_dir="$prefix/lib/python3/dist-packages"
[ -f "$python_dir/kav4600u/__init__.py" ] || fail "no Python package in $python_dir"
# The emulator first: the library directory has the USB transport too.
(cd "$work" && env -u LD_LIBRARY_PATH PYTHONPATH="$python_dir" LD_LIBRARY_PATH="$emulator_dir:$libdir" \
  /usr/bin/python3 -B -s "$here/check_python.py" "$prefix") || fail "the installed Python package failed"
echo "check-installation: $prefix: the documentation is there; CMake, pkg-config and Makefile builds, kavro, kavemu, the USB transport and the Python package all work"
