#!/bin/sh
# Packages the release build and uses the results as an application would:
#   - the Debian packages (cpack --preset debian), checked by lintian
#     (errors fail, warnings are shown), and their dependencies;
#   - an installed tree (cmake --install) and the packages unpacked into a
#     scratch root, each used by tests/consumer/check-installation.sh.
# Needs build/release built (scripts/build.sh release); builds nothing more.
set -eu
cd "$(dirname "$0")/.."
build=build/release
work="$PWD/build/consumer"
rm -rf "$work" "$build/packages"
mkdir -p "$work"

cpack --preset debian >"$work/cpack.log" 2>&1 || { cat "$work/cpack.log" >&2; exit 1; }
debs="$(ls "$build"/packages/*.deb)"
lintian --fail-on error --tag-display-limit 0 $debs

# Each package holds its own part, and depends on the library at exactly
# this version.
version="$(dpkg-deb -f "$build"/packages/libkav4600u2_*.deb Version)"
for package in libkav4600u-dev kav4600u-tools python3-kav4600u; do
  dpkg-deb -f "$build"/packages/${package}_*.deb Depends | grep -q "libkav4600u2 (= $version)" ||
    { echo "$package does not depend on libkav4600u2 (= $version)" >&2; exit 1; }
done
# The Python package: pure Python for every architecture, in the directory
# where Debian's python3 looks, needing the interpreter and recommending numpy.
python_deb="$(ls "$build"/packages/python3-kav4600u_*_all.deb)"
dpkg-deb -f "$python_deb" Depends | grep -Eq '(^|, )python3(,|$)' ||
  { echo "python3-kav4600u does not depend on python3" >&2; exit 1; }
[ "$(dpkg-deb -f "$python_deb" Recommends)" = python3-numpy ] ||
  { echo "python3-kav4600u does not recommend python3-numpy" >&2; exit 1; }
dpkg-deb -c "$python_deb" | grep -q ' \./usr/lib/python3/dist-packages/kav4600u/__init__\.py$' ||
  { echo "python3-kav4600u does not install into /usr/lib/python3/dist-packages" >&2; exit 1; }
# The USB transport: where the loader finds it, needing libusb, with its
# configuration file kept as the administrator's and the example udev rule.
usb_deb="$(ls "$build"/packages/libkavusb20_*.deb)"
dpkg-deb -f "$usb_deb" Depends | grep -q 'libusb-1\.0-0' ||
  { echo "libkavusb20 does not depend on libusb-1.0-0" >&2; exit 1; }
dpkg-deb --ctrl-tarfile "$usb_deb" | tar -xO ./conffiles | grep -x /etc/kav4600u/usb.conf >/dev/null ||
  { echo "libkavusb20 does not keep /etc/kav4600u/usb.conf as a conffile" >&2; exit 1; }
usb_files="$(dpkg-deb -c "$usb_deb")"
for file in './usr/lib/[^/]*/libKavUSB20\.so' './etc/kav4600u/usb\.conf' './lib/udev/rules\.d/60-kav4600u\.rules'; do
  echo "$usb_files" | grep -q " $file\$" || { echo "libkavusb20 lacks $file" >&2; exit 1; }
done
for deb in $debs; do
  echo "$(basename "$deb"):"
  dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print "  " $6 ($7 ? " " $7 " " $8 : "")}'
done

cmake --install "$build" --prefix "$work/installed" --strip >/dev/null
for deb in $debs; do dpkg-deb -x "$deb" "$work/root"; done

tests/support/run-isolated sh tests/consumer/check-installation.sh "$work/installed" "$work/check-installed"
tests/support/run-isolated sh tests/consumer/check-installation.sh "$work/root/usr" "$work/check-packages"
