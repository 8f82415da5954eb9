#!/usr/bin/env bash
# Installs the Debian packages that building and testing tolvane needs, when
# any of them is missing.
set -euo pipefail

packages=(
    cmake ninja-build g++ ccache libgl-dev
    qt6-base-dev qt6-base-private-dev qt6-base-dev-tools
    qt6-declarative-dev qt6-declarative-private-dev
    qt6-tools-dev qt6-tools-dev-tools qt6-5compat-dev qt6-l10n-tools
    qt6-svg-dev qt6-image-formats-plugins
    libarchive-dev libarchive-tools 7zip acl libacl1-dev
    xvfb xauth python3 curl
)

missing=()
for package in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$package")
    fi
done

if [ ${#missing[@]} -eq 0 ]; then
    exit 0
fi

sudo=""
if [ "$(id -u)" -ne 0 ]; then
    if ! command -v sudo >/dev/null; then
        echo "Missing packages: ${missing[*]}" >&2
        echo "Run this script as root, or install sudo, to install them." >&2
        exit 1
    fi
    sudo="sudo"
fi
echo "Installing: ${missing[*]}"
$sudo apt-get update
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y "${missing[@]}"
