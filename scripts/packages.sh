# Debian packages the build, the tests, the benchmarks and the fuzz targets need.
# Sourced by the build and test scripts; installs only what is missing.
KRA_PACKAGES="g++ cmake ninja-build pkg-config libgtest-dev libgmock-dev
  libbenchmark-dev libboost-dev libxml2-dev libxml2-utils libevent-dev clang clang-tidy libclang-rt-14-dev
  openssh-server openssh-client util-linux procps python3 g++-multilib
  rpm iproute2 net-tools lld
  iptables"

kra_install_missing() {
    local missing=()
    local pkg
    for pkg in $KRA_PACKAGES; do
        dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' ||
            missing+=("$pkg")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "installing: ${missing[*]}"
    local sudo=""
    [ "$(id -u)" -ne 0 ] && sudo=sudo
    $sudo apt-get update -q &&
        DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
}

kra_jobs() { nproc 2>/dev/null || echo 2; }
