#!/bin/sh
# A fresh clone of SOURCE_DIR for a test that needs a tree of its own (no
# build/ or dist/, no untracked files: what a new contributor or a release
# starts from), holding the files git tracks as they are in SOURCE_DIR's
# work tree now, uncommitted changes included, so that the test sees the
# contributor's change, not only the last commit. In the clone they are
# staged on top of SOURCE_DIR's checked-out commit: git there lists exactly
# those files, and the last commit's time is SOURCE_DIR's.
#
# usage: work_tree_clone.sh SOURCE_DIR CLONE
set -eu
src=${1:?usage: work_tree_clone.sh SOURCE_DIR CLONE}
clone=${2:?usage: work_tree_clone.sh SOURCE_DIR CLONE}
commit=$(git -C "$src" rev-parse --verify -q HEAD)
git clone -q --no-checkout "$src" "$clone"
git -C "$clone" checkout -q --detach "$commit"
# The commit's files out, the work tree's in (a tracked file deleted there
# stays out).
git -C "$clone" ls-files -z | (cd "$clone" && xargs -0 rm -f --)
(cd "$src" && git ls-files -z | xargs -0 sh -c 'for f; do [ -e "$f" ] || [ -L "$f" ] && printf "%s\0" "$f"; done' - |
    tar --null -T - -cf -) | tar -xf - -C "$clone"
git -C "$clone" add -A -f
