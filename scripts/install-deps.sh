#!/usr/bin/env bash
# Installs the Debian 12 packages that the build, the tests and the demo
# need, and only those that are missing; silent when nothing is missing.
# Runs apt-get as root, or through sudo.
set -euo pipefail

packages=(
  cmake make g++          # the build
  qt6-base-dev            # Qt Core and Widgets
  shared-mime-info        # the media types skrivo-send gives attachments
  libgtest-dev            # the tests
  python3 python3-aiosmtpd  # the SMTP server of the tests and the demo
  fonts-dejavu-core       # real text metrics for the windows under test
  pkg-config libxcb1-dev  # what Qt does not report of a window on X11
  xvfb openbox xdotool x11-utils  # a private X desktop for the window tests
  dbus-daemon libglib2.0-bin python3-dbus python3-gi  # private session bus and real D-Bus clients
  clang-14 libclang-rt-14-dev  # libFuzzer for the fuzz targets
  libssl-dev ca-certificates  # TLS (OpenSSL 3) and the system's trust store
  python3-cryptography    # the certificates the TLS tests make
  libsecret-1-dev         # accounts' secrets in the desktop's Secret Service
  gnome-keyring libsecret-tools  # a real Secret Service for the tests, and secret-tool
  sharutils               # GNU uudecode, the reader of the uuencoded parts under test
  desktop-file-utils      # the installed desktop entry's check
)

# OpenSMTPD, the real mail server of the end-to-end tests. Bookworm's 6.8
# fails every TLS handshake with OpenSSL 3, so 7 comes from bookworm-backports.
# The tests run their own smtpd in a private mount namespace; a system one,
# when installed here, is not left running.
opensmtpd_ok() {
  dpkg-query -W -f='${Status} ${Version}' opensmtpd 2>/dev/null | grep -Eq '^install ok installed ([7-9]|[1-9][0-9])'
}

install_opensmtpd() {
  # An smtpd that was here before (6.8, upgraded) is the user's own: left as it is.
  local fresh=yes
  dpkg -s opensmtpd 2>/dev/null | grep -q '^Status: install ok installed$' && fresh=no
  local list=/etc/apt/sources.list.d/bookworm-backports.list
  if ! grep -rqs 'bookworm-backports' /etc/apt/sources.list /etc/apt/sources.list.d/; then
    echo "install-deps: adding bookworm-backports for opensmtpd" >&2
    echo 'deb http://deb.debian.org/debian bookworm-backports main' | "${as_root[@]}" tee "$list" >/dev/null
  fi
  "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q
  "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends \
    -t bookworm-backports opensmtpd
  if [ "$fresh" = yes ] && [ -d /run/systemd/system ]; then
    "${as_root[@]}" systemctl disable --now opensmtpd.service >/dev/null 2>&1 || true
  fi
}

missing=()
for p in "${packages[@]}"; do
  if ! dpkg -s "$p" 2>/dev/null | grep -q '^Status: install ok installed$'; then
    missing+=("$p")
  fi
done
[ "${#missing[@]}" -eq 0 ] && opensmtpd_ok && exit 0

if [ "$(id -u)" -eq 0 ]; then
  as_root=()
elif command -v sudo >/dev/null 2>&1; then
  as_root=(sudo)
else
  echo "install-deps: missing ${missing[*]}; run this as root or install sudo" >&2
  exit 1
fi

if [ "${#missing[@]}" -gt 0 ]; then
  echo "install-deps: installing ${missing[*]}" >&2
  "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q
  "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q "${missing[@]}"
fi
# Without it the end-to-end tests through OpenSMTPD say so and are skipped.
opensmtpd_ok || install_opensmtpd ||
  echo "install-deps: warning: OpenSMTPD 7 could not be installed; its end-to-end tests will be skipped" >&2
