#!/usr/bin/env bash
# Installs the Debian packages that building Pictaquad needs, and with --tests also those
# that its headless tests need, through apt-get; only the ones that are missing.
set -euo pipefail

# With the toolkit's image-format plugins: SVG; WebP, TIFF, TGA and more; HEIC, AVIF,
# JPEG XL, OpenEXR, PSD, XCF and camera RAW. The picture reader runs inside bubblewrap,
# behind an allowlist of system calls that libseccomp builds, and reads some PNG files with
# libpng itself.
packages=(cmake make g++ qtbase5-dev libqt5opengl5-dev libqglviewer-dev-qt5 libgl-dev
          libgl1-mesa-dri fonts-dejavu-core bubblewrap libseccomp-dev libpng-dev pkg-config
          libqt5svg5 qt5-image-formats-plugins kimageformat-plugins)
if [[ ${1:-} == --tests ]]; then
    packages+=(xvfb xauth xdotool openbox python3 python3-xlib desktop-file-utils zlib1g-dev)
fi

missing=()
for package in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$package")
    fi
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

# Root installs directly; anyone else through sudo, where there is one.
as_root=()
if [[ $(id -u) -ne 0 ]]; then
    if ! command -v sudo >/dev/null; then
        echo "To install what is missing, run as root: apt-get update && apt-get install ${missing[*]}" >&2
        exit 1
    fi
    as_root=(sudo)
fi
echo "Installing: ${missing[*]}"
"${as_root[@]}" apt-get update
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y "${missing[@]}"
