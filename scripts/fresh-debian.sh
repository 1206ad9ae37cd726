#!/usr/bin/env bash
# Runs the project's CI on a fresh minimal Debian, as a new machine would: nothing installed
# but what debootstrap's minbase brings, the repository cloned inside, then .ci/run.
#
#     scripts/fresh-debian.sh SUITE FOLDER [root|user] [chroot]
#
# SUITE is bookworm (Debian 12) or trixie (Debian 13); FOLDER is made with debootstrap once
# and reused (remove it for a new one). As "user" (the default is root) .ci/run runs as an
# ordinary user who has sudo, as a developer's desktop would. Needs root and debootstrap.
#
# The tree is entered by pivot_root in mount and PID namespaces of its own, as a desktop
# would run the suite. With "chroot" it is entered by chroot instead, which the kernel
# refuses user namespaces, as containers and some distributions' rules refuse them: the
# picture reader's sandbox cannot run there, and the suite must pass without it.
# CMAKE_BUILD_PARALLEL_LEVEL, when set, is passed on.
set -euo pipefail
usage="usage: fresh-debian.sh SUITE FOLDER [root|user] [chroot]"
suite=${1:?$usage}
folder=$(realpath -m "${2:?$usage}")
as=${3:-root}
entry=${4:-pivot_root}
[[ $as == root || $as == user ]] && [[ $entry == pivot_root || $entry == chroot ]] || {
    echo "$usage" >&2
    exit 2
}
repository=$(git -C "$(dirname "$0")/.." rev-parse --show-toplevel)

if [[ ! -x $folder/usr/bin/apt-get ]]; then
    debootstrap --variant=minbase "$suite" "$folder" http://deb.debian.org/debian
fi
# The machine's own name servers, and a clean clone of what is committed.
cp /etc/resolv.conf "$folder/etc/resolv.conf"
rm -rf "$folder/work/pictaquad"
mkdir -p "$folder/work"
git clone -q "$repository" "$folder/work/pictaquad"
[[ -d $repository/../shared ]] && rm -rf "$folder/work/shared" \
    && cp -r "$repository/../shared" "$folder/work/shared"

inside='set -e
mount -t sysfs sysfs /sys
mount -t tmpfs tmpfs /tmp
mount -t tmpfs tmpfs /dev/shm
cd /work/pictaquad'
if [[ $as == user ]]; then
    inside+='
apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq sudo >/dev/null
id you >/dev/null 2>&1 || useradd -m you
echo "you ALL=(ALL) NOPASSWD: ALL" >/etc/sudoers.d/you
chown -R you: /work/pictaquad
exec su you -c "cd /work/pictaquad && CI=true bash .ci/run </dev/null"'
else
    inside+='
CI=true exec bash .ci/run </dev/null'
fi

# The tree made the root of a mount namespace of its own, with the host's /dev.
exec unshare --mount --pid --fork --propagation private sh -c '
    set -e
    folder=$1; inside=$2; entry=$3; parallel=$4
    mount --bind "$folder" "$folder"
    cd "$folder"
    mount --rbind /dev dev
    set -- PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 \
        ${parallel:+CMAKE_BUILD_PARALLEL_LEVEL=$parallel}
    if [ "$entry" = chroot ]; then
        mount -t proc proc proc
        exec chroot . env -i "$@" sh -c "$inside"
    fi
    mkdir -p old-root
    pivot_root . old-root
    mount -t proc proc /proc
    umount -l /old-root
    rmdir /old-root
    exec env -i "$@" sh -c "$inside"
' fresh "$folder" "$inside" "$entry" "${CMAKE_BUILD_PARALLEL_LEVEL:-}"
