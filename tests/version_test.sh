#!/usr/bin/env bash
# The version a tree gives (cmake/version.cmake), in a scratch repository
# of a commit of known date: a snapshot past the release, the release when
# the commit is tagged, and when the tree is no checkout of its own.
# Usage: version_test.sh SOURCE_DIR
set -euo pipefail
source=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
release=$(sed -n 's/^project(entrosplit VERSION \([0-9.]*\).*/\1/p' "$source/CMakeLists.txt")
tree=$scratch/outer/tree
mkdir -p "$tree/cmake"
cp "$source/CMakeLists.txt" "$tree"
cp "$source/cmake/version.cmake" "$tree/cmake"
version() { cmake -P "$tree/cmake/version.cmake"; }

# Not a checkout, and then inside another one, whose commit is not its own.
[ "$(version)" = "$release" ]
git -C "$scratch/outer" init -q
git -C "$scratch/outer" -c user.name=t -c user.email=t@example.org commit -q --allow-empty -m outer
[ "$(version)" = "$release" ]

# A commit at 23:30 in UTC-5 is dated the next day in UTC.
git -C "$tree" init -q
git -C "$tree" add -A
GIT_COMMITTER_DATE="2027-01-03T23:30:00-0500" git -C "$tree" -c user.name=t -c user.email=t@example.org \
    commit -q -m snapshot
hash=$(git -C "$tree" rev-parse HEAD)
[ "$(version)" = "$release+git20270104.${hash:0:7}" ]
git -C "$tree" tag "v$release"
[ "$(version)" = "$release" ]
echo "version test passed"
