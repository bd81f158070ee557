#!/usr/bin/env bash
# Builds the Debian packages entrosplit, python3-entrosplit and
# libentrosplit-dev from a clean copy of this tree (what git ignores left
# out), installing the build dependencies that are missing with apt-get
# (through sudo unless you are root), and leaves the .deb files in OUT_DIR
# (default build-deb/). Then: sudo apt install ./build-deb/*.deb
# Usage: scripts/package.sh [OUT_DIR]
#
# In the tree itself it is the two lines
#     sudo apt-get build-dep ./
#     dpkg-buildpackage -us -uc -b
# which leave the packages in the folder above the tree.
#
# The package build leaves the test suite out (scripts/test.sh runs it) and
# makes no debug symbol packages, unless DEB_BUILD_OPTIONS is set.
set -euo pipefail
cd "$(dirname "$0")/.."
out=$(mkdir -p "${1:-build-deb}" && cd "${1:-build-deb}" && pwd)
export DEB_BUILD_OPTIONS=${DEB_BUILD_OPTIONS-nocheck noautodbgsym parallel=$(nproc)}
# Without the tests, their tools are no build dependencies either.
case " $DEB_BUILD_OPTIONS " in
*" nocheck "*) export DEB_BUILD_PROFILES="${DEB_BUILD_PROFILES:+$DEB_BUILD_PROFILES }nocheck" ;;
esac

sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo DEBIAN_FRONTEND=noninteractive)
if ! command -v dpkg-checkbuilddeps >/dev/null || ! dpkg-checkbuilddeps 2>/dev/null; then
    echo "Installing the build dependencies"
    "${sudo[@]}" apt-get update
    # sudo keeps no environment: the profiles are given on the command line.
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get build-dep -y --no-install-recommends \
        ${DEB_BUILD_PROFILES:+-P "${DEB_BUILD_PROFILES// /,}"} ./
fi

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
rsync -a --exclude=/.git --filter=':- .gitignore' ./ "$scratch/entrosplit/"
# Built from a commit past the release, the packages say so in their
# version (cmake/version.cmake), so that they install over the ones
# before: a changelog entry for it, dated as the commit is, for a
# reproducible build.
version=$(cmake -P cmake/version.cmake)
changelog=$scratch/entrosplit/debian/changelog
if [ "$version" != "$(dpkg-parsechangelog -l "$changelog" -S Version)" ]; then
    {
        echo "entrosplit ($version) unstable; urgency=medium"
        echo
        echo "  * Snapshot of commit $(git rev-parse HEAD)."
        echo
        echo " -- $(dpkg-parsechangelog -l "$changelog" -S Maintainer)  $(git log -1 --format=%cD)"
        echo
        cat "$changelog"
    } >"$changelog.new"
    mv "$changelog.new" "$changelog"
fi
(cd "$scratch/entrosplit" && dpkg-buildpackage -us -uc -b)

rm -f "$out"/entrosplit_*.deb "$out"/python3-entrosplit_*.deb "$out"/libentrosplit-dev_*.deb
mv "$scratch"/*.deb "$out"/
echo "Built:"
ls -1 "$out"/*.deb
