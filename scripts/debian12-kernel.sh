#!/usr/bin/env bash
# Runs both test suites on Debian 12 under Debian 12's own kernel (Linux 6.1, Landlock ABI 2),
# booted in a virtual machine, as a developer's desktop would run them.
#
#     scripts/debian12-kernel.sh FOLDER [CTEST ARGUMENTS...]
#
# FOLDER/tree is a minbase bookworm tree, made with debootstrap where it is missing (or copy
# one there first); the kernel, sudo, git and the build's and the tests' packages are
# installed into it, the repository cloned for a user "dev" who has sudo, and both build
# folders built, so that the machine needs no network. FOLDER/image.ext4 is made from the
# tree and booted with qemu; a unit in it runs the suites as dev and powers off. What the
# machine said lands in FOLDER/results. CTEST ARGUMENTS (say -j6 -R containment) go to both
# ctest runs. Needs root, debootstrap, qemu-system-x86 and e2fsprogs.
#
# KVM is used where it can boot a stock kernel; a host whose /dev/kvm is PVM's (kvm_pvm)
# runs only kernels built as its guests, so there, or with ACCEL=tcg, qemu emulates the
# processor: a Nehalem, whose instructions its emulation has long had right (Mesa's
# software OpenGL draws wrongly on the newer vector instructions of qemu 7.2's "max").
set -euo pipefail
folder=$(realpath -m "${1:?usage: debian12-kernel.sh FOLDER [CTEST ARGUMENTS...]}")
shift
repository=$(git -C "$(dirname "$0")/.." rev-parse --show-toplevel)
tree=$folder/tree
jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-6}

# As root in the tree, with /proc, /sys and /dev, in a mount namespace of its own so that
# nothing stays mounted there for the image.
in_tree() {
    unshare --mount --propagation private sh -c '
        set -e; tree=$1; shift
        mount --rbind /dev "$tree/dev"; mount -t proc proc "$tree/proc"
        mount --rbind /sys "$tree/sys"; mount -t tmpfs tmpfs "$tree/tmp"
        exec chroot "$tree" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root \
            LANG=C.UTF-8 DEBIAN_FRONTEND=noninteractive "$@"
    ' in_tree "$tree" "$@"
}

mkdir -p "$folder"
[[ -x $tree/usr/bin/apt-get ]] \
    || debootstrap --variant=minbase bookworm "$tree" http://deb.debian.org/debian
cp /etc/resolv.conf "$tree/etc/resolv.conf"
if ! compgen -G "$tree/boot/vmlinuz-*" >/dev/null; then
    in_tree sh -c 'apt-get update -qq && apt-get install -y -qq linux-image-amd64 systemd-sysv \
        udev sudo git >/dev/null'
fi
in_tree sh -c 'id dev >/dev/null 2>&1 || useradd -m -s /bin/bash dev
    echo "dev ALL=(ALL) NOPASSWD: ALL" >/etc/sudoers.d/dev'

# A clean clone of what is committed, its packages, and both build folders, as dev.
rm -rf "$tree/home/dev/pictaquad"
git clone -q "$repository" "$tree/home/dev/pictaquad"
in_tree sh -c 'chown -R dev: /home/dev/pictaquad
    su dev -c "cd /home/dev/pictaquad && bash scripts/install-deps.sh --tests >/dev/null"'
for build in "build-tests" "build-sanitize -DPICTAQUAD_SANITIZE=ON"; do
    in_tree su dev -c "cd /home/dev/pictaquad && cmake -S . -B $build \
        -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=ON -DPICTAQUAD_BENCHMARK=ON >/dev/null \
        && cmake --build ${build%% *} --parallel $jobs >/dev/null"
done

# What the machine runs once it is up: the kernel's facts, then the suites, all as dev.
cat >"$tree/usr/local/sbin/pictaquad-suites" <<EOF
#!/bin/bash
results=/home/dev/results
rm -rf \$results && mkdir \$results
exec > >(tee /dev/ttyS0 \$results/facts.log) 2>&1
as_dev() { runuser -u dev -- env -i HOME=/home/dev PATH=/usr/bin:/bin LANG=C.UTF-8 bash -c "\$1"; }
echo "kernel: \$(uname -r) \$(uname -v)"
echo "security modules: \$(cat /sys/kernel/security/lsm)"
as_dev 'unshare -Ur true && echo "user namespaces: yes" || echo "user namespaces: refused"'
for build in build-tests build-sanitize; do
    echo "== \$build: pictaquad-reader --limits"
    as_dev "cd /home/dev/pictaquad/\$build && ./pictaquad-reader --limits"
    echo "== \$build: ctest $*"
    start=\$(date +%s)
    as_dev "cd /home/dev/pictaquad/\$build && ctest $* --output-on-failure" >\$results/\$build.log 2>&1
    echo "ctest exit \$? after \$((\$(date +%s) - start)) s"
    grep -A100 'tests passed' \$results/\$build.log
done
sync
echo o >/proc/sysrq-trigger
EOF
chmod 755 "$tree/usr/local/sbin/pictaquad-suites"
cat >"$tree/etc/systemd/system/pictaquad-suites.service" <<'EOF'
[Unit]
Description=Pictaquad's test suites, then power off
After=multi-user.target
[Service]
Type=oneshot
ExecStart=/usr/local/sbin/pictaquad-suites
TimeoutStartSec=infinity
[Install]
WantedBy=multi-user.target
EOF
ln -sf /etc/systemd/system/pictaquad-suites.service \
    "$tree/etc/systemd/system/multi-user.target.wants/pictaquad-suites.service"
# No login prompt on the console: its getty hangs up the line that the suites write to.
ln -sf /dev/null "$tree/etc/systemd/system/serial-getty@ttyS0.service"

rm -f "$folder/image.ext4"
mkfs.ext4 -q -d "$tree" "$folder/image.ext4" 30G
if [[ ${ACCEL:-} != tcg && -w /dev/kvm && ! -d /sys/module/kvm_pvm ]]; then
    accel=(-enable-kvm -cpu host)
else
    accel=(-accel tcg,thread=multi -cpu Nehalem)
fi
# No network card: the machine has loopback alone, which the tests must not take for a wall.
qemu-system-x86_64 "${accel[@]}" -m 8G -smp 6 -no-reboot -display none -monitor none \
    -kernel "$(ls "$tree"/boot/vmlinuz-*)" -initrd "$(ls "$tree"/boot/initrd.img-*)" \
    -append "root=/dev/vda rw console=ttyS0" -nic none \
    -drive "file=$folder/image.ext4,format=raw,if=virtio" -serial "file:$folder/serial.log"

rm -rf "$folder/results"
debugfs -R "rdump /home/dev/results $folder" "$folder/image.ext4" 2>/dev/null
cat "$folder/results/facts.log"
