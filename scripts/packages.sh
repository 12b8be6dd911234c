# The Debian packages of the scripts, in two lists. Sourced by the build and
# test scripts; kra_install_missing installs only what is missing.

# What building the libraries and the examples needs (scripts/build and
# scripts/run): someone who only runs the agent gets nothing more.
KRA_BUILD_PACKAGES="g++ cmake ninja-build pkg-config libxml2-dev"

# What the tests, the benchmarks and the fuzz replays need besides
# (scripts/test, scripts/build --all). locales holds the definitions from
# which the tests compile a comma locale of their own with localedef. lld is here: it speeds up linking the
# test programs and fuzz replays, which link the libraries' static twins
# whole; the optimised build of the libraries and the examples links a few
# shared libraries and programs, and the default linker does that when lld
# is missing.
KRA_TEST_PACKAGES="libgtest-dev libgmock-dev
  libbenchmark-dev libboost-dev libxml2-utils libevent-dev clang clang-tidy libclang-rt-14-dev
  openssh-server openssh-client util-linux procps python3 g++-multilib
  rpm iproute2 net-tools lld
  iptables locales"
KRA_ALL_PACKAGES="$KRA_BUILD_PACKAGES $KRA_TEST_PACKAGES"

# Installs those of the packages named that are missing (apt-get, through
# sudo unless run as root).
kra_install_missing() {
    local missing=()
    local pkg
    for pkg in "$@"; do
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
