#!/usr/bin/env bash
# Builds the libFuzzer target for the trie core with clang, AddressSanitizer
# and UndefinedBehaviorSanitizer: fuzz/build.sh OUTPUT
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
out="${1:-$here/fuzz_trie}"
clang++ -std=c++20 -O1 -g -fno-omit-frame-pointer \
  -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all \
  "$here/fuzz_trie.cpp" "$here"/../core/*.cpp -o "$out"
