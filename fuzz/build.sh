#!/usr/bin/env bash
# Builds the libFuzzer target for the trie core with clang, AddressSanitizer
# and UndefinedBehaviorSanitizer: fuzz/build.sh OUTPUT
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
out="${1:-$here/fuzz_trie}"
pybind11_include="$(python -c 'import pybind11; print(pybind11.get_include())')"
# The core ends a walk with pybind11's stop_iteration, whose error setter
# refers to the interpreter: link it, though the fuzzer never calls it.
python_flags="$(python3-config --includes) $(python3-config --ldflags --embed)"
# shellcheck disable=SC2086
clang++ -std=c++20 -O1 -g -fno-omit-frame-pointer \
  -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all \
  -I"$pybind11_include" \
  "$here/fuzz_trie.cpp" "$here/../core/directory_index.cpp" "$here/../core/node_arena.cpp" "$here/../core/path_trie.cpp" \
  "$here/../core/path_trie_iterator.cpp" \
  $python_flags -o "$out"
