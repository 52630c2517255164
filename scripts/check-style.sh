#!/bin/sh
# The sources' form, as CI checks it: every C and C++ file as .clang-format
# says, every shell script clean for shellcheck.
set -eu
cd "$(dirname "$0")/.."
git ls-files -z '*.c' '*.cpp' '*.h' | xargs -0 clang-format --dry-run -Werror
git ls-files -z '*.sh' .ci/run | xargs -0 shellcheck --wiki-link-count=0
echo "style: clean"
